// The sweep of directories whose process is gone: what it removes and, above
// all, what it never touches.
#include "sys/abandoned_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "sys/fs.h"
#include "sys/guarded_spawn.h"

namespace {

using testsupport::NamesIn;

constexpr const char* kPrefix = "cdp-browser-";

class AbandonedDirsTest : public ::testing::Test {
 protected:
  // A small tree like a browser's: files, a subdirectory, a link out of it.
  void MakeTree(const std::string& dir) {
    ASSERT_FALSE(sys::MakeDirs(dir + "/profile/Default", 0700));
    ASSERT_FALSE(sys::ReplaceFile(dir + "/profile/Default/Cookies", "secret", 0600));
    ASSERT_EQ(::symlink(outside.c_str(), (dir + "/profile/out").c_str()), 0);
  }

  testsupport::TempDir tmp{"abandoned-test-"};
  const std::string base = tmp.path() + "/base";
  // Somewhere else, which nothing may remove.
  const std::string outside = tmp.path() + "/outside";
};

// One sweep over a base with one entry of each kind. Only our own unlocked
// directories with the prefix go, whatever they hold; links are never
// followed, neither a link named like ours nor one inside a removed tree.
TEST_F(AbandonedDirsTest, RemovesOnlyOurOwnUnlockedDirectoriesWithThePrefix) {
  ASSERT_FALSE(sys::MakeDirs(base, 0700));
  ASSERT_FALSE(sys::MakeDirs(outside, 0700));
  ASSERT_FALSE(sys::ReplaceFile(outside + "/keep", "keep", 0600));

  MakeTree(base + "/cdp-browser-killed");  // its guard is gone
  ASSERT_FALSE(sys::MakeDirs(base + "/cdp-browser-empty", 0700));
  // A link named like ours, to a directory of ours that nothing locks.
  ASSERT_EQ(::symlink(outside.c_str(), (base + "/cdp-browser-link").c_str()), 0);
  ASSERT_FALSE(sys::ReplaceFile(base + "/cdp-browser-file", "x", 0600));
  MakeTree(base + "/cdp-staging-born");  // not a name the sweep looks at
  MakeTree(base + "/other");
  std::vector<std::string> kept = {"cdp-browser-file", "cdp-browser-link", "cdp-browser-live",
                                   "cdp-staging-born", "other"};
  if (::geteuid() == 0) {
    MakeTree(base + "/cdp-browser-theirs");
    ASSERT_EQ(::chown((base + "/cdp-browser-theirs").c_str(), 65534, 65534), 0);
    kept.insert(kept.begin() + 3, "cdp-browser-theirs");
  }

  // One whose guard lives, and holds its lock.
  std::string live = base + "/cdp-browser-live";
  sys::GuardedSpawn spec{
      "/bin/sleep", {"60"}, {}, live, {live + "/profile"}, base + "/cdp-staging-live",
  };
  auto child = sys::SpawnGuarded(spec);
  ASSERT_TRUE(child.ok()) << child.error().Message();

  sys::RemoveAbandonedDirs(base, kPrefix);
  EXPECT_EQ(NamesIn(base), kept);
  EXPECT_EQ(NamesIn(live), std::vector<std::string>{"profile"});
  EXPECT_EQ(NamesIn(outside), std::vector<std::string>{"keep"});
  EXPECT_EQ(NamesIn(base + "/other/profile"), (std::vector<std::string>{"Default", "out"}));
  if (::geteuid() == 0) {
    EXPECT_EQ(NamesIn(base + "/cdp-browser-theirs/profile/Default"),
              std::vector<std::string>{"Cookies"});
  }

  sys::StopGuard(*child);
  EXPECT_EQ(NamesIn(base).size(), kept.size() - 1);  // the guard took its own
}

// Sweeps run all the time while guards are born: the directory of every
// guard that started is there, whole, until its guard is stopped. (It is made
// under another name and locked before it is renamed into place; made and
// then locked under its own name, a sweep between the two would take it.)
TEST_F(AbandonedDirsTest, ADirectoryBeingMadeIsNeverSwept) {
  ASSERT_FALSE(sys::MakeDirs(base, 0700));
  std::atomic<bool> done{false};
  std::thread sweeper([&] {
    while (!done) sys::RemoveAbandonedDirs(base, kPrefix);
  });
  int lost = 0;
  for (int i = 0; i < 200; ++i) {
    std::string own = base + "/cdp-browser-" + std::to_string(i);
    sys::GuardedSpawn spec{
        "/bin/sleep",
        {"60"},
        {},
        own,
        {own + "/profile"},
        base + "/cdp-staging-" + std::to_string(i),
    };
    auto child = sys::SpawnGuarded(spec);
    struct stat st {};
    if (!child.ok() || ::stat((own + "/profile").c_str(), &st) != 0) ++lost;
    if (child.ok()) {
      sys::StopGuard(*child);
    }
  }
  done = true;
  sweeper.join();
  EXPECT_EQ(lost, 0) << "launches whose directory went while it was being made";
}

}  // namespace
