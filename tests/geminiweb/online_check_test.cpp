// The online check of saved sessions on real Chromium, against the local
// server standing in for Google (support/google_fake.h), with real cookie
// files. Cookie and marker values are never shown in a failure, not even
// these made-up ones: the checks compare them without printing them.
#include "geminiweb/online_check.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "geminiweb/store/cookie_file.h"
#include "support/google_fake.h"
#include "support/https_server.h"
#include "support/launch_env.h"
#include "support/processes.h"
#include "support/scratch.h"
#include "sys/clock.h"
#include "sys/fs.h"

namespace geminiweb {
namespace {

using namespace std::chrono_literals;
using testsupport::CookieValue;

// The processes of the browser whose command line holds `mark`: its
// process group, which its helpers share, and
// their proportional share of memory.
struct ProcessSample {
  int count = 0;
  long pssKiB = 0;
};

long PssKiBOf(pid_t pid) {
  std::istringstream in(testsupport::ReadProcFile(pid, "smaps_rollup"));
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

ProcessSample SampleBrowser(const std::string& mark) {
  std::vector<pid_t> groups;
  testsupport::ForEachProcess([&](pid_t pid) {
    // The arguments joined by spaces, one after the last, whether a process
    // keeps them apart or, as Chromium's helpers do, rewrites them as a title.
    if ((testsupport::CommandLine(pid) + " ").find(mark) != std::string::npos) {
      groups.push_back(::getpgid(pid));
    }
  });
  ProcessSample s;
  testsupport::ForEachProcess([&](pid_t pid) {
    if (std::find(groups.begin(), groups.end(), ::getpgid(pid)) == groups.end()) return;
    if (!testsupport::Alive(pid)) return;
    ++s.count;
    s.pssKiB += PssKiBOf(pid);
  });
  return s;
}

// Samples the browser every 100 ms while it lives: the peaks of the run's
// first and second halves, so that growth with the count shows.
class BrowserSampler {
 public:
  explicit BrowserSampler(std::string base) : base_(std::move(base)), thread_([this] { Run(); }) {}
  ~BrowserSampler() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Peaks over the samples taken, by half of the run.
  ProcessSample first, second;

 private:
  void Run() {
    std::vector<ProcessSample> got;
    while (!stop_) {
      got.push_back(SampleBrowser(base_));
      std::this_thread::sleep_for(100ms);
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
      ProcessSample& peak = i < got.size() / 2 ? first : second;
      peak.count = std::max(peak.count, got[i].count);
      peak.pssKiB = std::max(peak.pssKiB, got[i].pssKiB);
    }
  }
  std::string base_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The cookies a login would have saved for the fake's session `psid`: the
// sign-in, a PSIDTS of its own, and a cookie only this session has, by which
// the server's log shows whose cookies a request carried.
std::vector<Cookie> SessionCookies(const std::string& psid) {
  return {
      {"__Secure-1PSID", psid, ".google.com", "/", 0, true, true},
      {"__Secure-1PSIDTS", "sidts-" + psid, ".google.com", "/", 0, true, true},
      {"own-" + psid, "1", "gemini.google.com", "/", 0, false, true},
  };
}

// The value of cookie `name` in `cookies`; "" when there is none.
std::string ValueOf(const std::vector<Cookie>& cookies, const std::string& name) {
  for (const Cookie& c : cookies) {
    if (c.Name == name) return c.Value;
  }
  return "";
}

class OnlineCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testsupport::HttpsServer::Start();
    ASSERT_TRUE(s.ok()) << s.error().Message();
    server = std::move(*s);
    testsupport::ServeGoogle(*server);
    env["CHROME_FLAGS"] = testsupport::GoogleChromeFlagsFor(*server);
  }

  // A saved session in the pool, and its report as the status report reads
  // it: the file's text and its cookies.
  SessionReport Saved(const std::string& psid) {
    SessionReport r;
    r.Name = "session-" + psid;
    r.State = SavedState::Saved;
    r.CookieFile = pool.path(r.Name) + "/cookies.json";
    r.CookieList = SessionCookies(psid);
    EXPECT_FALSE(SaveCookiesToFile(r.CookieList, r.CookieFile));
    r.CookieText = *sys::ReadFile(r.CookieFile);
    return r;
  }

  // What only this test's browser has on its command line, beside the
  // browsers of tests running at the same time: its server's port.
  std::string BrowserMark() const { return fmt::format("127.0.0.1:{} ", server->Port()); }

  std::vector<OnlineOutcome> Check(const std::vector<SessionReport>& reports, OnlineOptions opts) {
    auto got = CheckOnline(reports, opts, testsupport::LaunchOptionsWith(env));
    EXPECT_TRUE(got.ok()) << got.error().Message();
    if (!got) return {};
    EXPECT_EQ(got->size(), reports.size());
    return *got;
  }

  std::unique_ptr<testsupport::HttpsServer> server;
  testsupport::EnvChanges env;  // the launch's environment, on top of ours
  testsupport::TempDir pool{"online-check-test-"};
};

// Every outcome in one run, so that the session that never gets an answer
// waits out its deadline (shorter than the real 30 s, which is waited out
// below, and long enough for fifteen loads at once on two loaded cores)
// beside the others. Only signed-in ones are refreshed, each with the
// rotation of its load or, when the load brought none, with one asked of
// Google, once; a refused rotation keeps the verdict and the file. Nothing
// else is written, the pages fetch nothing beside their documents, run no
// script of their own and stay on their documents, and no outcome shows a
// secret.
TEST_F(OnlineCheckTest, EachOutcomeAndOnlyASignedInSessionIsRefreshed) {
  const std::string refused = "not refreshed: Google refused the rotation (HTTP 401)";
  const std::string visitor = "the app's page is a visitor's: its account is empty";
  const std::string signInPage = "Google sent the app to its sign-in page";
  const std::string neither = "the app's page shows neither an account nor a sign-in link";
  struct Case {
    const char* psid;
    OnlineVerdict verdict;
    std::string reason;
    bool rotationAsked = false;
    std::string note = "";
  };
  const Case cases[] = {
      {"good-1", OnlineVerdict::SignedIn, ""},
      {"heavy-1", OnlineVerdict::SignedIn, ""},
      {"live-1", OnlineVerdict::SignedIn, "", true},
      {"account-1", OnlineVerdict::SignedIn, "", true},
      {"refused-1", OnlineVerdict::SignedIn, "", true, refused},
      {"noscript-1", OnlineVerdict::SignedIn, "", true, refused},
      {"expired-1", OnlineVerdict::SignedOut, signInPage},
      {"port-1", OnlineVerdict::SignedOut, signInPage},
      {"sorry-1", OnlineVerdict::Unknown, "the app ended on another host, www.google.com"},
      {"guest-1", OnlineVerdict::SignedOut, "the app offers to sign in"},
      {"drawn-1", OnlineVerdict::SignedOut, visitor},
      {"blank-1", OnlineVerdict::SignedOut, visitor},
      {"bare-1", OnlineVerdict::Unknown, neither},
      {"limited-1", OnlineVerdict::Unknown, "the app answered HTTP 429"},
      {"hang-1", OnlineVerdict::Unknown, "the app did not load within 8 seconds"},
  };
  std::vector<SessionReport> reports;
  for (const Case& c : cases) reports.push_back(Saved(c.psid));
  SessionReport none;  // a login that never finished: nothing to check
  none.Name = "session-none";
  none.State = SavedState::NoCookies;
  reports.push_back(none);

  auto got = Check(reports, {.Jobs = static_cast<int>(std::size(cases)),
                             .Refresh = true,
                             .LoadTimeout = std::chrono::seconds(8)});
  ASSERT_EQ(got.size(), reports.size());
  std::map<std::string, int> rotations;
  for (const testsupport::Request& r : server->Requests()) {
    EXPECT_TRUE(r.target.rfind("/_/heavy/", 0) != 0 && r.target != "/static/app.js" &&
                r.target != "/script-ran" && r.target != "/app?noscript")
        << r.target << " was fetched";
    if (r.target == "/RotateCookies") ++rotations[CookieValue(r.cookieHeader, "__Secure-1PSID")];
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].psid);
    const OnlineOutcome& o = got[i];
    EXPECT_TRUE(o.Checked);
    EXPECT_EQ(OnlineVerdictName(o.Verdict), OnlineVerdictName(cases[i].verdict));
    EXPECT_EQ(o.Reason, cases[i].reason);
    EXPECT_EQ(o.Note, cases[i].note);
    EXPECT_EQ(rotations[cases[i].psid], cases[i].rotationAsked ? 1 : 0) << "rotations asked";
    for (const std::string& text : {o.Reason, o.Note}) {
      for (const char* secret : {"good-", "expired-", "sidts-", "AKlEn5", "someone@", "10987"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << "an outcome shows a secret";
      }
    }
    auto now = sys::ReadFile(reports[i].CookieFile);
    ASSERT_TRUE(now.ok()) << now.error().Message();
    bool written = cases[i].verdict == OnlineVerdict::SignedIn && cases[i].note.empty();
    EXPECT_EQ(o.Refreshed, written);
    EXPECT_EQ(*now != reports[i].CookieText, written) << "only a signed-in session is written";
  }
  EXPECT_FALSE(got.back().Checked);

  // The refreshed files: the load's rotation, or Google's answer to the
  // request (never the value the live page's own script would have set); the
  // rest as it was, the mode kept.
  for (std::size_t i : {0u, 2u, 3u}) {
    SCOPED_TRACE(cases[i].psid);
    auto saved = LoadCookiesFromFile(reports[i].CookieFile);
    ASSERT_TRUE(saved.ok()) << saved.error().Message();
    std::string timestamp = ValueOf(*saved, "__Secure-1PSIDTS");
    EXPECT_TRUE(i == 0 ? timestamp.rfind("sidts-rotated-", 0) == 0
                       : timestamp.rfind("sidts-rotation-", 0) == 0);
    EXPECT_TRUE(ValueOf(*saved, "__Secure-1PSID") == cases[i].psid);
    EXPECT_TRUE(ValueOf(*saved, "own-" + std::string(cases[i].psid)) == "1");
    EXPECT_EQ(saved->size(), 3u);
    EXPECT_EQ(testsupport::ModeOf(reports[i].CookieFile), 0600u);
  }
}

// No rotation is asked for a file saved less than a minute ago (Google
// answers a storm of them with 429s), nor with --no-refresh, which writes
// nothing either.
TEST_F(OnlineCheckTest, NoRotationForARecentFileNorWithoutRefresh) {
  SessionReport recent = Saved("live-1");
  recent.SavedAt = sys::NowMillis() - 30'000;
  SessionReport old = Saved("live-2");
  old.SavedAt = sys::NowMillis() - 61'000;
  auto got = Check({recent, old}, {.Jobs = 2, .Refresh = true});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].Refreshed);
  EXPECT_EQ(got[0].Note, "");
  EXPECT_TRUE(got[1].Refreshed) << got[1].Note;

  SessionReport kept = Saved("live-3");
  got = Check({kept}, {.Jobs = 1, .Refresh = false});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Verdict, OnlineVerdict::SignedIn);
  EXPECT_FALSE(got[0].Refreshed);
  EXPECT_TRUE(*sys::ReadFile(kept.CookieFile) == kept.CookieText);

  std::vector<std::string> rotated;
  for (const testsupport::Request& r : server->Requests()) {
    if (r.target == "/RotateCookies")
      rotated.push_back(CookieValue(r.cookieHeader, "__Secure-1PSID"));
  }
  EXPECT_EQ(rotated, std::vector<std::string>{"live-2"});
}

// --no-refresh leaves a signed-in session's file alone; a file that changed
// after the report read it (a login, or the relay) is left as it is now.
TEST_F(OnlineCheckTest, NoRefreshAndAFileChangedMeanwhileAreNotWritten) {
  SessionReport kept = Saved("good-1");
  auto got = Check({kept}, {.Jobs = 1, .Refresh = false});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Verdict, OnlineVerdict::SignedIn) << got[0].Reason;
  EXPECT_FALSE(got[0].Refreshed);
  EXPECT_EQ(got[0].Note, "");
  EXPECT_TRUE(*sys::ReadFile(kept.CookieFile) == kept.CookieText);

  SessionReport changed = Saved("good-2");
  std::vector<Cookie> login = SessionCookies("good-2");
  login[1].Value = "sidts-from-a-new-login";
  ASSERT_FALSE(SaveCookiesToFile(login, changed.CookieFile));
  const std::string loginText = *sys::ReadFile(changed.CookieFile);
  got = Check({changed}, {.Jobs = 1, .Refresh = true});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Verdict, OnlineVerdict::SignedIn);
  EXPECT_FALSE(got[0].Refreshed);
  EXPECT_EQ(got[0].Note, "changed meanwhile; not refreshed");
  EXPECT_TRUE(*sys::ReadFile(changed.CookieFile) == loginText) << "the login's file was replaced";
}

// A cookie the browser refuses costs the session nothing unless it is a
// sign-in cookie, which leaves nothing to judge; the detail names it. The
// refresh merges: the rotated value in, and the file's cookies that the page
// does not send (another host's, with its expiry; the refused one) kept.
TEST_F(OnlineCheckTest, ARefusedCookieAndTheRefreshsMerge) {
  SessionReport merged = Saved("good-1");
  merged.CookieList.push_back(
      {"LSID", "accounts-1", "accounts.google.com", "/", 2'000'000'000, true, true});
  merged.CookieList.push_back({"NO DOMAIN", "x", "", "/", 0, false, false});
  ASSERT_FALSE(SaveCookiesToFile(merged.CookieList, merged.CookieFile));
  merged.CookieText = *sys::ReadFile(merged.CookieFile);
  // Chromium takes a __Secure- cookie only with the Secure flag.
  SessionReport refused = Saved("good-2");
  refused.CookieList[0].Secure = false;
  ASSERT_FALSE(SaveCookiesToFile(refused.CookieList, refused.CookieFile));
  refused.CookieText = *sys::ReadFile(refused.CookieFile);

  auto got = Check({merged, refused}, {.Jobs = 2, .Refresh = true});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Verdict, OnlineVerdict::SignedIn) << got[0].Reason;
  EXPECT_EQ(got[0].Note, "the browser refused 1 of 5 cookies: \"NO DOMAIN\"");
  EXPECT_TRUE(got[0].Refreshed);
  auto saved = LoadCookiesFromFile(merged.CookieFile);
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  ASSERT_EQ(saved->size(), 5u);
  EXPECT_TRUE(ValueOf(*saved, "__Secure-1PSIDTS") == testsupport::RotatedValue(1));
  EXPECT_TRUE(ValueOf(*saved, "LSID") == "accounts-1");
  EXPECT_TRUE(ValueOf(*saved, "NO DOMAIN") == "x");
  for (const Cookie& c : *saved) {
    EXPECT_EQ(c.Expires, c.Name == "LSID" ? 2'000'000'000 : 0) << c.Name;
  }

  EXPECT_EQ(got[1].Verdict, OnlineVerdict::Unknown);
  EXPECT_EQ(got[1].Reason, "the browser refused the sign-in cookie \"__Secure-1PSID\"");
  EXPECT_FALSE(got[1].Refreshed);
  EXPECT_TRUE(*sys::ReadFile(refused.CookieFile) == refused.CookieText);
}

// Twenty sessions, four at a time: each request to Google carries the
// cookies of one session only, every session is judged by its own, and each
// file gets a rotation of its own.
TEST_F(OnlineCheckTest, TwentySessionsNeverSeeEachOthersCookies) {
  std::vector<SessionReport> reports;
  for (int i = 1; i <= 20; ++i) reports.push_back(Saved(fmt::format("good-{}", i)));
  auto got = Check(reports, {.Jobs = 4, .Refresh = true});
  ASSERT_EQ(got.size(), reports.size());

  int appLoads = 0;
  for (const testsupport::Request& r : server->Requests()) {
    if (r.cookieHeader.empty()) continue;
    std::string psid = CookieValue(r.cookieHeader, "__Secure-1PSID");
    int own = 0;
    for (int i = 1; i <= 20; ++i) {
      if (!CookieValue(r.cookieHeader, fmt::format("own-good-{}", i)).empty()) {
        ++own;
        EXPECT_TRUE(psid == fmt::format("good-{}", i))
            << "request " << r.target << " carries the sign-in of another session";
      }
    }
    EXPECT_LE(own, 1) << "request " << r.target << " carries several sessions' cookies";
    if (r.target == "/app") {
      ++appLoads;
      EXPECT_EQ(own, 1) << "an app load without its session's own cookie";
      EXPECT_TRUE(CookieValue(r.cookieHeader, "__Secure-1PSIDTS") == "sidts-" + psid)
          << "an app load carried a PSIDTS that another session's load set";
    }
  }
  EXPECT_EQ(appLoads, 20);

  std::vector<std::string> rotated;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(reports[i].Name);
    EXPECT_EQ(got[i].Verdict, OnlineVerdict::SignedIn);
    EXPECT_TRUE(got[i].Refreshed);
    auto saved = LoadCookiesFromFile(reports[i].CookieFile);
    ASSERT_TRUE(saved.ok()) << saved.error().Message();
    EXPECT_TRUE(ValueOf(*saved, "__Secure-1PSID") ==
                ValueOf(reports[i].CookieList, "__Secure-1PSID"));
    rotated.push_back(ValueOf(*saved, "__Secure-1PSIDTS"));
  }
  std::sort(rotated.begin(), rotated.end());
  EXPECT_TRUE(std::adjacent_find(rotated.begin(), rotated.end()) == rotated.end())
      << "two sessions were saved with the same rotation";
  EXPECT_TRUE(std::find(rotated.begin(), rotated.end(), "") == rotated.end());
}

// Two hundred sessions, eight at a time: the browser holds a bounded number
// of processes and of memory, the same late in the run as early, and every
// session is signed in. A page's renderer left behind by each check would
// make both grow with the count.
TEST_F(OnlineCheckTest, TwoHundredSessionsKeepTheBrowserBounded) {
  std::vector<SessionReport> reports;
  for (int i = 1; i <= 200; ++i) reports.push_back(Saved(fmt::format("good-{}", i)));
  BrowserSampler sampler(BrowserMark());
  auto start = std::chrono::steady_clock::now();
  auto got = Check(reports, {.Jobs = 8, .Refresh = true});
  auto took = std::chrono::steady_clock::now() - start;
  sampler.Stop();
  ASSERT_EQ(got.size(), reports.size());
  int signedIn = 0;
  for (const OnlineOutcome& o : got) signedIn += o.Verdict == OnlineVerdict::SignedIn;
  EXPECT_EQ(signedIn, 200);
  std::printf(
      "200 sessions at --jobs 8: %.1f s; browser peak %d processes, %ld MiB (first half "
      "%d, %ld MiB)\n",
      std::chrono::duration<double>(took).count(), sampler.second.count,
      sampler.second.pssKiB / 1024, sampler.first.count, sampler.first.pssKiB / 1024);
  EXPECT_LE(sampler.second.count, 60);
  EXPECT_LE(sampler.second.pssKiB, 1024L * 1024);
  EXPECT_LE(sampler.second.count, sampler.first.count + 8) << "the browser grew with the count";
}

// Live sessions behind hanging ones, checked more than a minute and a half
// after the first check finished: the browser is still there for them, and
// every one is signed in. A target left behind by a disposed context made
// the browser abort about a minute after the first check, and every session
// after that came back unknown.
TEST_F(OnlineCheckTest, LiveSessionsBehindHangingOnesAreSignedInMinutesLater) {
  std::vector<SessionReport> reports;
  for (int i = 1; i <= 2; ++i) reports.push_back(Saved(fmt::format("good-{}", i)));
  for (int i = 1; i <= 6; ++i) reports.push_back(Saved(fmt::format("hang-{}", i)));
  for (int i = 3; i <= 6; ++i) reports.push_back(Saved(fmt::format("good-{}", i)));
  auto start = std::chrono::steady_clock::now();
  auto got = Check(reports, {.Jobs = 2, .Refresh = false});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90s);
  ASSERT_EQ(got.size(), reports.size());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(reports[i].Name);
    bool hangs = reports[i].Name.starts_with("session-hang-");
    EXPECT_EQ(OnlineVerdictName(got[i].Verdict),
              OnlineVerdictName(hangs ? OnlineVerdict::Unknown : OnlineVerdict::SignedIn))
        << got[i].Reason;
    if (hangs) {
      EXPECT_EQ(got[i].Reason, "the app did not load within 30 seconds");
    }
  }
}

// Without a browser nothing can be checked: an error, unless no report has
// cookies to check, which needs no browser at all.
TEST_F(OnlineCheckTest, NoBrowserFailsOnlyWhenThereIsSomethingToCheck) {
  env["CHROME_PATH"] = pool.path("no-browser");
  SessionReport none;
  none.Name = "session-none";
  none.State = SavedState::NoCookies;
  auto unchecked = CheckOnline({none, none}, {}, testsupport::LaunchOptionsWith(env));
  ASSERT_TRUE(unchecked.ok()) << unchecked.error().Message();
  ASSERT_EQ(unchecked->size(), 2u);
  EXPECT_FALSE((*unchecked)[0].Checked);

  auto failed = CheckOnline({none, Saved("good-1")}, {}, testsupport::LaunchOptionsWith(env));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message().rfind("failed to check online: failed to launch browser: ", 0),
            0u)
      << failed.error().Message();
}

}  // namespace
}  // namespace geminiweb
