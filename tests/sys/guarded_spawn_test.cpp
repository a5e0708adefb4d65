// The guard's own directory: made by the guard, locked for its life, removed
// by it to any depth, and never one that was there before; the guard's own
// name; and the signals the program starts with.
#include "sys/guarded_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "support/processes.h"
#include "support/scratch.h"
#include "sys/abandoned_dirs.h"
#include "sys/fs.h"

namespace {

using testsupport::ModeOf;

constexpr sys::OwnDirShape kShape{"cdp-browser-", 1, "profile"};

// Whether a lock on the directory could be taken now (and is let go at once).
bool LockIsFree(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

class GuardedSpawnTest : public ::testing::Test {
 protected:
  static bool Exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
  }
  // Reads the child's standard error until it holds `word`.
  static bool WaitFor(sys::GuardedChild& child, const std::string& word) {
    std::string seen;
    char buf[256];
    while (seen.find(word) == std::string::npos) {
      ssize_t n = ::read(child.output.get(), buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  testsupport::TempDir tmp{"guarded-spawn-test-"};
  const std::string root = tmp.path();
};

// The program builds a tree 300 levels deep in the guard's directory (where
// the old removal gave up at 48); once the guard is stopped, all of it is gone.
TEST_F(GuardedSpawnTest, TheGuardMakesItsDirectoryAndRemovesItToAnyDepth) {
  std::string own = root + "/cdp-browser-x";
  std::string born = root + "/cdp-staging-x";
  sys::GuardedSpawn spec{
      "/bin/sh",
      {"-c",
       "cd \"$0/tmp\" || exit 1; i=0; while [ $i -lt 300 ]; do mkdir d && cd d || exit 1; "
       "echo x > f; ln -s / up; i=$((i+1)); done; echo built >&2; exec sleep 60",
       own},
      {"PATH=/usr/bin:/bin"},
      own,
      {own + "/profile", own + "/tmp"},
      born,
  };
  auto child = sys::SpawnGuarded(spec);
  ASSERT_TRUE(child.ok()) << child.error().Message();
  EXPECT_FALSE(Exists(born));
  EXPECT_EQ(ModeOf(own), 0700u);
  EXPECT_EQ(ModeOf(own + "/profile"), 0700u);
  ASSERT_TRUE(WaitFor(*child, "built"));
  sys::StopGuard(*child);
  EXPECT_FALSE(Exists(own));
  EXPECT_TRUE(Exists("/bin/sh"));  // the links were not followed
}

// A directory of that name that exists already is someone else's: the spawn
// fails, the program never runs and the directory keeps what it had, whether
// the guard makes its own under that name or renames it to that name, which
// then never replaces one, empty or not.
TEST_F(GuardedSpawnTest, AnExistingDirectoryIsLeftAloneAndNothingRuns) {
  for (bool staged : {false, true}) {
    for (bool empty : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "staged " << staged << ", empty " << empty);
      std::string own = root + "/taken";
      std::string born = staged ? root + "/staging" : "";
      ASSERT_FALSE(sys::MakeDirs(own, 0755));
      if (!empty) {
        ASSERT_FALSE(sys::ReplaceFile(own + "/theirs", "keep", 0600));
      }
      sys::GuardedSpawn spec{
          "/bin/sh", {"-c", "touch \"$0/ran\"", root}, {}, own, {own + "/profile"}, born,
      };
      auto child = sys::SpawnGuarded(spec);
      ASSERT_FALSE(child.ok());
      EXPECT_EQ(child.error().Message(), "mkdir " + own + ": File exists");
      EXPECT_EQ(testsupport::NamesIn(own),
                empty ? std::vector<std::string>{} : std::vector<std::string>{"theirs"});
      EXPECT_EQ(testsupport::NamesIn(root), std::vector<std::string>{"taken"});
      ASSERT_FALSE(sys::RemoveTree(own));
    }
  }
}

// A directory whose parent is missing: the error names the call and the
// path, and is NotFound, as every missing file in this layer is.
TEST_F(GuardedSpawnTest, ADirectoryInAMissingFolderIsNotFound) {
  std::string own = root + "/missing/cdp-browser-m";
  sys::GuardedSpawn spec{"/bin/true", {}, {}, own, {own + "/profile"}, ""};
  auto child = sys::SpawnGuarded(spec);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().Message(), "mkdir " + own + ": No such file or directory");
  EXPECT_TRUE(child.error().Is(base::ErrorKind::NotFound));
}

// `pkill NAME` and `pkill -f NAME` must not find the guard by the name of the
// program that started it: it would end our process and its guard together,
// and the directory would stay. Should that happen anyway, the guard's lock
// on its directory ends with it, and a sweep then takes what it left.
TEST_F(GuardedSpawnTest, TheGuardHasANameOfItsOwnAndLocksItsDirectoryForLife) {
  std::string own = root + "/cdp-browser-y";
  sys::GuardedSpawn spec{
      "/bin/sleep", {"60"}, {}, own, {own + "/profile"}, root + "/cdp-staging-y",
  };
  auto child = sys::SpawnGuarded(spec);
  ASSERT_TRUE(child.ok()) << child.error().Message();
  pid_t guard = testsupport::ParentOf(child->child);
  ASSERT_GT(guard, 1);
  EXPECT_EQ(testsupport::ProcessName(guard), sys::kGuardName);
  EXPECT_EQ(testsupport::CommandLine(guard), sys::kGuardName);
  EXPECT_NE(testsupport::ProcessName(::getpid()), sys::kGuardName);  // ours is untouched
  EXPECT_NE(testsupport::CommandLine(::getpid()), sys::kGuardName);

  EXPECT_FALSE(LockIsFree(own));
  sys::RemoveAbandonedDirs(root, kShape);
  EXPECT_TRUE(Exists(own + "/profile"));

  ASSERT_EQ(::kill(guard, SIGKILL), 0);
  EXPECT_TRUE(testsupport::Eventually([&] { return LockIsFree(own); }));
  EXPECT_TRUE(Exists(own + "/profile"));  // nobody left to remove it
  sys::RemoveAbandonedDirs(root, kShape);
  EXPECT_FALSE(Exists(own));
  sys::StopGuard(*child);
  // The program went with its guard.
  EXPECT_TRUE(testsupport::Eventually([&] { return !testsupport::Alive(child->child); }));
}

// The guard killed on its own, while we live: the program dies with it, but
// what it started in its group would live on, and the directory would stay
// until some later sweep. Stopping the guard then ends the group and removes
// the directory, though something of the group was writing into it. The
// group is signalled by its number only while the program is unreaped, which
// keeps the number ours; once it is reaped the number may be another group's,
// and only what names the guard's directory is ended. The test is the
// subreaper here, so that it decides when the program is reaped.
TEST_F(GuardedSpawnTest, AGuardKilledAloneLeavesTheGroupAndTheDirectoryToStopGuard) {
  struct Subreaper {
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() {
      ::prctl(PR_SET_CHILD_SUBREAPER, 0);
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
  } subreaper;
  for (bool reaped : {false, true}) {
    SCOPED_TRACE(reaped ? "the program reaped" : "the program unreaped");
    std::string own = root + (reaped ? "/cdp-browser-r" : "/cdp-browser-z");
    sys::GuardedSpawn spec{
        "/bin/sh",
        {"-c",
         "(exec sleep 600) & s=$!; "
         "(exec 2>/dev/null; while :; do echo x > \"$0/tmp/f\"; mkdir \"$0/profile/d\"; done) & "
         "echo \"writer $! sleeper $s \" >&2; exec sleep 60",
         own},
        {"PATH=/usr/bin:/bin"},
        own,
        {own + "/profile", own + "/tmp"},
        root + "/cdp-staging-z",
    };
    auto child = sys::SpawnGuarded(spec);
    ASSERT_TRUE(child.ok()) << child.error().Message();
    ASSERT_TRUE(child->leader) << "no pidfd";
    std::string seen;
    char buf[256];
    while (seen.find(" \n") == std::string::npos) {
      ssize_t n = ::read(child->output.get(), buf, sizeof buf);
      ASSERT_GT(n, 0) << seen;
      seen.append(buf, static_cast<size_t>(n));
    }
    pid_t writer = std::stoi(seen.substr(seen.find("writer ") + 7));
    pid_t sleeper = std::stoi(seen.substr(seen.find("sleeper ") + 8));
    struct EndThem {  // should the test stop half-way
      pid_t writer, sleeper;
      ~EndThem() {
        ::kill(writer, SIGKILL);
        ::kill(sleeper, SIGKILL);
      }
    } endThem{writer, sleeper};
    ASSERT_TRUE(testsupport::Eventually([&] { return Exists(own + "/tmp/f"); }));

    pid_t guard = testsupport::ParentOf(child->child);
    ASSERT_GT(guard, 1);
    ASSERT_EQ(::kill(guard, SIGKILL), 0);
    ASSERT_TRUE(testsupport::Eventually([&] { return LockIsFree(own); }));
    EXPECT_TRUE(testsupport::Eventually([&] { return !testsupport::Alive(child->child); }));
    EXPECT_TRUE(testsupport::Alive(writer)) << "an orphan nobody would end";
    if (reaped) {
      ASSERT_EQ(::waitpid(child->child, nullptr, 0), child->child);
    }

    sys::StopGuard(*child);
    EXPECT_FALSE(Exists(own));
    EXPECT_TRUE(testsupport::Eventually([&] { return !testsupport::Alive(writer); }));
    if (reaped) {
      EXPECT_TRUE(testsupport::Alive(sleeper)) << "signalled by a number no longer known ours";
    } else {
      EXPECT_TRUE(testsupport::Eventually([&] { return !testsupport::Alive(sleeper); }));
    }
    EXPECT_EQ(testsupport::NamesIn(root), std::vector<std::string>{});
  }
}

// The program gets every signal at its default and none blocked, whatever
// our process and the guard ignore or block: our tools ignore SIGPIPE, and an
// ignored signal would otherwise stay ignored in the browser.
TEST_F(GuardedSpawnTest, TheProgramStartsWithDefaultSignalsAndNoneBlocked) {
  struct sigaction ignore {
  }, oldPipe{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  sigset_t usr1, oldMask;
  ::sigemptyset(&usr1);
  ::sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &oldMask), 0);
  sys::GuardedSpawn spec{
      "/bin/sh",
      {"-c", "exec grep -E '^Sig(Blk|Ign):' /proc/self/status >&2"},
      {"PATH=/usr/bin:/bin"},
      "",
      {},
      "",
  };
  auto child = sys::SpawnGuarded(spec);
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ASSERT_TRUE(child.ok()) << child.error().Message();
  std::string seen;
  char buf[256];
  for (ssize_t n; (n = ::read(child->output.get(), buf, sizeof buf)) > 0;) {
    seen.append(buf, static_cast<size_t>(n));
  }
  sys::StopGuard(*child);
  auto mask = [&](const std::string& field) -> std::uint64_t {
    std::size_t at = seen.find(field + ":\t");
    if (at == std::string::npos) {
      ADD_FAILURE() << "no " << field << " in: " << seen;
      return ~0ULL;
    }
    return std::stoull(seen.substr(at + field.size() + 2, 16), nullptr, 16);
  };
  EXPECT_EQ(mask("SigBlk"), 0u) << seen;
  EXPECT_EQ(mask("SigIgn") & (1ULL << (SIGPIPE - 1)), 0u) << seen;
}

}  // namespace
