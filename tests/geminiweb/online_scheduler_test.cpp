// The online check's scheduler over a scripted browser (support's
// MemoryWire): the test stands in for Chromium, answers each call by the
// session whose cookies the page was given, and keeps count of what a real
// browser shows only by chance: how many pages load at once, how many
// contexts live, whether every page is closed before its context goes, and
// which calls are refused or never answered. The cookie files are real.
// That Chromium does what this script does is shown in online_check_test.cpp.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "cdp/router/connection.h"
#include "geminiweb/online_check.h"
#include "geminiweb/store/cookie_file.h"
#include "support/memory_transport.h"
#include "support/scratch.h"
#include "sys/clock.h"
#include "sys/fs.h"

namespace geminiweb {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

// The kind of a session is its __Secure-1PSID's value up to the first '-':
//   good       signed in; its page rotates __Secure-1PSIDTS and adds NID
//   same       signed in; its page's cookies are the file's own
//   other      signed in as another account
//   lost       signed in, but its jar lost the sign-in by the time it is read
//   out        sent to Google's sign-in page
//   limited    the app answers HTTP 429
//   hang       the navigation is never answered
//   silent     the cookies are never answered
//   nosignin   the sign-in cookie is refused; badextra: another cookie is
// A session without that cookie gets a visitor's page. The rot* kinds are
// signed in like `same`; when the check asks Google to rotate their cookies
// on a second page, that page answers:
//   rotok       HTTP 200, and the context's __Secure-1PSIDTS is rotated
//   rotrefused  HTTP 403
//   rotunreached  no answer from Google (status 0)
//   rothang     never
//   rotnofilter / rotnonav / rotnofetch  Fetch.enable / Page.navigate /
//               the fetch's Runtime.evaluate refused
std::string KindOf(const std::string& psid) {
  return psid.substr(0, psid.find('-'));
}

class ScriptedBrowser {
 public:
  ScriptedBrowser() : conn_(cdp::ConnectOver(wire_.Transport())), thread_([this] { Run(); }) {}
  ~ScriptedBrowser() {
    stop_ = true;
    thread_.join();
  }
  ScriptedBrowser(const ScriptedBrowser&) = delete;
  ScriptedBrowser& operator=(const ScriptedBrowser&) = delete;

  const std::shared_ptr<cdp::Connection>& conn() const { return conn_; }

  // Refuse every context, or every page.
  std::atomic<bool> refuseContexts{false}, refusePages{false};
  // How long a page takes from its navigation's answer to its load.
  std::chrono::milliseconds loadTime{5ms};

  struct Counts {
    int maxLoading = 0, maxContexts = 0, contextsLeft = 0, clears = 0;
    int disposedWithPage = 0;  // contexts disposed while a page of theirs was open
    int rotationPages = 0;     // second pages opened in a context
    std::map<std::string, Clock::time_point> navigated;  // by psid
  };
  Counts counts() {
    std::lock_guard lock(mu_);
    Counts c = counts_;
    c.contextsLeft = static_cast<int>(contexts_.size());
    return c;
  }

 private:
  struct Target {
    std::string context, session, psid, loader;
    std::vector<json::object> cookies;
    bool rotation = false;  // a second page in its context, its session's
  };

  void Run() {
    while (!stop_) {
      if (auto sent = wire_.NextSent(2ms)) Answer(json::parse(*sent).as_object());
      DeliverDue();
    }
  }

  void Reply(const json::object& msg, const std::string& members) {
    wire_.Deliver(R"({"id":)" + json::serialize(msg.at("id")) + "," + members + "}");
  }
  void Result(const json::object& msg, const json::value& result) {
    Reply(msg, R"("result":)" + json::serialize(result));
  }
  void Refuse(const json::object& msg) {
    Reply(msg, R"("error":{"code":-32000,"message":"refused by the script"})");
  }
  void Later(std::chrono::milliseconds after, std::string event) {
    due_.push_back({Clock::now() + after, std::move(event)});
  }
  void DeliverDue() {
    auto now = Clock::now();
    std::vector<std::string> ready;
    std::erase_if(due_, [&](const Due& d) {
      if (d.at > now) return false;
      ready.push_back(d.event);
      return true;
    });
    for (const std::string& e : ready) {
      json::object ev = json::parse(e).as_object();
      if (ev.at("method") == "Page.lifecycleEvent" && ev.at("params").at("name") == "load") {
        std::lock_guard lock(mu_);
        --loading_;
      }
      wire_.Deliver(e);
    }
  }

  Target* BySession(const json::object& msg) {
    const json::value* s = msg.if_contains("sessionId");
    if (!s) return nullptr;
    for (auto& [id, t] : targets_) {
      if (t.session == s->as_string()) return &t;
    }
    return nullptr;
  }
  std::string TargetIdOf(const Target* t) {
    for (auto& [id, other] : targets_) {
      if (&other == t) return id;
    }
    return "";
  }

  void Answer(const json::object& msg) {
    const std::string method(msg.at("method").as_string());
    const json::object params =
        msg.contains("params") ? msg.at("params").as_object() : json::object();
    Target* t = BySession(msg);
    std::string kind = t ? KindOf(t->psid) : "";
    if (method == "Target.createBrowserContext") {
      if (refuseContexts) return Refuse(msg);
      std::string id = fmt::format("C{}", ++made_);
      {
        std::lock_guard lock(mu_);
        contexts_.insert(id);
        counts_.maxContexts = std::max(counts_.maxContexts, static_cast<int>(contexts_.size()));
      }
      return Result(msg, {{"browserContextId", id}});
    }
    if (method == "Target.disposeBrowserContext") {
      std::string id(params.at("browserContextId").as_string());
      std::lock_guard lock(mu_);
      for (auto& [tid, target] : targets_) counts_.disposedWithPage += target.context == id;
      contexts_.erase(id);
      return Result(msg, json::object());
    }
    if (method == "Target.createTarget") {
      if (refusePages) return Refuse(msg);
      std::string id = fmt::format("T{}", ++made_);
      Target made;
      made.context = std::string(params.at("browserContextId").as_string());
      for (auto& [other, first] : targets_) {
        if (first.context != made.context) continue;
        made.rotation = true;
        made.psid = first.psid;
        std::lock_guard lock(mu_);
        ++counts_.rotationPages;
        break;
      }
      targets_[id] = std::move(made);
      return Result(msg, {{"targetId", id}});
    }
    if (method == "Target.attachToTarget") {
      std::string id(params.at("targetId").as_string());
      targets_[id].session = "S" + id;
      return Result(msg, {{"sessionId", "S" + id}});
    }
    if (method == "Target.closeTarget") {
      std::string id(params.at("targetId").as_string());
      auto it = targets_.find(id);
      if (it == targets_.end()) {
        return Reply(msg, R"("error":{"code":-32602,"message":"No target with given id found"})");
      }
      std::string session = it->second.session;
      targets_.erase(it);
      Result(msg, {{"success", true}});
      return wire_.Deliver(
          json::serialize(json::object{{"method", "Target.detachedFromTarget"},
                                       {"params", {{"sessionId", session}, {"targetId", id}}}}));
    }
    if (method == "Target.getTargetInfo") {
      std::string id(params.at("targetId").as_string());
      auto it = targets_.find(id);
      std::string url = it != targets_.end() && KindOf(it->second.psid) == "out"
                            ? "https://accounts.google.com/ServiceLogin?continue=x"
                            : "https://gemini.google.com/app";
      return Result(msg, {{"targetInfo", {{"targetId", id}, {"url", url}}}});
    }
    if (!t) return Result(msg, json::object());
    const std::string targetId = TargetIdOf(t);
    if (method == "Network.setCookies") {
      const json::array& list = params.at("cookies").as_array();
      if (t->psid.empty()) {
        for (const json::value& c : list) {
          if (c.at("name") == "__Secure-1PSID") t->psid = std::string(c.at("value").as_string());
        }
        kind = KindOf(t->psid);
      }
      if (kind == "silent") return;
      bool refused = std::any_of(list.begin(), list.end(), [&](const json::value& c) {
        return (kind == "nosignin" && c.at("name") == "__Secure-1PSID") ||
               (kind == "badextra" && c.at("name") == "extra");
      });
      if (refused) return Refuse(msg);
      for (const json::value& c : list) t->cookies.push_back(c.as_object());
      return Result(msg, json::object());
    }
    if (method == "Network.clearBrowserCookies") {
      std::lock_guard lock(mu_);
      ++counts_.clears;
      return Result(msg, json::object());
    }
    if (t->rotation && ((method == "Fetch.enable" && kind == "rotnofilter") ||
                        (method == "Page.navigate" && kind == "rotnonav"))) {
      return Refuse(msg);
    }
    if (method == "Page.navigate") {
      if (!t->rotation) {
        std::lock_guard lock(mu_);
        counts_.navigated[t->psid] = Clock::now();
      }
      if (kind == "hang") return;
      t->loader = fmt::format("L{}", ++made_);
      {
        std::lock_guard lock(mu_);
        ++loading_;
        counts_.maxLoading = std::max(counts_.maxLoading, loading_);
      }
      Result(msg, {{"frameId", targetId}, {"loaderId", t->loader}});
      int status = kind == "limited" ? 429 : 200;
      wire_.Deliver(json::serialize(json::object{
          {"method", "Network.responseReceived"},
          {"sessionId", t->session},
          {"params",
           {{"type", "Document"}, {"frameId", targetId}, {"response", {{"status", status}}}}}}));
      auto lifecycle = [&](const char* name) {
        return json::serialize(json::object{
            {"method", "Page.lifecycleEvent"},
            {"sessionId", t->session},
            {"params", {{"frameId", targetId}, {"loaderId", t->loader}, {"name", name}}}});
      };
      wire_.Deliver(lifecycle("commit"));
      return Later(loadTime, lifecycle("load"));
    }
    if (method == "Page.createIsolatedWorld") return Result(msg, {{"executionContextId", 1}});
    if (method == "Runtime.evaluate" && t->rotation) {
      if (kind == "rothang") return;
      if (kind == "rotnofetch") return Refuse(msg);
      if (kind == "rotok") rotated_.insert(t->context);
      const int status = kind == "rotok" ? 200 : kind == "rotrefused" ? 403 : 0;
      return Result(msg, {{"result", {{"type", "number"}, {"value", status}}}});
    }
    if (method == "Runtime.evaluate") return Result(msg, {{"result", {{"objectId", "doc"}}}});
    if (method == "Runtime.callFunctionOn") {
      json::array scripts, links;
      if (t->psid.empty()) {
        links.push_back("https://accounts.google.com/ServiceLogin");
      } else {
        scripts.push_back("window.WIZ_global_data = {\"SNlM0e\":\"AKlEn5tok\"};");
      }
      return Result(msg, {{"result", {{"value", json::array{scripts, links}}}}});
    }
    if (method == "Network.getCookies") return Result(msg, {{"cookies", PageCookies(*t, kind)}});
    return Result(msg, json::object());
  }

  // What the page's jar holds once the app has loaded.
  json::array PageCookies(const Target& t, const std::string& kind) {
    json::array out;
    for (json::object c : t.cookies) {
      if (c.at("domain") != ".google.com" && c.at("domain") != "gemini.google.com") continue;
      c.erase("expires");
      if ((kind == "good" || rotated_.count(t.context)) && c.at("name") == "__Secure-1PSIDTS") {
        c["value"] = "rotated-" + t.psid;
      }
      if (kind == "other" && c.at("name") == "__Secure-1PSID") c["value"] = "good-someone-else";
      if (kind == "lost" && c.at("name") == "__Secure-1PSID") continue;
      out.push_back(std::move(c));
    }
    if (kind == "good") {
      out.push_back({{"name", "NID"}, {"value", "new"}, {"domain", ".google.com"}, {"path", "/"}});
    }
    return out;
  }

  struct Due {
    Clock::time_point at;
    std::string event;
  };

  cdptest::MemoryWire wire_;
  std::shared_ptr<cdp::Connection> conn_;
  // The script's own state, on its thread only.
  std::map<std::string, Target> targets_;
  std::vector<Due> due_;
  std::set<std::string> rotated_;  // contexts whose rotation Google answered
  int made_ = 0;
  // Shared with the test.
  std::mutex mu_;
  std::set<std::string> contexts_;
  int loading_ = 0;
  Counts counts_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The cookies a login would have saved for `psid`: the sign-in, a PSIDTS, a
// cookie of another host with an expiry, and one the script may refuse.
std::vector<Cookie> SessionCookies(const std::string& psid) {
  return {
      {"__Secure-1PSID", psid, ".google.com", "/", 0, true, true},
      {"__Secure-1PSIDTS", "sidts-" + psid, ".google.com", "/", 0, true, true},
      {"LSID", "accounts-" + psid, "accounts.google.com", "/", 2'000'000'000, true, true},
      {"extra", "1", "gemini.google.com", "/", 0, false, true},
  };
}

const Cookie* Find(const std::vector<Cookie>& cookies, const std::string& name) {
  for (const Cookie& c : cookies) {
    if (c.Name == name) return &c;
  }
  return nullptr;
}

struct Expected {
  OnlineVerdict verdict;
  std::string reason;
  bool refreshed = false;
  std::string note{};
};

Expected ExpectedFor(const std::string& kind) {
  if (kind == "good") return {OnlineVerdict::SignedIn, "", true};
  if (kind == "same") return {OnlineVerdict::SignedIn, ""};
  if (kind == "other") {
    return {OnlineVerdict::SignedIn, "", false,
            "not refreshed: the page's sign-in is not the file's"};
  }
  if (kind == "lost") {
    return {OnlineVerdict::SignedIn, "", false,
            "not refreshed: the page's cookies hold no sign-in"};
  }
  if (kind == "out") return {OnlineVerdict::SignedOut, "Google sent the app to its sign-in page"};
  if (kind == "limited") return {OnlineVerdict::Unknown, "the app answered HTTP 429"};
  if (kind == "hang") return {OnlineVerdict::Unknown, "the app did not load within 2 seconds"};
  if (kind == "silent") {
    return {OnlineVerdict::Unknown,
            "could not give the page the session's cookies: Network.setCookies: deadline "
            "exceeded"};
  }
  if (kind == "nosignin") {
    return {OnlineVerdict::Unknown, "the browser refused the sign-in cookie \"__Secure-1PSID\""};
  }
  if (kind == "badextra") {
    return {OnlineVerdict::SignedIn, "", false, "the browser refused 1 of 4 cookies: \"extra\""};
  }
  return {OnlineVerdict::SignedOut, "the app offers to sign in"};  // a visitor
}

class OnlineSchedulerTest : public ::testing::Test {
 protected:
  SessionReport Saved(const std::string& psid) {
    SessionReport r;
    r.Name = "session-" + psid;
    r.State = SavedState::Saved;
    r.CookieFile = pool.path(r.Name) + "/cookies.json";
    r.CookieList = SessionCookies(psid);
    EXPECT_FALSE(SaveCookiesToFile(r.CookieList, r.CookieFile));
    r.CookieText = *sys::ReadFile(r.CookieFile);
    // Saved just now, as it was: no rotation is asked of Google, which this
    // script does not play (online_check_test.cpp has it).
    r.SavedAt = sys::NowMillis();
    return r;
  }

  // A session whose file holds `text` ("null" or "[]"): no cookie at all.
  SessionReport Empty(const std::string& name, const std::string& text) {
    SessionReport r;
    r.Name = name;
    r.State = SavedState::NoSignIn;
    r.CookieFile = pool.path(name) + "/cookies.json";
    EXPECT_FALSE(sys::MakeDirs(pool.path(name), 0700));
    EXPECT_FALSE(sys::ReplaceFile(r.CookieFile, text, 0600));
    r.CookieText = text;
    return r;
  }

  static OnlineOptions Options(int jobs) {
    OnlineOptions o;
    o.Jobs = jobs;
    // Short, but long enough for one scripted browser answering 64
    // sessions on a loaded machine.
    o.StepTimeout = 1500ms;
    o.LoadTimeout = 2s;
    return o;
  }

  // Every outcome is its own session's, and only what should be was written.
  static void ExpectOwnOutcomes(const std::vector<SessionReport>& reports,
                                const std::vector<OnlineOutcome>& got) {
    ASSERT_EQ(got.size(), reports.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
      SCOPED_TRACE(reports[i].Name);
      const Cookie* psid = Find(reports[i].CookieList, "__Secure-1PSID");
      Expected want = ExpectedFor(psid ? KindOf(psid->Value) : "");
      EXPECT_TRUE(got[i].Checked);
      EXPECT_EQ(OnlineVerdictName(got[i].Verdict), OnlineVerdictName(want.verdict));
      EXPECT_EQ(got[i].Reason, want.reason);
      EXPECT_EQ(got[i].Refreshed, want.refreshed);
      EXPECT_EQ(got[i].Note, want.note);
      auto now = sys::ReadFile(reports[i].CookieFile);
      ASSERT_TRUE(now.ok()) << now.error().Message();
      EXPECT_EQ(*now == reports[i].CookieText, !want.refreshed) << "written against the rule";
    }
  }

  testsupport::TempDir pool{"online-scheduler-test-"};
};

// Every kind of session side by side, at 1, 4 and 64 jobs over more
// sessions than jobs: each outcome lands in its own session's slot, no more
// pages load at once than there are jobs, no more than twice as many
// contexts live, and every context goes, each after its page.
TEST_F(OnlineSchedulerTest, EveryOutcomeInItsOwnSlotAtAnyJobs) {
  const std::vector<std::string> kinds = {"good",    "same",     "other",    "lost",   "out",
                                          "limited", "nosignin", "badextra", "silent", "visitor"};
  std::vector<SessionReport> reports;
  for (int i = 0; i < 70; ++i) {
    // Two calls that are never answered are enough; each costs its deadline.
    const std::string& kind =
        kinds[i % kinds.size()] == "silent" && i > 20 ? "same" : kinds[i % kinds.size()];
    reports.push_back(kind == "visitor" ? Empty(fmt::format("session-visitor-{}", i), "[]")
                                        : Saved(fmt::format("{}-{}", kind, i)));
  }
  for (int jobs : {1, 4, 64}) {
    SCOPED_TRACE(fmt::format("--jobs {}", jobs));
    ScriptedBrowser browser;
    auto got = checkOnlineOver(browser.conn(), reports, Options(jobs));
    ExpectOwnOutcomes(reports, got);
    auto counts = browser.counts();
    EXPECT_LE(counts.maxLoading, jobs);
    if (jobs > 1) {
      EXPECT_GE(counts.maxLoading, 2) << "the sessions never loaded side by side";
    }
    EXPECT_LE(counts.maxContexts, 2 * jobs);
    EXPECT_EQ(counts.contextsLeft, 0) << "contexts left undisposed";
    EXPECT_EQ(counts.disposedWithPage, 0) << "a context disposed under its open page";
    EXPECT_EQ(counts.clears, 0) << "an empty cookie list cleared a fresh context's cookies";
    // Put the files back for the next round.
    for (const SessionReport& r : reports) {
      ASSERT_FALSE(sys::ReplaceFile(r.CookieFile, r.CookieText, 0600));
    }
  }
}

// The refresh merges: the rotated value and the page's new cookie in, the
// other host's cookie and every expiry kept.
TEST_F(OnlineSchedulerTest, TheRefreshMergesThePagesCookiesIntoTheFiles) {
  SessionReport r = Saved("good-1");
  ScriptedBrowser browser;
  auto got = checkOnlineOver(browser.conn(), {r}, Options(1));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Refreshed) << got[0].Note;
  EXPECT_GT(got[0].SavedAt, 0);
  auto saved = LoadCookiesFromFile(r.CookieFile);
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  ASSERT_EQ(saved->size(), 5u);
  EXPECT_TRUE(Find(*saved, "__Secure-1PSIDTS")->Value == "rotated-good-1");
  EXPECT_TRUE(Find(*saved, "__Secure-1PSID")->Value == "good-1");
  const Cookie* other = Find(*saved, "LSID");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->Value == "accounts-good-1");
  EXPECT_EQ(other->Expires, 2'000'000'000);
  ASSERT_TRUE(Find(*saved, "NID"));
  EXPECT_TRUE(Find(*saved, "NID")->Value == "new");
}

// A signed-in session whose load rotated nothing, saved long enough ago, has
// Google asked to rotate its cookies on a second windowless page. Chromium
// keeps a windowless page alive past its disposed context and aborts a
// minute later, so that page is closed before its context goes, however the
// rotation ends. Side by side, as the scheduler runs them.
TEST_F(OnlineSchedulerTest, TheRotationsPageIsClosedBeforeItsContextGoes) {
  const std::string prepare = "not refreshed: could not prepare the rotation: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"rotok", ""},
      {"rotrefused", "not refreshed: Google refused the rotation (HTTP 403)"},
      {"rotunreached", "not refreshed: the rotation did not reach Google"},
      {"rothang", "not refreshed: Google did not answer the rotation in time"},
      {"rotnofilter", prepare + "Fetch.enable: refused by the script (-32000)"},
      {"rotnonav", prepare + "Page.navigate: refused by the script (-32000)"},
      {"rotnofetch",
       "not refreshed: could not ask Google for the rotation: Runtime.evaluate: refused by the "
       "script (-32000)"},
  };
  std::vector<SessionReport> reports;
  for (const auto& [kind, note] : cases) {
    reports.push_back(Saved(kind + "-1"));
    reports.back().SavedAt -= 2 * 60'000;
  }
  ScriptedBrowser browser;
  auto got = checkOnlineOver(browser.conn(), reports, Options(4));
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(OnlineVerdictName(got[i].Verdict), OnlineVerdictName(OnlineVerdict::SignedIn));
    EXPECT_EQ(got[i].Note, cases[i].second);
    EXPECT_EQ(got[i].Refreshed, cases[i].first == "rotok");
  }
  auto saved = LoadCookiesFromFile(reports[0].CookieFile);
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  EXPECT_TRUE(Find(*saved, "__Secure-1PSIDTS")->Value == "rotated-rotok-1");
  auto counts = browser.counts();
  EXPECT_EQ(counts.rotationPages, static_cast<int>(cases.size())) << "a rotation was not asked";
  EXPECT_EQ(counts.contextsLeft, 0) << "contexts left undisposed";
  EXPECT_EQ(counts.disposedWithPage, 0) << "a context disposed under its rotation's open page";
}

// A session with no cookie at all ("null" or "[]") is checked like any
// other, in a fresh context that nothing clears.
TEST_F(OnlineSchedulerTest, ASessionWithoutCookiesIsCheckedAndNothingIsCleared) {
  std::vector<SessionReport> reports = {Empty("a-null", "null"), Empty("b-empty", "[]")};
  ScriptedBrowser browser;
  auto got = checkOnlineOver(browser.conn(), reports, Options(2));
  ExpectOwnOutcomes(reports, got);
  EXPECT_EQ(browser.counts().clears, 0);
}

// A refused context or page is that session's outcome, and leaves nothing
// behind.
TEST_F(OnlineSchedulerTest, ARefusedContextOrPageIsEachSessionsOutcome) {
  std::vector<SessionReport> reports;
  for (int i = 0; i < 6; ++i) reports.push_back(Saved(fmt::format("good-{}", i)));
  for (bool pages : {false, true}) {
    SCOPED_TRACE(pages ? "pages refused" : "contexts refused");
    ScriptedBrowser browser;
    (pages ? browser.refusePages : browser.refuseContexts) = true;
    auto got = checkOnlineOver(browser.conn(), reports, Options(4));
    ASSERT_EQ(got.size(), reports.size());
    for (const OnlineOutcome& o : got) {
      EXPECT_EQ(o.Verdict, OnlineVerdict::Unknown);
      EXPECT_EQ(o.Reason, pages ? "could not open a page: Target.createTarget: refused by the "
                                  "script (-32000)"
                                : "could not open a browser context: Target.createBrowserContext: "
                                  "refused by the script (-32000)");
    }
    EXPECT_EQ(browser.counts().contextsLeft, 0);
  }
}

// A session made ready behind a hanging one goes to the worker that is free:
// every live session loads before the hanging one gives up.
TEST_F(OnlineSchedulerTest, ASessionReadyBehindAHangingOneGoesToTheFreeWorker) {
  std::vector<SessionReport> reports = {Saved("hang-0")};
  for (int i = 1; i <= 8; ++i) reports.push_back(Saved(fmt::format("same-{}", i)));
  ScriptedBrowser browser;
  const auto start = Clock::now();
  auto got = checkOnlineOver(browser.conn(), reports, Options(2));
  ExpectOwnOutcomes(reports, got);
  auto counts = browser.counts();
  for (int i = 1; i <= 8; ++i) {
    std::string psid = fmt::format("same-{}", i);
    ASSERT_TRUE(counts.navigated.count(psid)) << psid;
    EXPECT_LT(counts.navigated[psid] - start, 1800ms) << psid << " waited for the hanging load";
  }
}

// With fewer threads than the jobs want, down to none, every session is
// still checked, and never more at once than there are threads to load.
TEST_F(OnlineSchedulerTest, RunsWithTheThreadsThatCouldBeMade) {
  std::vector<SessionReport> reports;
  for (int i = 0; i < 12; ++i) reports.push_back(Saved(fmt::format("same-{}", i)));
  for (int limit : {0, 3}) {
    SCOPED_TRACE(fmt::format("{} threads", limit));
    auto guard = SetThreadLimitForTesting(limit);
    ScriptedBrowser browser;
    browser.loadTime = 20ms;
    auto got = checkOnlineOver(browser.conn(), reports, Options(8));
    ExpectOwnOutcomes(reports, got);
    EXPECT_LE(browser.counts().maxLoading, limit + 1);
    EXPECT_EQ(browser.counts().contextsLeft, 0);
  }
}

// A stop requested while sessions hang: no more are begun, the ones under
// way and the ones never begun are unknown ("interrupted"), the checked
// ones keep their verdicts, and no context is left.
TEST_F(OnlineSchedulerTest, AStopLeavesTheRestInterrupted) {
  std::vector<SessionReport> reports = {Saved("same-0"), Saved("hang-1"), Saved("same-2"),
                                        Saved("same-3")};
  ScriptedBrowser browser;
  std::stop_source stop;
  OnlineOptions opts = Options(1);
  opts.LoadTimeout = 5s;
  opts.Stop = stop.get_token();
  std::thread stopper([&] {
    const auto until = Clock::now() + 5s;
    while (!browser.counts().navigated.count("hang-1") && Clock::now() < until) {
      std::this_thread::sleep_for(2ms);
    }
    stop.request_stop();
    cdp::Disconnect(*browser.conn());
  });
  const auto start = Clock::now();
  auto got = checkOnlineOver(browser.conn(), reports, opts);
  stopper.join();
  EXPECT_LT(Clock::now() - start, 3s);
  ASSERT_EQ(got.size(), reports.size());
  // Which of the live ones came before the hanging one is the threads'
  // choice; each of them was either checked in full or never loaded.
  auto counts = browser.counts();
  int interrupted = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(reports[i].Name);
    EXPECT_TRUE(got[i].Checked);
    const std::string psid = reports[i].CookieList[0].Value;
    if (psid == "hang-1" || got[i].Verdict != OnlineVerdict::SignedIn) {
      EXPECT_EQ(got[i].Verdict, OnlineVerdict::Unknown);
      EXPECT_EQ(got[i].Reason, "interrupted");
      interrupted += psid != "hang-1";
      if (psid != "hang-1") {
        EXPECT_FALSE(counts.navigated.count(psid)) << "loaded, then dropped";
      }
    }
  }
  EXPECT_GE(interrupted, 1) << "a session was begun after the stop";
}

// A hang-up during a refresh's save waits for it: the file is saved whole,
// no temporary file holding the cookies is left beside it, and then the
// process ends by the signal as it would have. In a child of its own, which
// the signal ends.
TEST_F(OnlineSchedulerTest, AHangUpDuringASaveWaitsForIt) {
  SessionReport r = Saved("good-1");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto fault = sys::SetWriteFaultForTesting([](int) {
      ::raise(SIGHUP);
      return base::Error::Success();
    });
    ScriptedBrowser browser;
    auto got = checkOnlineOver(browser.conn(), {r}, Options(1));
    ::_exit(got.size() == 1 && got[0].Refreshed ? 0 : 1);  // only when nothing was held
  }
  int status = 0;
  const auto until = Clock::now() + 10s;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the child never ended";
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  auto saved = LoadCookiesFromFile(r.CookieFile);
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  EXPECT_TRUE(Find(*saved, "__Secure-1PSIDTS")->Value == "rotated-good-1") << "the save was cut";
  EXPECT_EQ(testsupport::NamesIn(pool.path(r.Name)), std::vector<std::string>{"cookies.json"});
}

}  // namespace
}  // namespace geminiweb
