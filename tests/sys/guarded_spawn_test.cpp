// The guard's own directory: made by the guard, removed by it to any depth,
// and never one that was there before; the signals the program starts with.
#include "sys/guarded_spawn.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "sys/fd_io.h"
#include "sys/fs.h"

namespace {

using testsupport::ModeOf;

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
      ssize_t n = ::read(child.output, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  static void Close(sys::GuardedChild& child) {
    sys::StopGuard(child);
    sys::CloseFd(child.output);
    sys::CloseFd(child.reports);
  }

  testsupport::TempDir tmp{"guarded-spawn-test-"};
  const std::string root = tmp.path();
};

// The program builds a tree 300 levels deep in the guard's directory (where
// the old removal gave up at 48); once the guard is stopped, all of it is gone.
TEST_F(GuardedSpawnTest, TheGuardMakesItsDirectoryAndRemovesItToAnyDepth) {
  std::string own = root + "/cdp-browser-x";
  sys::GuardedSpawn spec{
      "/bin/sh",
      {"-c",
       "cd \"$0/tmp\" || exit 1; i=0; while [ $i -lt 300 ]; do mkdir d && cd d || exit 1; "
       "echo x > f; ln -s / up; i=$((i+1)); done; echo built >&2; exec sleep 60",
       own},
      {"PATH=/usr/bin:/bin"},
      own,
      {own + "/profile", own + "/tmp"},
  };
  auto child = sys::SpawnGuarded(spec);
  ASSERT_TRUE(child.ok()) << child.error().Message();
  EXPECT_EQ(ModeOf(own), 0700u);
  EXPECT_EQ(ModeOf(own + "/profile"), 0700u);
  ASSERT_TRUE(WaitFor(*child, "built"));
  Close(*child);
  EXPECT_FALSE(Exists(own));
  EXPECT_TRUE(Exists("/bin/sh"));  // the links were not followed
}

// A directory of that name that exists already is someone else's: the spawn
// fails, the program never runs and the directory keeps what it had.
TEST_F(GuardedSpawnTest, AnExistingDirectoryIsLeftAloneAndNothingRuns) {
  std::string own = root + "/taken";
  ASSERT_FALSE(sys::MakeDirs(own, 0755));
  ASSERT_FALSE(sys::ReplaceFile(own + "/theirs", "keep", 0600));
  sys::GuardedSpawn spec{
      "/bin/sh", {"-c", "touch \"$0/ran\"", root}, {}, own, {own + "/profile"},
  };
  auto child = sys::SpawnGuarded(spec);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().Message(), "mkdir " + own + ": File exists");
  EXPECT_EQ(*sys::ReadFile(own + "/theirs"), "keep");
  EXPECT_FALSE(Exists(own + "/profile"));
  EXPECT_FALSE(Exists(root + "/ran"));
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
  };
  auto child = sys::SpawnGuarded(spec);
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ASSERT_TRUE(child.ok()) << child.error().Message();
  std::string seen;
  char buf[256];
  for (ssize_t n; (n = ::read(child->output, buf, sizeof buf)) > 0;) {
    seen.append(buf, static_cast<size_t>(n));
  }
  Close(*child);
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
