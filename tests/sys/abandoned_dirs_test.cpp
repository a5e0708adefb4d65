// The sweep of directories whose process is gone: what it removes and, above
// all, what it never touches.
#include "sys/abandoned_dirs.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scratch.h"
#include "sys/fs.h"
#include "sys/guarded_spawn.h"

namespace {

using testsupport::NamesIn;

// The launcher's shape, with a shorter random part, for names one can read.
constexpr sys::OwnDirShape kShape{"cdp-browser-", 8, "profile"};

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
// directories of our shape go, whatever they hold; links are never
// followed, neither a link named like ours nor one inside a removed tree.
// A user's own directory that merely starts like ours stays.
TEST_F(AbandonedDirsTest, RemovesOnlyOurOwnUnlockedDirectoriesOfOurShape) {
  ASSERT_FALSE(sys::MakeDirs(base, 0700));
  ASSERT_FALSE(sys::MakeDirs(outside, 0700));
  ASSERT_FALSE(sys::ReplaceFile(outside + "/keep", "keep", 0600));

  MakeTree(base + "/cdp-browser-Killed01");                                   // its guard is gone
  ASSERT_FALSE(sys::MakeDirs(base + "/cdp-browser-0empty0P/profile", 0700));  // never used
  // Not ours, each for one reason.
  std::vector<std::string> kept = {
      "cdp-browser-file0001",  // a file
      "cdp-browser-link0001",  // a link to a directory of ours that nothing locks
      "cdp-browser-live0001",  // its guard lives
      "cdp-browser-nomark01",  // no profile in it
      "cdp-browser-notes",     // a user's notes: too short
      "cdp-browser-notes-01",  // not a letter or digit
      "cdp-browser-notes0001",
      "cdp-browser-plink001",  // too long; its profile a link
      "cdp-staging-Born0001",  // not a name the sweep looks at
      "other",
  };
  ASSERT_FALSE(sys::ReplaceFile(base + "/cdp-browser-file0001", "x", 0600));
  ASSERT_EQ(::symlink(outside.c_str(), (base + "/cdp-browser-link0001").c_str()), 0);
  for (const char* name : {"cdp-browser-nomark01", "cdp-browser-notes", "cdp-browser-notes-01"}) {
    ASSERT_FALSE(sys::MakeDirs(base + "/" + name, 0700));
    for (const char* file : {"todo", "ideas", "done"}) {
      ASSERT_FALSE(sys::ReplaceFile(base + "/" + name + "/" + file, file, 0600));
    }
  }
  MakeTree(base + "/cdp-browser-notes0001");
  ASSERT_FALSE(sys::MakeDirs(base + "/cdp-browser-plink001", 0700));
  ASSERT_EQ(::symlink(outside.c_str(), (base + "/cdp-browser-plink001/profile").c_str()), 0);
  MakeTree(base + "/cdp-staging-Born0001");
  MakeTree(base + "/other");
  if (::geteuid() == 0) {
    MakeTree(base + "/cdp-browser-theirs01");
    ASSERT_EQ(::chown((base + "/cdp-browser-theirs01").c_str(), 65534, 65534), 0);
    kept.insert(kept.begin() + 8, "cdp-browser-theirs01");
  }

  // One whose guard lives, and holds its lock.
  std::string live = base + "/cdp-browser-live0001";
  sys::GuardedSpawn spec{
      "/bin/sleep", {"60"}, {}, live, {live + "/profile"}, base + "/cdp-staging-live0001",
  };
  auto child = sys::SpawnGuarded(spec);
  ASSERT_TRUE(child.ok()) << child.error().Message();

  sys::RemoveAbandonedDirs(base, kShape);
  EXPECT_EQ(NamesIn(base), kept);
  EXPECT_EQ(NamesIn(live), std::vector<std::string>{"profile"});
  EXPECT_EQ(NamesIn(outside), std::vector<std::string>{"keep"});
  EXPECT_EQ(NamesIn(base + "/other/profile"), (std::vector<std::string>{"Default", "out"}));
  EXPECT_EQ(NamesIn(base + "/cdp-browser-notes"),
            (std::vector<std::string>{"done", "ideas", "todo"}));
  if (::geteuid() == 0) {
    EXPECT_EQ(NamesIn(base + "/cdp-browser-theirs01/profile/Default"),
              std::vector<std::string>{"Cookies"});
  }

  sys::StopGuard(*child);
  EXPECT_EQ(NamesIn(base).size(), kept.size() - 1);  // the guard took its own
}

// A bind mount where a stale directory would be, or inside one: what is
// mounted is never entered, and keeps every file, though the directory it
// stands in is of our shape and its lock free.
TEST_F(AbandonedDirsTest, ASweepNeverCrossesIntoAMount) {
  struct Case {
    const char* name;
    const char* mountAt;  // under base
  };
  const Case cases[] = {
      {"at the directory's name", "cdp-browser-Mounted1"},
      {"inside the directory", "cdp-browser-Inside01/profile/Default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir scratch{"abandoned-mount-"};
    MakeTree(scratch.path());
    ASSERT_FALSE(sys::ReplaceFile(scratch.path() + "/keep", "keep", 0600));
    std::string top = base + "/" + std::string(c.mountAt).substr(0, 20);
    MakeTree(top);
    std::string at = base + "/" + c.mountAt;
    ASSERT_FALSE(sys::MakeDirs(at, 0700));
    if (::mount(scratch.path().c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    }
    struct Unmount {
      std::string at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{at};

    sys::RemoveAbandonedDirs(base, kShape);
    EXPECT_EQ(NamesIn(scratch.path()), (std::vector<std::string>{"keep", "profile"}));
    EXPECT_EQ(NamesIn(scratch.path() + "/profile/Default"), std::vector<std::string>{"Cookies"});
    EXPECT_EQ(NamesIn(at), (std::vector<std::string>{"keep", "profile"}));  // still mounted
  }
}

// Sweeps run all the time while guards are born: the directory of every
// guard that started is there, whole, until its guard is stopped. (It is made
// under another name and locked before it is renamed into place; made and
// then locked under its own name, a sweep between the two would take it.)
TEST_F(AbandonedDirsTest, ADirectoryBeingMadeIsNeverSwept) {
  ASSERT_FALSE(sys::MakeDirs(base, 0700));
  std::atomic<bool> done{false};
  std::thread sweeper([&] {
    while (!done) sys::RemoveAbandonedDirs(base, kShape);
  });
  int lost = 0;
  for (int i = 0; i < 200; ++i) {
    std::string own = base + "/cdp-browser-" + fmt::format("{:08}", i);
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
