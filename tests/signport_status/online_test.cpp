// signport-status --online as a user runs it: the built program on a real
// pool, with Chromium pointed at the local server standing in for Google
// (support/google_fake.h). Cookie and marker values are never shown in a
// failure: the checks look for them without printing them.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <utime.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "geminiweb/store/cookie_file.h"
#include "support/child_process.h"
#include "support/google_fake.h"
#include "support/https_server.h"
#include "support/processes.h"
#include "support/scratch.h"
#include "sys/fs.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::ChildSpec;
using testsupport::CookieValue;

// An empty status compares unequal to every number, so a run that gives no exit status fails the
// checks on it.
struct Result {
  std::optional<int> status;
  std::string out, err;
};

class SignportStatusOnlineTest : public ::testing::Test {
 protected:
  // The setup lives here and not in a constructor because ASSERT_TRUE and ASSERT_FALSE return from
  // the function they stand in, which a constructor does not allow.
  void SetUp() override {
    ::umask(022);
    auto s = testsupport::HttpsServer::Start();
    ASSERT_TRUE(s.ok()) << s.error().Message();
    server = std::move(*s);
    testsupport::ServeGoogle(*server);
    // MakeDirs yields something that tests false on success, hence ASSERT_FALSE. Only the home is
    // made here; the pool comes into being as the parent of the first session's folder.
    ASSERT_FALSE(sys::MakeDirs(home, 0755));
    // A signed-in session, one Google signed out, one whose login never
    // finished.
    Session("a-good", "good-1");
    Session("b-expired", "expired-1");
    Session("c-unfinished", "");
  }

  // Writes a session record and, unless `psid` is empty, a cookie file beside it. An empty `psid`
  // leaves the folder without cookies.json, which the report shows as no-cookies.
  void Session(const std::string& name, const std::string& psid) {
    std::string dir = pool + "/" + name;
    ASSERT_FALSE(sys::MakeDirs(dir, 0755));
    ASSERT_FALSE(sys::ReplaceFile(dir + "/session.json",
                                  "{\n  \"name\": \"" + name +
                                      "\",\n  \"cookie_file\": \"x\",\n  \"last_used\": 1,\n"
                                      "  \"active_count\": 0,\n  \"rate_limit_end\": 0\n}",
                                  0644));
    if (psid.empty()) return;
    // The second value is derived from the first, so "good-1" gives "sidts-good-1". That does not
    // start with "sidts-rotated-", which lets a test tell a rotated cookie from the one saved
    // here.
    ASSERT_FALSE(geminiweb::SaveCookiesToFile(
        {{"__Secure-1PSID", psid, ".google.com", "/", 0, true, true},
         {"__Secure-1PSIDTS", "sidts-" + psid, ".google.com", "/", 0, true, true}},
        dir + "/cookies.json"));
  }

  // Gives the file's raw text, so comparing two calls shows any change to its content. The file
  // must exist: call it only for a session made with a non-empty psid.
  std::string Cookies(const std::string& name) {
    return *sys::ReadFile(pool + "/" + name + "/cookies.json");
  }

  Result Run(std::vector<std::string> args) { return Finish(Begin(std::move(args))); }

  std::unique_ptr<Child> Begin(std::vector<std::string> args) {
    ChildSpec spec;
    spec.program = SIGNPORT_STATUS_PATH;
    spec.args = std::move(args);
    spec.env = {{"GEMINI_ACCOUNT_DIR", pool},
                {"HOME", home},
                {"TZ", "UTC"},
                {"CHROME_FLAGS", testsupport::GoogleChromeFlagsFor(*server)}};
    spec.cwd = home;
    auto child = Child::Start(spec);
    EXPECT_TRUE(child.ok()) << child.error().Message();
    if (!child.ok()) return nullptr;
    return std::move(*child);
  }

  Result Finish(const std::unique_ptr<Child>& child) {
    if (!child) return {};
    Result r;
    r.status = child->Wait(90s);
    r.out = child->Output();
    r.err = child->Errors();
    for (const std::string* text : {&r.out, &r.err}) {
      for (const char* secret : {"good-1", "expired-1", "sidts-", "AKlEn5"}) {
        EXPECT_EQ(text->find(secret), std::string::npos) << "the program showed a secret";
      }
    }
    return r;
  }

  std::unique_ptr<testsupport::HttpsServer> server;
  testsupport::TempDir tmp{"status-online-bin-"};
  // Both paths are built from `tmp`, and members are initialised in the order they are declared,
  // so `tmp` has to stay above them.
  const std::string pool = tmp.path("pool");
  const std::string home = tmp.path("home");
};

// The line of `name` in a text report.
std::string LineOf(const std::string& out, const std::string& name) {
  // The trailing space keeps a longer name that starts with `name` from matching. A missing name
  // gives an empty string, which then fails the caller's searches.
  std::size_t at = out.find(name + " ");
  if (at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) - at);
}

TEST_F(SignportStatusOnlineTest, TextReportRefreshesTheSignedInSessionOnly) {
  const std::string expiredBefore = Cookies("b-expired");
  Result r = Run({"--online"});
  // One session is usable and two are not, and that is enough for exit status 3.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err, "");
  std::string good = LineOf(r.out, "a-good"), expired = LineOf(r.out, "b-expired"),
              unfinished = LineOf(r.out, "c-unfinished");
  EXPECT_NE(good.find(" signed-in "), std::string::npos) << good;
  EXPECT_NE(good.find("refreshed"), std::string::npos) << good;
  EXPECT_NE(expired.find(" signed-out "), std::string::npos) << expired;
  EXPECT_NE(expired.find("Google sent the app to its sign-in page"), std::string::npos) << expired;
  EXPECT_NE(unfinished.find(" no-cookies "), std::string::npos) << unfinished;

  auto saved = geminiweb::LoadCookiesFromFile(pool + "/a-good/cookies.json");
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  bool rotated = false;
  for (const auto& c : *saved)
    rotated |= c.Name == "__Secure-1PSIDTS" && c.Value.starts_with("sidts-rotated-");
  // Reading the file back proves that the new value reached the disk, not only that the report
  // said "refreshed".
  EXPECT_TRUE(rotated) << "the rotated cookie was not saved";
  EXPECT_TRUE(Cookies("b-expired") == expiredBefore);

  // One session named, signed in: usable, exit 0.
  r = Run({"--online", "--jobs=1", "a-good"});
  // This run starts from the cookies the first run saved, so it also shows that the rotated set
  // still signs in.
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SignportStatusOnlineTest, JsonWithNoRefreshWritesNothing) {
  const std::string goodBefore = Cookies("a-good");
  Result r = Run({"--online", "--no-refresh", "--json"});
  EXPECT_EQ(r.status, 3) << r.err;
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(r.out, ec);
  ASSERT_FALSE(ec) << r.out;
  ASSERT_TRUE(doc.is_array());
  std::map<std::string, boost::json::object> byName;
  for (const auto& v : doc.as_array()) {
    byName[std::string(v.at("name").as_string())] = v.as_object();
  }
  // Stops here if a session is absent, since operator[] below would insert an empty object and
  // at() would then throw.
  ASSERT_EQ(byName.size(), 3u);
  EXPECT_EQ(byName["a-good"].at("online"), "signed-in");
  EXPECT_EQ(byName["a-good"].at("refreshed"), false);
  EXPECT_EQ(byName["b-expired"].at("online"), "signed-out");
  EXPECT_EQ(byName["b-expired"].at("reason"), "Google sent the app to its sign-in page");
  // Without cookies there is nothing to check online, so the field is null and not a verdict.
  EXPECT_TRUE(byName["c-unfinished"].at("online").is_null());
  EXPECT_TRUE(Cookies("a-good") == goodBefore) << "--no-refresh wrote the file";
}

// The age and saved_at of a refreshed session are the refresh's, not the
// time the file had before. 64 jobs, the most there may be, are taken.
TEST_F(SignportStatusOnlineTest, ARefreshedSessionShowsTheTimeOfItsSave) {
  const std::string file = pool + "/a-good/cookies.json";
  struct utimbuf old {};
  old.actime = old.modtime = 1'000'000'000;  // 2001
  ASSERT_EQ(::utime(file.c_str(), &old), 0);
  Result r = Run({"--online", "--jobs", "64", "--json", "a-good"});
  ASSERT_EQ(r.status, 0) << r.err;
  boost::json::value doc = boost::json::parse(r.out);
  const boost::json::object& good = doc.as_array().at(0).as_object();
  EXPECT_EQ(good.at("refreshed"), true);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const int64_t savedAt = good.at("saved_at").as_int64();
  EXPECT_GT(savedAt, int64_t{1'000'000'000} * 1000);
  EXPECT_LE(std::abs(savedAt - int64_t{st.st_mtime} * 1000), 2000) << "not the file's new time";

  ASSERT_EQ(::utime(file.c_str(), &old), 0);
  r = Run({"--online", "a-good"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(LineOf(r.out, "a-good").find("just now"), std::string::npos) << r.out;
}

// SIGINT or SIGTERM while a session hangs: the report of what was checked,
// the session under way and those never begun unknown ("interrupted"), and
// the exit status of a command the signal ended. A second signal on the
// heels of the first is held: the report still comes out whole.
// Rotations as the tool reports them: one granted and saved, one refused,
// which keeps the verdict and the file. The files were saved minutes ago,
// or the rule would hold both back. --min-usable counts the usable ones.
TEST_F(SignportStatusOnlineTest, RotationsAndTheUsableCount) {
  Session("d-live", "live-1");
  Session("e-refused", "refused-1");
  const std::string refusedBefore = Cookies("e-refused");
  for (const char* name : {"d-live", "e-refused"}) {
    const std::string file = pool + "/" + name + "/cookies.json";
    const ::timeval old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimes(file.c_str(), old), 0);
  }
  Result r = Run({"--online", "--min-usable", "3"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string live = LineOf(r.out, "d-live"), refused = LineOf(r.out, "e-refused");
  EXPECT_NE(live.find(" signed-in "), std::string::npos) << live;
  EXPECT_NE(live.find("refreshed"), std::string::npos) << live;
  EXPECT_EQ(live.find("not refreshed"), std::string::npos) << live;
  EXPECT_NE(refused.find(" signed-in "), std::string::npos) << refused;
  EXPECT_NE(refused.find("not refreshed: Google refused the rotation (HTTP 401)"),
            std::string::npos)
      << refused;
  EXPECT_TRUE(Cookies("e-refused") == refusedBefore);

  r = Run({"--online", "--no-refresh", "--min-usable=4", "a-good", "d-live", "e-refused"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
}

TEST_F(SignportStatusOnlineTest, ASignalPrintsTheReportSoFar) {
  Session("b-hang", "hang-1");
  Session("b-later", "good-2");
  for (int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo == SIGINT ? "SIGINT" : "SIGTERM");
    const std::size_t before = server->Requests().size();
    auto child = Begin({"--online", "--jobs=1"});
    ASSERT_TRUE(child);
    // The hanging session's load has reached the server: the one before it
    // is checked.
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
          auto requests = server->Requests();
          for (std::size_t i = before; i < requests.size(); ++i) {
            if (CookieValue(requests[i].cookieHeader, "__Secure-1PSID") == "hang-1") return true;
          }
          return false;
        },
        20s));
    auto sent = std::chrono::steady_clock::now();
    child->Signal(signo);
    child->Signal(signo);
    Result r = Finish(child);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
    EXPECT_EQ(r.status, 128 + signo) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(LineOf(r.out, "a-good").find(" signed-in "), std::string::npos) << r.out;
    for (const char* name : {"b-hang", "b-later"}) {
      std::string line = LineOf(r.out, name);
      // A worker that finds b-hang still being made ready takes b-later
      // first, and may have checked it before the signal.
      if (name == std::string("b-later") && line.find(" signed-in ") != std::string::npos) continue;
      EXPECT_NE(line.find(" unknown "), std::string::npos) << r.out;
      EXPECT_NE(line.find("interrupted"), std::string::npos) << line;
    }
    EXPECT_NE(LineOf(r.out, "b-expired").find(" signed-out "), std::string::npos) << r.out;
    EXPECT_NE(LineOf(r.out, "c-unfinished").find(" no-cookies "), std::string::npos) << r.out;
  }
}

}  // namespace
