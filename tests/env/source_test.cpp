/*
 * Checks how OsEnvToMap merges the process variables with one .env file, and how the directory of
 * that file is chosen from the hint, PWD and the real working directory. The tests build a
 * temporary tree, step into it and set the variables before the call, since the outcome depends on
 * all three. The last one needs a child process, because a changed root cannot simply be undone.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "env/env.h"
#include "env/readers.h"
#include "support/env_fixture.h"

namespace {

using env::EnvSource;

// Nullopt keeps a missing name apart from one stored with an empty value, which getEnvVal would
// report alike.
std::optional<std::string> lookup(const EnvSource& e, const std::string& name) {
  auto it = e.find(name);
  if (it == e.end()) return std::nullopt;
  return it->second;
}

// Covers spaces around the name and value, a repeated name where the last line wins, and two names
// the process also sets.
const char kDotEnv[] =
    "ENVTEST_FROM_FILE = file \n"
    "ENVTEST_TWICE=first\n"
    "ENVTEST_TWICE=second\n"
    "ENVTEST_MASKED=file\n"
    "ENVTEST_EMPTY=file\n";

TEST(OsEnvToMap, NoHintReadsTheDotEnvOfTheWorkingDirectory) {
  envtest::TempTree tree;
  std::string here = tree.dir("here");
  tree.file("here/.env", kDotEnv);
  // Placed in the parent directory to show that the search does not climb or add a second file.
  tree.file(".env", "ENVTEST_WRONG_FILE=1\n");
  envtest::ScopedChdir cd(here);
  testsupport::ScopedEnv vars;
  vars.set("PWD", here);
  // Process values win over the file, so a variable inherited from the shell running the tests
  // would hide the file's value.
  vars.set("ENVTEST_FROM_FILE", std::nullopt);
  vars.set("ENVTEST_TWICE", std::nullopt);
  vars.set("ENVTEST_WRONG_FILE", std::nullopt);
  vars.set("ENVTEST_MASKED", "  proc  ");
  vars.set("ENVTEST_EMPTY", "");
  vars.set("ENVTEST_EQUALS", "a=b=c");

  EnvSource e = env::OsEnvToMap();
  EXPECT_EQ(lookup(e, "ENVTEST_FROM_FILE"), "file");
  EXPECT_EQ(lookup(e, "ENVTEST_TWICE"), "second");
  EXPECT_EQ(lookup(e, "ENVTEST_MASKED"), "  proc  ");  // process values are stored untrimmed
  EXPECT_EQ(lookup(e, "ENVTEST_EMPTY"), "");           // an empty process value still wins
  EXPECT_EQ(lookup(e, "ENVTEST_EQUALS"), "a=b=c");
  EXPECT_EQ(lookup(e, "ENVTEST_WRONG_FILE"), std::nullopt);
  // The empty process value hides "file" from the readers too, so envInt falls back to 5 instead
  // of meeting the file's text.
  EXPECT_EQ(env::getEnvVal(e, {"ENVTEST_EMPTY"}), "");
  EXPECT_EQ(env::envInt(e, {"ENVTEST_EMPTY"}, 5), 5);
  EXPECT_EQ(lookup(e, "PWD"), here);
}

TEST(OsEnvToMap, HintChoosesTheDotEnv) {
  envtest::TempTree tree;
  std::string here = tree.dir("here");
  std::string there = tree.dir("there");
  tree.file("here/.env", "ENVTEST_WHICH=here\n");
  tree.file("there/.env", "ENVTEST_WHICH=there\n");
  envtest::ScopedChdir cd(here);
  testsupport::ScopedEnv vars;
  vars.set("PWD", here);
  vars.set("ENVTEST_WHICH", std::nullopt);

  EXPECT_EQ(lookup(env::OsEnvToMap(there), "ENVTEST_WHICH"), "there");
  EXPECT_EQ(lookup(env::OsEnvToMap(there + "/"), "ENVTEST_WHICH"), "there");
  // An empty hint acts like no hint, while a hint naming a missing directory does not fall back to
  // the working directory.
  EXPECT_EQ(lookup(env::OsEnvToMap(""), "ENVTEST_WHICH"), "here");
  EXPECT_EQ(lookup(env::OsEnvToMap(tree.path("missing")), "ENVTEST_WHICH"), std::nullopt);
  // A .env that is a directory counts as absent.
  tree.dir("dirdot/.env");
  EXPECT_EQ(lookup(env::OsEnvToMap(tree.path("dirdot")), "ENVTEST_WHICH"), std::nullopt);
}

TEST(OsEnvToMap, PwdThroughASymbolicLinkIsKept) {
  envtest::TempTree tree;
  std::string real = tree.dir("real");
  std::string other = tree.dir("other");
  std::string link = tree.link("link", real);
  tree.file("real/.env", "ENVTEST_VIA=link\n");
  envtest::ScopedChdir cd(link);
  const std::string resolved = sys::CurrentDir().value_or("?");
  ASSERT_NE(resolved, link);  // getcwd resolves the link

  testsupport::ScopedEnv vars;
  vars.set("ENVTEST_VIA", std::nullopt);
  struct Case {
    std::optional<std::string> pwd;
    std::string want;
  };
  // PWD is used only if it is absolute and names the current directory; otherwise the getcwd path
  // is. Both spellings lead to real/.env, so ENVTEST_VIA is found in every row.
  const Case cases[] = {
      {link, link},              // names this directory through the link: kept
      {link + "/", link + "/"},  // kept as written
      {real, real},              // the other way to the same directory
      {other, resolved},         // another directory: not trusted
      {"link", resolved},        // relative: not trusted
      {link + "/missing", resolved},
      {std::nullopt, resolved},
  };
  for (const Case& c : cases) {
    vars.set("PWD", c.pwd);
    EXPECT_EQ(env::processWorkingDir(), c.want) << c.pwd.value_or("(unset)");
    EXPECT_EQ(lookup(env::OsEnvToMap(), "ENVTEST_VIA"), "link");
  }

  // The last row left PWD unset, so it must be set again before the workspace is compared with the
  // link's spelling.
  vars.set("PWD", link);
  EXPECT_EQ(env::LoadEnvConfig(nullptr, "").Workspace, link);
}

TEST(OsEnvToMap, RemovedWorkingDirectoryStillGivesTheProcessVariables) {
  envtest::TempTree tree;
  std::string gone = tree.dir("gone");
  envtest::ScopedChdir cd(gone);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  testsupport::ScopedEnv vars;
  vars.set("ENVTEST_PROC", "p");
  // PWD still holds the old absolute path, but that no longer names a directory, so it must not be
  // returned.
  vars.set("PWD", gone);

  EXPECT_EQ(env::processWorkingDir(), std::nullopt);
  EnvSource e = env::OsEnvToMap();
  EXPECT_EQ(lookup(e, "ENVTEST_PROC"), "p");
}

// A working directory outside the process's root has no path that getcwd can
// give, yet it is still there: the .env in it is then read by its relative
// name. A child process takes the new root, so this process keeps its own.
TEST(OsEnvToMap, UnknownWorkingDirectoryReadsTheDotEnvThereByItsRelativeName) {
  envtest::TempTree tree;
  const std::string here = tree.dir("here");
  tree.file("here/.env", "ENVTEST_RELATIVE=here\n");
  const std::string jail = tree.dir("jail");
  tree.file("jail/.env", "ENVTEST_RELATIVE=root\n");  // what "/.env" would give
  envtest::ScopedChdir cd(here);
  testsupport::ScopedEnv vars;
  vars.set("PWD", here);
  vars.set("ENVTEST_RELATIVE", std::nullopt);

  // The child reports through its exit code, as a failed expectation there would be recorded only
  // in its own copy of memory.
  enum Outcome { kRead = 0, kNoChroot = 10, kPathKnown = 11, kMissing = 12, kWrong = 13 };
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // chroot does not move the working directory, so the child stays in here, outside the new
    // root. _exit skips destructors, which would otherwise clean up the parent's tree from the
    // child.
    if (::chroot(jail.c_str()) != 0) ::_exit(kNoChroot);
    if (env::processWorkingDir()) ::_exit(kPathKnown);
    std::optional<std::string> got = lookup(env::OsEnvToMap(), "ENVTEST_RELATIVE");
    ::_exit(!got ? kMissing : *got == "here" ? kRead : kWrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit code means something only if the child exited by itself; one killed by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // chroot needs privileges, so a refusal skips the test, and must do so before the checks that
  // expect kRead.
  if (WEXITSTATUS(status) == kNoChroot) GTEST_SKIP() << "chroot is not allowed here";
  EXPECT_NE(WEXITSTATUS(status), kPathKnown) << "getcwd still named the directory";
  EXPECT_NE(WEXITSTATUS(status), kMissing) << "no .env was read";
  EXPECT_NE(WEXITSTATUS(status), kWrong) << "a .env other than the relative one was read";
  EXPECT_EQ(WEXITSTATUS(status), kRead);
}

}  // namespace
