// Many threads sharing one pool: the list and the files must agree at the end.
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "geminiweb/store/pool.h"
#include "support/scratch.h"
#include "sys/fs.h"

namespace {

// Eight threads create, start, pick and end sessions in one pool at the same time; afterwards the
// list in memory is checked against what a second pool loads from the same directory.
TEST(PoolConcurrency, CreateAndStartFromManyThreadsKeepListAndFilesInStep) {
  testsupport::TempDir tmp{"pool-concurrency-"};
  const std::string dir = tmp.path("accounts");
  auto opened = geminiweb::NewSessionPool(dir, 3);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  geminiweb::SessionPool& pool = **opened;

  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  // Threads only count their failures, and the main thread judges the sum after the join; an
  // ASSERT inside the lambda would leave just that thread's function.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        std::string own = "t" + std::to_string(t) + "-" + std::to_string(r);
        if (!pool.CreateSession(own).ok()) ++failures;
        if (pool.StartSession(own)) ++failures;
        // Every thread also keeps re-creating and using one name that all share.
        if (r % 3 == 0 && !pool.CreateSession("shared").ok()) ++failures;
        // Cannot miss: in round 0 each thread has created "shared" itself before it gets here.
        if (pool.StartSession("shared")) ++failures;
        if (pool.Count() <= 0) ++failures;
        (void)pool.GetSessionNames();
        // Picking and ending are two separate calls, and other threads may act between them, so
        // the outcome is not checked.
        if (auto s = pool.GetAvailable(); s.ok()) (void)pool.EndSession((*s)->Name);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  // Rounds 0, 3, 6 and 9 create the shared name: (12 + 2) / 3 = 4 per thread, 32 in all. With the
  // 96 names of their own, the list must hold 128 records.
  const int sharedCreates = kThreads * ((kRounds + 2) / 3);
  std::vector<std::string> names = pool.GetSessionNames();
  ASSERT_EQ(pool.Count(), kThreads * kRounds + sharedCreates);
  std::map<std::string, int> seen;
  for (const auto& n : names) ++seen[n];
  EXPECT_EQ(seen["shared"], sharedCreates);
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kRounds; ++r) {
      EXPECT_EQ(seen["t" + std::to_string(t) + "-" + std::to_string(r)], 1) << t << " " << r;
    }
  }

  // What a fresh opening reads from disk is exactly the last record of each
  // name, and no temporary file was left in any session directory.
  std::map<std::string, geminiweb::GeminiSession> last;
  {
    std::lock_guard lock(pool.mu);
    // Walking in list order lets a later record overwrite an earlier one of the same name, which
    // leaves 97 entries, one for each session directory.
    for (const auto& s : pool.sessions) last[s->Name] = *s;
  }
  auto reopened = geminiweb::NewSessionPool(dir, 3);
  ASSERT_TRUE(reopened.ok()) << reopened.error().Message();
  ASSERT_EQ((*reopened)->sessions.size(), last.size());
  for (const auto& s : (*reopened)->sessions) {
    ASSERT_TRUE(last.count(s->Name)) << s->Name;
    const geminiweb::GeminiSession& want = last[s->Name];
    EXPECT_EQ(s->CookieFile, want.CookieFile) << s->Name;
    EXPECT_EQ(s->LastUsed, want.LastUsed) << s->Name;
    EXPECT_EQ(s->ActiveCount, want.ActiveCount) << s->Name;
    EXPECT_EQ(s->RateLimitEnd, want.RateLimitEnd) << s->Name;
    auto entries = sys::ListDir(base::JoinPath({dir, s->Name}));
    ASSERT_TRUE(entries.ok());
    // The one entry is the session record; a leftover temporary file would make it two.
    EXPECT_EQ(entries->size(), 1u) << s->Name;
  }
}

}  // namespace
