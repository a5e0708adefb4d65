// The conditional save and the folder lock that every save holds.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "sys/fs.h"

namespace {

using namespace std::chrono_literals;
using sys::SaveOutcome;
using testsupport::ModeOf;
using testsupport::NamesIn;

class ConditionalSaveTest : public ::testing::Test {
 protected:
  void SetUp() override { ::umask(022); }
  testsupport::TempDir tmp{"fs-cond-save-test-"};
  const std::string root = tmp.path();
};

// What happened to the file between the read and the save, and what the save
// must then do; each case runs on a plain file and on one with a second hard
// link, which is written in place instead of renamed over.
TEST_F(ConditionalSaveTest, SavesOnlyOverTheTextItWasGiven) {
  const std::string read = "[{\"name\":\"SID\",\"value\":\"read\"}]";
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> meanwhile;
    SaveOutcome want;
    std::optional<std::string> after;  // none: no file at all
  };
  const Case cases[] = {
      {"unchanged", [](auto&) {}, SaveOutcome::Saved, "new text"},
      {"rewritten with the same length",
       [&](auto& p) { ASSERT_FALSE(sys::ReplaceFile(p, std::string(read.size(), 'x'), 0600)); },
       SaveOutcome::ChangedMeanwhile, std::string(read.size(), 'x')},
      {"grown past the text read",
       [&](auto& p) { ASSERT_FALSE(sys::ReplaceFile(p, read + "\n", 0600)); },
       SaveOutcome::ChangedMeanwhile, read + "\n"},
      {"cut short", [&](auto& p) { ASSERT_EQ(::truncate(p.c_str(), 3), 0); },
       SaveOutcome::ChangedMeanwhile, read.substr(0, 3)},
      {"removed", [](auto& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }, SaveOutcome::ChangedMeanwhile,
       std::nullopt},
  };
  for (bool linked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (linked ? ", hard-linked" : ""));
      std::string dir = root + "/" + std::to_string(&c - cases) + (linked ? "l" : "p");
      std::string path = dir + "/cookies.json";
      ASSERT_FALSE(sys::MakeDirs(dir, 0755));
      ASSERT_FALSE(sys::ReplaceFile(path, read, 0600));
      ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
      if (linked) {
        ASSERT_EQ(::link(path.c_str(), (dir + "/other").c_str()), 0);
      }
      c.meanwhile(path);

      auto got = sys::ReplaceFileIfUnchanged(path, "new text", read, 0600);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
      auto now = sys::ReadFile(path);
      if (c.after) {
        ASSERT_TRUE(now.ok()) << now.error().Message();
        EXPECT_EQ(*now, *c.after);
        EXPECT_EQ(ModeOf(path), 0640u);
        if (linked) {
          EXPECT_EQ(*sys::ReadFile(dir + "/other"), *c.after);
        }
      } else {
        EXPECT_FALSE(now.ok()) << "a file that went stays gone";
      }
      // Nothing of the save is left beside it.
      std::vector<std::string> names = NamesIn(dir);
      for (const std::string& n : names) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
    }
  }
}

// A save in its last step holds the folder's lock: a conditional save of the
// same file waits for it and then sees the new text, instead of checking the
// old one and writing over what the first save is putting there. The first
// save is an in-place one (the file has a second link), paused in its write.
TEST_F(ConditionalSaveTest, WaitsForASaveUnderWayAndThenSeesItsText) {
  std::string path = root + "/cookies.json";
  ASSERT_FALSE(sys::ReplaceFile(path, "read", 0600));
  ASSERT_EQ(::link(path.c_str(), (root + "/other").c_str()), 0);

  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  auto fault = sys::SetWriteFaultForTesting([&](int) {
    if (calls++ == 0) {
      entered.set_value();
      released.wait();
    }
    return base::Error::Success();
  });

  std::thread login([&] { ASSERT_FALSE(sys::ReplaceFile(path, "the login's", 0600)); });
  entered.get_future().wait();
  std::atomic<bool> done{false};
  base::Expected<SaveOutcome> refresh = base::Error::New("not run");
  std::thread check([&] {
    refresh = sys::ReplaceFileIfUnchanged(path, "the refresh's", "read", 0600);
    done = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(done) << "the conditional save went on while another held the folder";
  release.set_value();
  login.join();
  check.join();
  ASSERT_TRUE(refresh.ok()) << refresh.error().Message();
  EXPECT_EQ(*refresh, SaveOutcome::ChangedMeanwhile);
  EXPECT_EQ(*sys::ReadFile(path), "the login's");
}

// The check of a renaming save comes under the folder's lock, not before it:
// while another save of ours holds the folder (here the test, with the same
// flock) and puts its own file in place, the conditional save waits, then
// sees that file and leaves it.
TEST_F(ConditionalSaveTest, ARenamingSaveChecksUnderTheFoldersLock) {
  std::string path = root + "/cookies.json";
  ASSERT_FALSE(sys::ReplaceFile(path, "read", 0600));
  int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  std::atomic<bool> done{false};
  base::Expected<SaveOutcome> refresh = base::Error::New("not run");
  std::thread check([&] {
    refresh = sys::ReplaceFileIfUnchanged(path, "the refresh's", "read", 0600);
    done = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(done) << "the conditional save went on while another held the folder";
  // The other save's last step, made under its lock.
  std::string other = root + "/other-save";
  {
    std::ofstream out(other);
    out << "the login's";
  }
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  ASSERT_EQ(::flock(folder, LOCK_UN), 0);
  ::close(folder);
  check.join();
  ASSERT_TRUE(refresh.ok()) << refresh.error().Message();
  EXPECT_EQ(*refresh, SaveOutcome::ChangedMeanwhile);
  EXPECT_EQ(*sys::ReadFile(path), "the login's");
}

}  // namespace
