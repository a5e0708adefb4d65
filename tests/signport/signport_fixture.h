// What the login tool's tests share: the built program run in a working
// directory of its own (where a case puts a .env), with a home directory and a
// temporary directory of the test's own, the local HTTPS server standing in
// for gemini.google.com, and what its runs print and leave on disk.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cdp/connect.h"
#include "cdp/router/connection.h"
#include "support/browser_tmp.h"
#include "support/child_process.h"
#include "support/display.h"
#include "support/golden.h"
#include "support/https_server.h"
#include "support/processes.h"
#include "support/scratch.h"
#include "sys/clock.h"
#include "sys/fs.h"

namespace signporttest {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::ChildSpec;
using testsupport::Eventually;
using testsupport::ModeOf;
using testsupport::ProcessesMentioning;

// Steps over `prefix` at the start of `text`, if it is there.
inline bool SkipPrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Steps over the decimal digits at the start of `text` into `digits`; there
// must be one at least. (Plain scans in place of std::regex, which these
// tests would otherwise build in every unit that includes this header.)
inline bool SkipDigits(std::string_view& text, std::string& digits) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  digits.assign(text.substr(0, n));
  text.remove_prefix(n);
  return n > 0;
}

inline constexpr auto kRunTimeout = 90s;
inline constexpr auto kWaitTimeout = 60s;

// The cookies the test app sets, and the same as a login saves them: a
// host-only one with the host as its domain, none with its expiry.
inline const testsupport::Headers kSetCookies = {
    {"Set-Cookie", "SID=sid-0001; Path=/; Secure; HttpOnly"},
    {"Set-Cookie", "__Secure-1PSID=g.a000&x; Domain=google.com; Path=/; Secure; HttpOnly"},
    {"Set-Cookie", "NID=511=abc; Domain=.google.com; Path=/"},
};

inline const std::vector<std::string> kSavedCookies = {
    R"(  {
    "name": "SID",
    "value": "sid-0001",
    "domain": "gemini.google.com",
    "path": "/",
    "expires": 0,
    "httpOnly": true,
    "secure": true
  })",
    R"(  {
    "name": "__Secure-1PSID",
    "value": "g.a000\u0026x",
    "domain": ".google.com",
    "path": "/",
    "expires": 0,
    "httpOnly": true,
    "secure": true
  })",
    R"(  {
    "name": "NID",
    "value": "511=abc",
    "domain": ".google.com",
    "path": "/",
    "expires": 0,
    "httpOnly": false,
    "secure": false
  })",
};

// What a sign-in page, or a refusal, leaves: no account cookie of
// google.com. The SID here belongs to gemini.google.com alone.
inline const testsupport::Headers kSignedOutCookies = {
    {"Set-Cookie", "SID=page-only; Path=/; Secure"},
    {"Set-Cookie", "NID=511=abc; Domain=.google.com; Path=/"},
};

inline const std::vector<std::string> kSignedOutRecords = {
    R"(  {
    "name": "SID",
    "value": "page-only",
    "domain": "gemini.google.com",
    "path": "/",
    "expires": 0,
    "httpOnly": false,
    "secure": true
  })",
    kSavedCookies[2],
};

// A cookie file with a sign-in, as an earlier login saved it.
inline const std::string kEarlierSignIn = R"([
  {
    "name": "__Secure-1PSID",
    "value": "earlier",
    "domain": ".google.com",
    "path": "/",
    "expires": 0,
    "httpOnly": true,
    "secure": true
  }
])";

// True when `text` is the cookie file of exactly `records`, byte for byte
// in its layout. The browser hands cookies over in an order of its own, which
// changes from run to run, so any order of the records will do.
inline bool IsSavedCookieFile(const std::string& text,
                              std::vector<std::string> records = kSavedCookies) {
  std::sort(records.begin(), records.end());
  do {
    std::string file = "[\n";
    for (std::size_t i = 0; i < records.size(); ++i) {
      file += (i ? ",\n" : "") + records[i];
    }
    file += "\n]";
    if (text == file) return true;
  } while (std::next_permutation(records.begin(), records.end()));
  return false;
}

inline std::string ReportLines(const std::string& accountDir, bool visible) {
  return "Session 儲存位置: " + accountDir + "\n瀏覽器可見: " + (visible ? "true" : "false") + "\n";
}

inline std::string LoginLines(const std::string& name) {
  return "Starting browser for login. Session: " + name +
         "\n"
         "Please log in to your Gemini account in the browser window.\n"
         "Press Ctrl+C when you have completed the login...\n";
}

// What a run whose browser or login tab went away before the capture says.
inline const std::string kBrowserClosedError =
    "Error: failed to get cookies: failed to get cookies: the browser or its tab was closed before "
    "its cookies could be read; run again and press Ctrl+C while the browser window is still "
    "open\n";

inline std::string SavedLine(const std::string& name) {
  return "Session saved successfully: " + name + "\n";
}

inline std::string NotSignedInWarning(const std::string& name) {
  return "Warning: session " + name +
         " is saved, but it is not signed in to Google; the relay cannot use it until you run "
         "signport again and finish the sign-in in the window\n";
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline std::string Read(const std::string& path) {
  auto text = sys::ReadFile(path);
  return text ? *text : "<unreadable: " + text.error().Message() + ">";
}

// A signal mask of the process's status ("SigCgt:", "ShdPnd:", ...).
inline unsigned long long StatusMask(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()), nullptr, 16);
  }
  return 0;
}

inline bool HasSignal(unsigned long long mask, int signo) {
  return mask & (1ull << (signo - 1));
}

// True once the process catches both SIGINT and SIGTERM, which is when the
// login begins to wait for them.
inline bool CatchesStopSignals(pid_t pid) {
  unsigned long long caught = StatusMask(pid, "SigCgt:");
  return HasSignal(caught, SIGINT) && HasSignal(caught, SIGTERM);
}

// Success once `reached` holds while the run goes on. A run that ended
// first fails at once, not at the bound, and one that never got there fails
// at the bound; both with `what` and what the run printed.
inline ::testing::AssertionResult ReachedWhileRunning(Child& c,
                                                      const std::function<bool()>& reached,
                                                      std::string_view what) {
  if (Eventually([&] { return reached() || !c.Running(); }, kWaitTimeout) && c.Running()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << what << "\n" << c.Output() << c.Errors();
}

// Success once the running login waits for its signal; a login that ended
// or never got there fails with what it printed.
inline ::testing::AssertionResult BeganToWait(Child& c) {
  return ReachedWhileRunning(
      c, [&] { return CatchesStopSignals(c.Pid()); }, "the login never began to wait");
}

// The session record, when there is one, is whole: a crash never leaves half
// a file, nor one of the temporary files a save writes first.
inline void ExpectOnlyWholeFiles(const std::string& sessionDir) {
  auto entries = sys::ListDir(sessionDir);
  if (!entries) return;  // killed before the session's folder was made
  for (const sys::DirEntry& e : *entries) {
    EXPECT_TRUE(e.name == "session.json" || e.name == "cookies.json") << "left behind: " << e.name;
  }
  std::string record = Read(sessionDir + "/session.json");
  if (record.starts_with("<unreadable")) return;
  EXPECT_TRUE(record.starts_with("{\n  \"name\": ") && record.ends_with("\n}")) << record;
}

struct RunResult {
  std::optional<int> status;
  std::optional<int> signal;  // the signal that ended it, if one did
  std::string out, err;
};

class SignportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(sys::MakeDirs(work_, 0755));
    auto started = testsupport::HttpsServer::Start();
    ASSERT_TRUE(started) << started.error().Message();
    server_ = std::move(*started);
    server_->Route("/app", [](const testsupport::Request&) {
      return testsupport::Response{.headers = kSetCookies,
                                   .body = "<!DOCTYPE html><title>Gemini</title><p>Sign in</p>"};
    });
  }

  void TearDown() override {
    if (server_) server_->Stop();
  }

  // The login shows a window: on DISPLAY, else on an Xvfb of the test's own,
  // which the programs' specs hand on from then on.
  void RequireDisplay() {
    auto display = testsupport::EnsureDisplay();
    ASSERT_TRUE(display.ok()) << display.error().Message();
    display_ = *display;
  }

  std::string Pool() const { return home_ + "/.relaymoor/gemini-accounts"; }

  // A cookie file left by an earlier login of session `name`; its text.
  std::string WriteEarlierCookies(
      const std::string& name,
      const std::string& earlier = "[\n  {\n    \"name\": \"OLD\"\n  }\n]") const {
    EXPECT_FALSE(sys::MakeDirs(SessionDir(name), 0755));
    EXPECT_FALSE(sys::ReplaceFile(SessionDir(name) + "/cookies.json", earlier, 0600));
    return earlier;
  }
  std::string SessionDir(const std::string& name) const { return Pool() + "/" + name; }

  // The program, run in work_, with only the settings a case gives.
  ChildSpec Spec(std::vector<std::string> args,
                 std::map<std::string, std::optional<std::string>> env = {}) const {
    ChildSpec spec;
    spec.program = SIGNPORT_PATH;
    spec.args = std::move(args);
    spec.cwd = work_;
    spec.env = {{"HOME", home_},
                {"TMPDIR", tmp_},
                {"CHROME_FLAGS", testsupport::ChromeFlagsFor(*server_)},
                {"GEMINI_ACCOUNT_DIR", std::nullopt},
                {"GEMINI_BROWSER_VISIBLE", std::nullopt},
                {"GEMINI_MAX_SESSIONS", std::nullopt}};
    if (!display_.empty()) spec.env["DISPLAY"] = display_;
    for (auto& [name, value] : env) spec.env[name] = value;
    return spec;
  }

  // True once the browser has asked the test app for its page.
  bool AppRequested() const {
    for (const auto& r : server_->Requests()) {
      if (r.target == "/app") return true;
    }
    return false;
  }

  // Pids of the browser's processes: every one names its profile under tmp_.
  std::vector<pid_t> BrowserProcesses() const { return ProcessesMentioning(tmp_ + "/"); }

  // A DevTools connection of the test's own to the login's browser, as a
  // second client beside signport, through the port the browser wrote into
  // its profile.
  std::shared_ptr<cdp::Connection> ConnectToTheBrowser() const {
    auto entries = sys::ListDir(tmp_);
    if (!entries || entries->size() != 1) {
      ADD_FAILURE() << "no single browser directory in " << tmp_;
      return nullptr;
    }
    std::string profile = tmp_ + "/" + (*entries)[0].name + "/profile";
    std::string active = Read(profile + "/DevToolsActivePort");
    std::size_t nl = active.find('\n');
    if (nl == std::string::npos) {
      ADD_FAILURE() << "DevToolsActivePort: " << active;
      return nullptr;
    }
    std::string path = active.substr(nl + 1);
    if (auto end = path.find('\n'); end != std::string::npos) path.resize(end);
    auto conn = cdp::Connect("ws://127.0.0.1:" + active.substr(0, nl) + path);
    if (!conn) {
      ADD_FAILURE() << conn.error().Message();
      return nullptr;
    }
    return *conn;
  }

  // Nothing of a browser is left: no process and no profile directory.
  void ExpectNoBrowserLeft() const {
    EXPECT_TRUE(Eventually([&] { return BrowserProcesses().empty(); }))
        << "browser processes are left";
    EXPECT_TRUE(Eventually([&] {
      auto entries = sys::ListDir(tmp_);
      return entries && entries->empty();
    })) << "the profile directory is left";
  }

  static RunResult Finish(Child& c) {
    RunResult r;
    r.status = c.Wait(kRunTimeout);
    r.signal = c.TermSignal();
    r.out = c.Output();
    r.err = c.Errors();
    return r;
  }

  // Runs the program to its end without sending it anything.
  static RunResult Run(const ChildSpec& spec) {
    auto child = Child::Start(spec);
    if (!child) {
      ADD_FAILURE() << child.error().Message();
      return {};
    }
    return Finish(**child);
  }

  // Runs a login up to its wait, lets `whileWaiting` look at it, then sends
  // `signo` and runs it to its end.
  static RunResult Login(const ChildSpec& spec, int signo = SIGINT,
                         const std::function<void(Child&)>& whileWaiting = nullptr) {
    auto child = Child::Start(spec);
    if (!child) {
      ADD_FAILURE() << child.error().Message();
      return {};
    }
    Child& c = **child;
    if (auto waiting = BeganToWait(c); !waiting) {
      ADD_FAILURE() << waiting.message();
      // A login stuck before its wait would otherwise sit out the whole run's
      // bound as well.
      c.Signal(SIGKILL);
      return Finish(c);
    }
    if (whileWaiting) whileWaiting(c);
    c.Signal(signo);
    return Finish(c);
  }

  void ExpectSavedSession(const std::string& name, int64_t startedMs) const {
    std::string dir = SessionDir(name);
    EXPECT_EQ(ModeOf(dir), 0755u);
    EXPECT_TRUE(IsSavedCookieFile(Read(dir + "/cookies.json"))) << Read(dir + "/cookies.json");
    EXPECT_EQ(ModeOf(dir + "/cookies.json"), 0600u);
    EXPECT_EQ(ModeOf(dir + "/session.json"), 0644u);
    std::string record = Read(dir + "/session.json");
    std::string_view rest = record;
    std::string digits;
    ASSERT_TRUE(SkipPrefix(rest,
                           "{\n"
                           "  \"name\": \"" +
                               name +
                               "\",\n"
                               "  \"cookie_file\": \"" +
                               dir +
                               "/cookies.json\",\n"
                               "  \"last_used\": ") &&
                SkipDigits(rest, digits) &&
                rest ==
                    ",\n"
                    "  \"active_count\": 0,\n"
                    "  \"rate_limit_end\": 0\n"
                    "}")
        << record;
    int64_t lastUsed = std::stoll(digits);
    EXPECT_GE(lastUsed, startedMs);
    EXPECT_LE(lastUsed, sys::NowMillis());
  }

  testsupport::TempDir homeDir_{"signport-test-"};
  // The browser's profile goes under a directory of the test's own, so
  // that what it leaves behind can be seen; one the launcher keeps it in,
  // whatever the length of TMPDIR.
  testsupport::BrowserTmpDir tmpDir_{"sp-"};
  const std::string home_ = homeDir_.path(), tmp_ = tmpDir_.path();
  std::string display_;  // RequireDisplay's
  const std::string work_ = home_ + "/work";
  std::unique_ptr<testsupport::HttpsServer> server_;
};

}  // namespace signporttest
