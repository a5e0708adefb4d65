// The login tool as a user runs it: the built program in a working directory
// of its own (where a case puts a .env), a home directory and a temporary
// directory of the test's own, a real Chromium window on the X display the
// test command provides, the local HTTPS server standing in for
// gemini.google.com, and real signals.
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
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
namespace {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::ChildSpec;
using testsupport::Eventually;
using testsupport::ModeOf;
using testsupport::ProcessesMentioning;

constexpr auto kRunTimeout = 90s;
constexpr auto kWaitTimeout = 60s;

// The cookies the test app sets, and the same as a login saves them: a
// host-only one with the host as its domain, none with its expiry.
const testsupport::Headers kSetCookies = {
    {"Set-Cookie", "SID=sid-0001; Path=/; Secure; HttpOnly"},
    {"Set-Cookie", "__Secure-1PSID=g.a000&x; Domain=google.com; Path=/; Secure; HttpOnly"},
    {"Set-Cookie", "NID=511=abc; Domain=.google.com; Path=/"},
};

const std::vector<std::string> kSavedCookies = {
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
const testsupport::Headers kSignedOutCookies = {
    {"Set-Cookie", "SID=page-only; Path=/; Secure"},
    {"Set-Cookie", "NID=511=abc; Domain=.google.com; Path=/"},
};

const std::vector<std::string> kSignedOutRecords = {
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
const std::string kEarlierSignIn = R"([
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
bool IsSavedCookieFile(const std::string& text, std::vector<std::string> records = kSavedCookies) {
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

std::string ReportLines(const std::string& accountDir, bool visible) {
  return "Session 儲存位置: " + accountDir + "\n瀏覽器可見: " + (visible ? "true" : "false") + "\n";
}

std::string LoginLines(const std::string& name) {
  return "Starting browser for login. Session: " + name +
         "\n"
         "Please log in to your Gemini account in the browser window.\n"
         "Press Ctrl+C when you have completed the login...\n";
}

// What a run whose browser went away before the capture says.
const std::string kBrowserClosedError =
    "Error: failed to get cookies: failed to get cookies: the browser was closed before its "
    "cookies could be read; run again and press Ctrl+C while the browser window is still open\n";

std::string SavedLine(const std::string& name) {
  return "Session saved successfully: " + name + "\n";
}

std::string NotSignedInWarning(const std::string& name) {
  return "Warning: session " + name +
         " is saved, but it is not signed in to Google; the relay cannot use it until you run "
         "signport again and finish the sign-in in the window\n";
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Read(const std::string& path) {
  auto text = sys::ReadFile(path);
  return text ? *text : "<unreadable: " + text.error().Message() + ">";
}

// A signal mask of the process's status ("SigCgt:", "ShdPnd:", ...).
unsigned long long StatusMask(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()), nullptr, 16);
  }
  return 0;
}

bool HasSignal(unsigned long long mask, int signo) {
  return mask & (1ull << (signo - 1));
}

// True once the process catches both SIGINT and SIGTERM, which is when the
// login begins to wait for them.
bool CatchesStopSignals(pid_t pid) {
  unsigned long long caught = StatusMask(pid, "SigCgt:");
  return HasSignal(caught, SIGINT) && HasSignal(caught, SIGTERM);
}

// The session record, when there is one, is whole: a crash never leaves half
// a file, nor one of the temporary files a save writes first.
void ExpectOnlyWholeFiles(const std::string& sessionDir) {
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
    RequireDisplay();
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

  // The login shows a window: on DISPLAY, else on an Xvfb of the test's own.
  static void RequireDisplay() {
    base::Error failed = testsupport::EnsureDisplay();
    ASSERT_FALSE(failed) << failed.Message();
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
    if (!Eventually([&] { return CatchesStopSignals(c.Pid()) || !c.Running(); }, kWaitTimeout) ||
        !c.Running()) {
      ADD_FAILURE() << "the login never began to wait\n" << c.Output() << c.Errors();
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
    std::smatch m;
    ASSERT_TRUE(std::regex_match(record, m,
                                 std::regex("\\{\n"
                                            "  \"name\": \"" +
                                            name +
                                            "\",\n"
                                            "  \"cookie_file\": \"" +
                                            dir +
                                            "/cookies.json\",\n"
                                            "  \"last_used\": ([0-9]+),\n"
                                            "  \"active_count\": 0,\n"
                                            "  \"rate_limit_end\": 0\n"
                                            "\\}")))
        << record;
    int64_t lastUsed = std::stoll(m[1]);
    EXPECT_GE(lastUsed, startedMs);
    EXPECT_LE(lastUsed, sys::NowMillis());
  }

  testsupport::TempDir homeDir_{"signport-test-"};
  // The browser's profile goes under a directory of the test's own, so
  // that what it leaves behind can be seen; one the launcher keeps it in,
  // whatever the length of TMPDIR.
  testsupport::BrowserTmpDir tmpDir_{"sp-"};
  const std::string home_ = homeDir_.path(), tmp_ = tmpDir_.path();
  const std::string work_ = home_ + "/work";
  std::unique_ptr<testsupport::HttpsServer> server_;
};

class SignportSignalTest : public SignportTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignportSignalTest, TheSignalSavesTheSignIn) {
  RequireDisplay();
  int64_t started = sys::NowMillis();
  RunResult run = Login(Spec({"my-session"}), GetParam());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            ReportLines(Pool(), false) + LoginLines("my-session") + SavedLine("my-session"));
  EXPECT_EQ(run.err, "");
  ExpectSavedSession("my-session", started);
  ExpectNoBrowserLeft();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignportSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

// Whether the capture holds a Google sign-in decides what becomes of the
// session's cookie file: cookies without one never replace a file with one.
struct SignInCase {
  const char* label;
  bool pageSignedIn;
  std::optional<std::string> earlier;  // the session's cookie file before the run
  enum { Saved, SavedWithWarning, Refused } ends;
};

void PrintTo(const SignInCase& tc, std::ostream* os) {
  *os << tc.label;
}

class SignportSignInTest : public SignportTest, public ::testing::WithParamInterface<SignInCase> {};

TEST_P(SignportSignInTest, ASignInIsNeverTradedForAUselessCapture) {
  RequireDisplay();
  const SignInCase& tc = GetParam();
  const std::string name = "work";
  if (!tc.pageSignedIn) {
    server_->Route("/app", [](const testsupport::Request&) {
      return testsupport::Response{.headers = kSignedOutCookies,
                                   .body = "<!DOCTYPE html><title>Sign in</title>"};
    });
  }
  if (tc.earlier) WriteEarlierCookies(name, *tc.earlier);
  const std::string file = SessionDir(name) + "/cookies.json";

  RunResult run = Login(Spec({name}));
  const std::string lines = ReportLines(Pool(), false) + LoginLines(name);
  switch (tc.ends) {
    case SignInCase::Saved:
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, lines + SavedLine(name));
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(IsSavedCookieFile(Read(file))) << Read(file);
      break;
    case SignInCase::SavedWithWarning:
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, lines + SavedLine(name));
      EXPECT_EQ(run.err, NotSignedInWarning(name));
      EXPECT_TRUE(IsSavedCookieFile(Read(file), kSignedOutRecords)) << Read(file);
      EXPECT_EQ(ModeOf(file), 0600u);
      break;
    case SignInCase::Refused:
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, lines) << "no success line";
      EXPECT_EQ(run.err,
                "Error: failed to save cookies: the page is not signed in to Google; the earlier "
                "sign-in of session work is kept\n");
      EXPECT_EQ(Read(file), *tc.earlier) << "the earlier sign-in, byte for byte";
      ExpectOnlyWholeFiles(SessionDir(name));
      break;
  }
  ExpectNoBrowserLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Captures, SignportSignInTest,
    ::testing::Values(SignInCase{"ASignInReplacesASignIn", true, kEarlierSignIn, SignInCase::Saved},
                      SignInCase{"NoSignInOverASignInIsRefused", false, kEarlierSignIn,
                                 SignInCase::Refused},
                      SignInCase{"NoSignInForANewSessionSavesAndWarns", false, std::nullopt,
                                 SignInCase::SavedWithWarning},
                      // An earlier file that is no cookie list holds no sign-in to keep.
                      SignInCase{"NoSignInOverABrokenFileSavesAndWarns", false,
                                 kEarlierSignIn.substr(0, 40), SignInCase::SavedWithWarning}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SignportTest, FurtherSignalsDuringTheSaveChangeNothing) {
  RequireDisplay();
  int64_t started = sys::NowMillis();
  auto child = Child::Start(Spec({"burst"}));
  ASSERT_TRUE(child) << child.error().Message();
  Child& c = **child;
  ASSERT_TRUE(Eventually([&] { return CatchesStopSignals(c.Pid()); }, kWaitTimeout))
      << c.Output() << c.Errors();
  for (int i = 0; i < 50; ++i) c.Signal(i % 2 ? SIGTERM : SIGINT);
  RunResult run = Finish(c);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, ReportLines(Pool(), false) + LoginLines("burst") + SavedLine("burst"));
  EXPECT_EQ(run.err, "");
  ExpectSavedSession("burst", started);
}

// While the page is still loading, Ctrl+C ends the process at once, and the
// launch guard ends the browser.
TEST_F(SignportTest, ASignalBeforeTheWaitEndsTheProcessAndTheBrowser) {
  RequireDisplay();
  server_->Route("/app", [](const testsupport::Request&) {
    return testsupport::Response{.hold = true};  // the page never loads
  });
  auto child = Child::Start(Spec({"early"}));
  ASSERT_TRUE(child) << child.error().Message();
  Child& c = **child;
  ASSERT_TRUE(Eventually([&] { return !BrowserProcesses().empty(); }, kWaitTimeout))
      << c.Output() << c.Errors();
  EXPECT_FALSE(CatchesStopSignals(c.Pid()));
  c.Signal(SIGINT);
  RunResult run = Finish(c);
  EXPECT_EQ(run.signal, SIGINT) << "status " << run.status.value_or(-1);
  EXPECT_EQ(run.out, ReportLines(Pool(), false) + LoginLines("early"));
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(Exists(SessionDir("early") + "/session.json"));
  EXPECT_FALSE(Exists(SessionDir("early") + "/cookies.json"));
  ExpectNoBrowserLeft();
}

// A browser that stops answering cannot hold the user once Ctrl+C no longer
// ends the process: the capture gives up, and the launch guard ends the
// browser.
TEST_F(SignportTest, ABrowserThatStopsAnsweringCannotHoldTheLoginForever) {
  RequireDisplay();
  RunResult run = Login(Spec({"frozen"}), SIGINT, [&](Child&) {
    for (pid_t pid : BrowserProcesses()) ::kill(pid, SIGSTOP);
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, ReportLines(Pool(), false) + LoginLines("frozen"));
  EXPECT_THAT(run.err, ::testing::MatchesRegex("Error: failed to get cookies: failed to get "
                                               "cookies: [^\n]*deadline exceeded\n"));
  EXPECT_FALSE(Exists(SessionDir("frozen") + "/cookies.json"));
  ExpectNoBrowserLeft();
}

// A cookie whose bytes decode to a lone surrogate reaches us with U+FFFD in
// their place; it is saved so, beside the others. It no longer replays byte
// for byte, which is the best a UTF-8 file can do.
TEST_F(SignportTest, ACookieWithALoneSurrogateIsSavedWithTheOthers) {
  RequireDisplay();
  testsupport::Headers headers = kSetCookies;
  headers.push_back({"Set-Cookie", "ODD=a\xED\xA0\x80z; Path=/; Secure"});
  server_->Route("/app", [headers](const testsupport::Request&) {
    return testsupport::Response{.headers = headers, .body = "<title>Gemini</title>"};
  });
  RunResult run = Login(Spec({"odd"}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, ReportLines(Pool(), false) + LoginLines("odd") + SavedLine("odd"));
  EXPECT_EQ(run.err, "");
  std::vector<std::string> records = kSavedCookies;
  const std::string fffd = "\xEF\xBF\xBD";
  records.push_back(R"(  {
    "name": "ODD",
    "value": "a)" + fffd +
                    R"(z",
    "domain": "gemini.google.com",
    "path": "/",
    "expires": 0,
    "httpOnly": false,
    "secure": true
  })");
  std::string saved = Read(SessionDir("odd") + "/cookies.json");
  EXPECT_TRUE(IsSavedCookieFile(saved, records)) << saved;
}

TEST_F(SignportTest, NoBrowserGivesOneErrorLine) {
  RunResult run = Run(Spec({"nb"}, {{"PATH", home_ + "/empty"}, {"CHROME_PATH", std::nullopt}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, ReportLines(Pool(), false) + LoginLines("nb"));
  EXPECT_EQ(run.err,
            "Error: failed to create browser: failed to launch browser: no browser found: none of "
            "chromium, chromium-browser, google-chrome-stable, google-chrome is on PATH and "
            "CHROME_PATH is not set; install Chromium or set CHROME_PATH to the browser's "
            "executable\n");
  EXPECT_TRUE(Exists(SessionDir("nb") + "/session.json"));
}

// Nobody can sign in on a display they cannot see, so the advice is a display
// of one's own or a sign-in made elsewhere, never xvfb-run.
TEST_F(SignportTest, NoDisplayGivesOneErrorLineThatSaysWhatToDo) {
  RunResult run = Run(Spec({"nd"}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, ReportLines(Pool(), false) + LoginLines("nd"));
  EXPECT_THAT(run.err, ::testing::MatchesRegex(
                           "Error: failed to create browser: failed to launch browser: [^\n]* "
                           "exited with status 1 before it reported its DevTools endpoint: "
                           "Missing X server or \\$DISPLAY \\(there is no display for the browser "
                           "window; the sign-in needs a display you can see: run this in a desktop "
                           "session or over ssh -X, or sign in on a desktop and copy the "
                           "session's folder across\\)\n"));
  EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("xvfb")));
  ExpectNoBrowserLeft();
}

// A reader of the output that is gone (`signport x | head -1` once head has
// exited, or a tee ended by the same Ctrl+C) costs the lines, not the
// sign-in: the save still happens, and the status is 0.
TEST_F(SignportTest, AClosedOutputPipeStillSavesTheSignIn) {
  RequireDisplay();
  int64_t started = sys::NowMillis();
  ChildSpec spec = Spec({"piped"});
  spec.outputClosed = true;
  RunResult run = Login(spec);
  EXPECT_EQ(run.signal, std::nullopt) << "ended by signal " << run.signal.value_or(0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ExpectSavedSession("piped", started);
  ExpectNoBrowserLeft();
}

// Escape sequences in the pool's path and the session's name, here ones that
// set the terminal's title, are shown escaped on every line that carries
// them, the warning included; printable text, UTF-8 too, is shown as it is.
TEST_F(SignportTest, EscapeSequencesFromOutsideAreShownNotActedOn) {
  RequireDisplay();
  server_->Route("/app", [](const testsupport::Request&) {
    return testsupport::Response{.headers = kSignedOutCookies, .body = "<title>Sign in</title>"};
  });
  const std::string pool = home_ + "/池\x1b]0;pool\x07";
  const std::string name = "會話\x1b]0;name\x07\n";
  const std::string shownPool = home_ + "/池\\x1b]0;pool\\x07";
  const std::string shownName = "會話\\x1b]0;name\\x07\\x0a";
  RunResult run = Login(Spec({name}, {{"GEMINI_ACCOUNT_DIR", pool}}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, ReportLines(shownPool, false) + LoginLines(shownName) + SavedLine(shownName));
  EXPECT_EQ(run.err, NotSignedInWarning(shownName));
  EXPECT_TRUE(Exists(pool + "/" + name + "/cookies.json")) << "the names are used as they are";
  ExpectNoBrowserLeft();
}

TEST_F(SignportTest, EscapeSequencesInAnErrorAreShownNotActedOn) {
  const std::string file = home_ + "/a-file\x1b]0;title\x07";
  ASSERT_FALSE(sys::ReplaceFile(file, "x", 0644));
  RunResult run = Run(Spec({"s"}, {{"GEMINI_ACCOUNT_DIR", file + "/pool"}}));
  const std::string shownFile = home_ + "/a-file\\x1b]0;title\\x07";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, ReportLines(shownFile + "/pool", false));
  EXPECT_EQ(run.err, "Error: failed to init pool: failed to create session dir: mkdir " +
                         shownFile + ": Not a directory\n");
}

// What the command line does, case by case. `name` is the session a case
// logs in to ("" for a generated one); cases that print the help or fail end
// on their own.
struct ArgCase {
  const char* label;
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::string> dotEnv;  // the working directory's .env
  enum { Help, Login, Fails } ends;
  std::string name;
  bool shownVisible = false;
  std::string accountDir = "";  // relative to the home; "" for the default pool
  std::string err = "";
};

void PrintTo(const ArgCase& tc, std::ostream* os) {
  *os << tc.label;
}

class SignportArgsTest : public SignportTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(SignportArgsTest, WalksTheArguments) {
  const ArgCase& tc = GetParam();
  if (tc.ends == ArgCase::Login) RequireDisplay();
  if (tc.dotEnv) {
    ASSERT_FALSE(sys::ReplaceFile(work_ + "/.env", *tc.dotEnv, 0644));
  }
  ChildSpec spec = Spec(tc.args, tc.env);
  std::string accountDir = tc.accountDir.empty() ? Pool() : home_ + "/" + tc.accountDir;

  if (tc.ends == ArgCase::Help) {
    RunResult run = Run(spec);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, testsupport::Golden("help.txt"));
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(Exists(home_ + "/.relaymoor")) << "no settings read, no pool made";
    return;
  }
  if (tc.ends == ArgCase::Fails) {
    RunResult run = Run(spec);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, ReportLines(accountDir, tc.shownVisible));
    EXPECT_EQ(run.err, tc.err);
    return;
  }

  int64_t startedSec = sys::NowSeconds();
  bool windowed = false;
  RunResult run = Login(spec, SIGINT, [&](Child&) {
    for (pid_t pid : BrowserProcesses()) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
      std::stringstream cmd;
      cmd << in.rdbuf();
      // The browser itself, not one of its helpers.
      if (cmd.str().find("--type=") == std::string::npos) {
        windowed = cmd.str().find("--headless") == std::string::npos;
      }
    }
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(windowed) << "the login browser always has a window";
  std::string name = tc.name;
  if (name.empty()) {
    std::smatch m;
    std::string out = run.out;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Session: (session-([0-9]+))\n"))) << out;
    name = m[1];
    EXPECT_GE(std::stoll(m[2]), startedSec);
    EXPECT_LE(std::stoll(m[2]), sys::NowSeconds());
  }
  EXPECT_EQ(run.out, ReportLines(accountDir, tc.shownVisible) + LoginLines(name) + SavedLine(name));
  std::string saved = Read(accountDir + "/" + name + "/cookies.json");
  EXPECT_TRUE(IsSavedCookieFile(saved)) << saved;
  auto sessions = sys::ListDir(accountDir);
  ASSERT_TRUE(sessions) << sessions.error().Message();
  ASSERT_EQ(sessions->size(), 1u) << "only the one session is made";
  EXPECT_EQ((*sessions)[0].name, name);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, SignportArgsTest,
    ::testing::Values(
        ArgCase{"HelpAlone", {"-h"}, {}, std::nullopt, ArgCase::Help, ""},
        ArgCase{
            "HelpAfterAName", {"my-session", "--help", "-v"}, {}, std::nullopt, ArgCase::Help, ""},
        ArgCase{"TheLastNameWins", {"a", "b"}, {}, std::nullopt, ArgCase::Login, "b"},
        ArgCase{"AnEmptyArgumentClearsTheName", {"a", ""}, {}, std::nullopt, ArgCase::Login, ""},
        ArgCase{"OptionsWithValuesAreIgnored",
                {"--visible=true", "-vh", "-", "--", "n"},
                {},
                std::nullopt,
                ArgCase::Login,
                "n"},
        ArgCase{"TheSettingShowsTheWindow",
                {"n"},
                {{"GEMINI_BROWSER_VISIBLE", "true"}},
                std::nullopt,
                ArgCase::Login,
                "n",
                true},
        ArgCase{"TheSettingAndTheOption",
                {"-v", "n"},
                {{"GEMINI_BROWSER_VISIBLE", "true"}},
                std::nullopt,
                ArgCase::Login,
                "n",
                true},
        ArgCase{"TheOptionOverTheSetting",
                {"--visible", "n"},
                {{"GEMINI_BROWSER_VISIBLE", "false"}},
                std::nullopt,
                ArgCase::Login,
                "n",
                true},
        ArgCase{"ARelativePoolFromDotEnv",
                {"n"},
                {},
                "GEMINI_ACCOUNT_DIR=my pool\nGEMINI_BROWSER_VISIBLE=1\n",
                ArgCase::Login,
                "n",
                true,
                "work/my pool"},
        ArgCase{"ANameThePoolRefuses",
                {"a/b"},
                {},
                std::nullopt,
                ArgCase::Fails,
                "",
                false,
                "",
                "Error: failed to create session: failed to create session dir: invalid session "
                "name \"a/b\"\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// The whole road: a login saved as session-1 is what the page survey tool
// preloads, and the app receives the cookies the login captured.
TEST_F(SignportTest, TheSavedSessionIsWhatPagesurveyPreloads) {
  RequireDisplay();
  RunResult login = Login(Spec({"session-1"}));
  ASSERT_EQ(login.status, 0) << login.out << login.err;
  std::size_t before = server_->Requests().size();

  ChildSpec survey;
  survey.program = PAGESURVEY_PATH;
  survey.env = {
      {"HOME", home_}, {"TMPDIR", tmp_}, {"CHROME_FLAGS", testsupport::ChromeFlagsFor(*server_)}};
  auto child = Child::Start(survey);
  ASSERT_TRUE(child) << child.error().Message();
  (*child)->Write("\n\n");
  (*child)->CloseInput();
  RunResult run = Finish(**child);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, ::testing::HasSubstr("Loaded existing cookies\n"));
  // The cookie values are the sign-in itself: neither tool ever shows one.
  for (const char* secret : {"sid-0001", "g.a000", "511=abc"}) {
    for (const std::string* text : {&login.out, &login.err, &run.out, &run.err}) {
      EXPECT_EQ(text->find(secret), std::string::npos) << secret << " shown in: " << *text;
    }
  }

  std::vector<std::vector<std::string>> cookiesSent;
  auto requests = server_->Requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    if (requests[i].target != "/app") continue;
    std::vector<std::string> pairs;
    std::stringstream header(requests[i].cookieHeader);
    for (std::string pair; std::getline(header, pair, ';');) {
      pairs.push_back(pair.substr(pair.find_first_not_of(' ')));
    }
    std::sort(pairs.begin(), pairs.end());
    cookiesSent.push_back(pairs);
  }
  EXPECT_EQ(cookiesSent, (std::vector<std::vector<std::string>>{
                             {"NID=511=abc", "SID=sid-0001", "__Secure-1PSID=g.a000&x"}}));
  ExpectNoBrowserLeft();
}

// --- Faults: what a killed run, a lost browser or a full disk leave behind ---

enum class KillPoint { SessionMade, PageLoading, Waiting, Capturing };

void PrintTo(KillPoint p, std::ostream* os) {
  *os << static_cast<int>(p);
}

class SignportKillTest : public SignportTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(SignportKillTest, ASigkillLeavesNoBrowserAndNoPartialFile) {
  RequireDisplay();
  const KillPoint at = GetParam();
  if (at == KillPoint::PageLoading) {
    server_->Route("/app",
                   [](const testsupport::Request&) { return testsupport::Response{.hold = true}; });
  }
  auto child = Child::Start(Spec({"killed"}));
  ASSERT_TRUE(child) << child.error().Message();
  Child& c = **child;
  switch (at) {
    case KillPoint::SessionMade:
      ASSERT_TRUE(
          Eventually([&] { return Exists(SessionDir("killed") + "/session.json"); }, kWaitTimeout));
      break;
    case KillPoint::PageLoading:
      ASSERT_TRUE(Eventually([&] { return AppRequested(); }, kWaitTimeout));
      break;
    case KillPoint::Waiting:
      ASSERT_TRUE(Eventually([&] { return CatchesStopSignals(c.Pid()); }, kWaitTimeout));
      break;
    case KillPoint::Capturing:
      // A browser that does not answer holds the run inside its capture.
      ASSERT_TRUE(Eventually([&] { return CatchesStopSignals(c.Pid()); }, kWaitTimeout));
      for (pid_t pid : BrowserProcesses()) ::kill(pid, SIGSTOP);
      c.Signal(SIGINT);
      std::this_thread::sleep_for(200ms);
      ASSERT_TRUE(c.Running());
      break;
  }
  c.Signal(SIGKILL);
  RunResult run = Finish(c);
  EXPECT_EQ(run.signal, SIGKILL);
  ExpectNoBrowserLeft();
  EXPECT_FALSE(Exists(SessionDir("killed") + "/cookies.json"));
  ExpectOnlyWholeFiles(SessionDir("killed"));
}

INSTANTIATE_TEST_SUITE_P(Stages, SignportKillTest,
                         ::testing::Values(KillPoint::SessionMade, KillPoint::PageLoading,
                                           KillPoint::Waiting, KillPoint::Capturing),
                         [](const auto& info) {
                           switch (info.param) {
                             case KillPoint::SessionMade:
                               return std::string("AsTheSessionIsMade");
                             case KillPoint::PageLoading:
                               return std::string("WhileThePageLoads");
                             case KillPoint::Waiting:
                               return std::string("WhileItWaits");
                             case KillPoint::Capturing:
                               return std::string("DuringTheCapture");
                           }
                           return std::string();
                         });

// `pkill -9 signport` and `pkill -9 -f signport` end what is named so, or
// has it in its command line. Done here to the run's own processes: the
// guard is not among them, so it ends the browser and removes the profile
// as after any other kill of signport.
TEST_F(SignportTest, PkillBySignportsNameSparesTheGuardThatCleansUp) {
  RequireDisplay();
  auto child = Child::Start(Spec({"pkilled"}));
  ASSERT_TRUE(child) << child.error().Message();
  Child& c = **child;
  ASSERT_TRUE(Eventually([&] { return CatchesStopSignals(c.Pid()); }, kWaitTimeout));
  std::vector<pid_t> browser = BrowserProcesses();
  ASSERT_FALSE(browser.empty());
  std::vector<pid_t> run = {c.Pid()};
  for (pid_t p : browser) run.push_back(testsupport::ParentOf(p));
  run.insert(run.end(), browser.begin(), browser.end());
  std::vector<pid_t> matched;
  for (pid_t p : run) {
    if (std::find(matched.begin(), matched.end(), p) != matched.end()) continue;
    if (testsupport::ProcessName(p).find("signport") != std::string::npos ||
        testsupport::CommandLine(p).find("signport") != std::string::npos) {
      matched.push_back(p);
    }
  }
  EXPECT_EQ(matched, std::vector<pid_t>{c.Pid()});
  for (pid_t p : matched) ::kill(p, SIGKILL);
  RunResult r = Finish(c);
  EXPECT_EQ(r.signal, SIGKILL);
  ExpectNoBrowserLeft();
}

// What takes the login's page away while it waits: a crash, the user
// closing the window, or the user closing the login's tab while another tab
// keeps the browser open. The tabs are closed here through the browser's own
// debugging port, as a second client.
enum class PageEnd { BrowserKilled, WindowClosed, LoginTabClosed };

void PrintTo(PageEnd e, std::ostream* os) {
  *os << static_cast<int>(e);
}

class SignportPageEndTest : public SignportTest, public ::testing::WithParamInterface<PageEnd> {
 protected:
  // Closes the page targets whose address starts with `prefix` ("" for all).
  void CloseTabs(cdp::Connection& conn, const std::string& prefix) {
    auto targets = cdp::Call(conn, "", "Target.getTargets", {});
    ASSERT_TRUE(targets) << targets.error().Message();
    int closed = 0;
    for (const auto& t : targets->at("targetInfos").as_array()) {
      if (t.at("type") != "page" || !t.at("url").as_string().starts_with(prefix)) continue;
      auto r = cdp::Call(conn, "", "Target.closeTarget", {{"targetId", t.at("targetId")}},
                         cdp::Clock::now() + 5s);
      if (r) ++closed;
    }
    EXPECT_GT(closed, 0) << "no tab closed";
  }
};

// Once the page is gone nothing can be captured, so the wait ends by itself,
// with no Ctrl+C, on the same plain error; no protocol text reaches the
// user, and the earlier cookie file stays.
TEST_P(SignportPageEndTest, TheWaitEndsByItselfWithTheClearError) {
  RequireDisplay();
  const std::string earlier = WriteEarlierCookies("gone");
  auto child = Child::Start(Spec({"gone"}));
  ASSERT_TRUE(child) << child.error().Message();
  Child& c = **child;
  ASSERT_TRUE(
      Eventually([&] { return CatchesStopSignals(c.Pid()) || !c.Running(); }, kWaitTimeout) &&
      c.Running())
      << "the login never began to wait\n"
      << c.Output() << c.Errors();
  switch (GetParam()) {
    case PageEnd::BrowserKilled:
      for (pid_t pid : BrowserProcesses()) ::kill(pid, SIGKILL);
      break;
    case PageEnd::WindowClosed: {
      auto conn = ConnectToTheBrowser();
      ASSERT_TRUE(conn);
      CloseTabs(*conn, "");
      break;
    }
    case PageEnd::LoginTabClosed: {
      auto conn = ConnectToTheBrowser();
      ASSERT_TRUE(conn);
      auto made = cdp::Call(*conn, "", "Target.createTarget", {{"url", "about:blank"}});
      ASSERT_TRUE(made) << made.error().Message();
      CloseTabs(*conn, std::string(testsupport::kGeminiAppUrl));
      auto left =
          cdp::Call(*conn, "", "Target.getTargetInfo", {{"targetId", made->at("targetId")}});
      EXPECT_TRUE(left || cdp::IsClosed(*conn)) << left.error().Message();
      break;
    }
  }
  RunResult run = Finish(c);  // no signal is ever sent
  EXPECT_EQ(run.status, 1) << "signal " << run.signal.value_or(0);
  EXPECT_EQ(run.out, ReportLines(Pool(), false) + LoginLines("gone"));
  EXPECT_EQ(run.err, kBrowserClosedError);
  EXPECT_EQ(Read(SessionDir("gone") + "/cookies.json"), earlier);
  ExpectNoBrowserLeft();
}

INSTANTIATE_TEST_SUITE_P(Ends, SignportPageEndTest,
                         ::testing::Values(PageEnd::BrowserKilled, PageEnd::WindowClosed,
                                           PageEnd::LoginTabClosed),
                         [](const auto& info) {
                           switch (info.param) {
                             case PageEnd::BrowserKilled:
                               return std::string("TheBrowserKilled");
                             case PageEnd::WindowClosed:
                               return std::string("TheWindowClosed");
                             case PageEnd::LoginTabClosed:
                               return std::string("TheLoginTabClosedBesideAnother");
                           }
                           return std::string();
                         });

struct BlockedCase {
  const char* label;
  int signo;
  bool beforeTheWait;  // else sent once the login waits
};

void PrintTo(const BlockedCase& tc, std::ostream* os) {
  *os << tc.label;
}

class SignportBlockedTest : public SignportTest,
                            public ::testing::WithParamInterface<BlockedCase> {};

// Some supervisors start their children with SIGINT and SIGTERM blocked. The
// login must still stop waiting: on a signal sent during the wait, and on one
// sent before it, which the mask held pending, as soon as the wait begins.
TEST_P(SignportBlockedTest, ABlockedStopSignalStillEndsTheWait) {
  RequireDisplay();
  const BlockedCase& tc = GetParam();
  // The page answers only once the early signal is pending, so that it is
  // sure to come before the wait.
  struct Gate {
    std::promise<void> open;
    ~Gate() {
      try {
        open.set_value();
      } catch (const std::future_error&) {
      }
    }
  } gate;
  std::shared_future<void> opened = gate.open.get_future().share();
  if (tc.beforeTheWait) {
    server_->Route("/app", [opened](const testsupport::Request&) {
      opened.wait_for(kWaitTimeout);
      return testsupport::Response{.headers = kSetCookies,
                                   .body = "<!DOCTYPE html><title>Gemini</title><p>Sign in</p>"};
    });
  }
  ChildSpec spec = Spec({"blocked"});
  spec.blocked = {SIGINT, SIGTERM};
  int64_t started = sys::NowMillis();
  RunResult run;
  if (tc.beforeTheWait) {
    auto child = Child::Start(spec);
    ASSERT_TRUE(child) << child.error().Message();
    Child& c = **child;
    ASSERT_TRUE(Eventually([&] { return AppRequested(); }, kWaitTimeout))
        << c.Output() << c.Errors();
    c.Signal(tc.signo);
    EXPECT_TRUE(Eventually([&] { return HasSignal(StatusMask(c.Pid(), "ShdPnd:"), tc.signo); }))
        << "the signal is not held pending";
    EXPECT_FALSE(CatchesStopSignals(c.Pid()));
    gate.open.set_value();
    run = Finish(c);
  } else {
    run = Login(spec, tc.signo);
  }
  EXPECT_EQ(run.status, 0) << "signal " << run.signal.value_or(0) << "\n" << run.err;
  EXPECT_EQ(run.out, ReportLines(Pool(), false) + LoginLines("blocked") + SavedLine("blocked"));
  EXPECT_EQ(run.err, "");
  ExpectSavedSession("blocked", started);
  ExpectNoBrowserLeft();
}

INSTANTIATE_TEST_SUITE_P(Masks, SignportBlockedTest,
                         ::testing::Values(BlockedCase{"SigintPendingBeforeTheWait", SIGINT, true},
                                           BlockedCase{"SigtermDuringTheWait", SIGTERM, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A disk that will take no more (here the file size limit, with SIGXFSZ
// ignored so that the write fails as on a full disk) fails the save and
// keeps the earlier cookie file whole.
TEST_F(SignportTest, AFullDiskKeepsTheEarlierCookieFileWhole) {
  RequireDisplay();
  const std::string earlier = WriteEarlierCookies("full");
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  ChildSpec spec = Spec({"full"});
  spec.keepDisposition = {SIGXFSZ};
  RunResult run = Login(spec, SIGINT, [&](Child& c) {
    struct rlimit limit {
      100, 100
    };
    ASSERT_EQ(::prlimit(c.Pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
  });
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err,
              ::testing::MatchesRegex("Error: failed to save cookies: [^\n]*" + SessionDir("full") +
                                      "/cookies.json: File too large\n"));
  EXPECT_EQ(Read(SessionDir("full") + "/cookies.json"), earlier);
  ExpectOnlyWholeFiles(SessionDir("full"));
  ExpectNoBrowserLeft();
}

// A cookie file that no save can replace is refused before any browser
// starts: one error line, the save's own, naming the file, and no sign-in
// asked for. The browser here only records that it was started.
TEST_F(SignportTest, ACookieFileThatCannotBeSavedIsRefusedBeforeTheBrowser) {
  const std::string marker = home_ + "/browser-started";
  const std::string browser = home_ + "/browser";
  ASSERT_FALSE(
      sys::ReplaceFile(browser, "#!/bin/sh\necho started >> '" + marker + "'\nexit 1\n", 0755));
  struct Case {
    std::string name, kind;
    std::function<int(const std::string&)> make;
  } cases[] = {
      {"dir", "a directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0755); }},
      {"fifo", "a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }},
      {"null", "a character device",
       [](const std::string& p) { return ::symlink("/dev/null", p.c_str()); }},
  };
  for (const Case& c : cases) {
    const std::string cookieFile = SessionDir(c.name) + "/cookies.json";
    ASSERT_FALSE(sys::MakeDirs(SessionDir(c.name), 0755));
    ASSERT_EQ(c.make(cookieFile), 0) << std::strerror(errno);
    RunResult run = Run(Spec({c.name}, {{"CHROME_PATH", browser}}));
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, ReportLines(Pool(), false)) << c.name;
    EXPECT_EQ(run.err, "Error: failed to save cookies: failed to write cookies: write " +
                           cookieFile + ": not a regular file but " + c.kind + "\n");
    EXPECT_FALSE(Exists(marker)) << c.name << ": the browser was started";
    EXPECT_EQ(testsupport::NamesIn(SessionDir(c.name)),
              (std::vector<std::string>{"cookies.json", "session.json"}));
  }
}

struct PlaceCase {
  const char* label;
  std::string home;        // relative to the test's home directory
  std::string accountDir;  // GEMINI_ACCOUNT_DIR, relative to it too; "" for unset
  std::string err;         // with <root> for the test's home directory
};

void PrintTo(const PlaceCase& tc, std::ostream* os) {
  *os << tc.label;
}

class SignportPlaceTest : public SignportTest, public ::testing::WithParamInterface<PlaceCase> {};

// A pool that cannot be made ends the run before any browser, on one line.
TEST_P(SignportPlaceTest, APoolThatCannotBeMadeGivesOneErrorLine) {
  const PlaceCase& tc = GetParam();
  ASSERT_FALSE(sys::ReplaceFile(home_ + "/a-file", "x", 0644));
  std::map<std::string, std::optional<std::string>> env = {{"HOME", home_ + "/" + tc.home}};
  if (!tc.accountDir.empty()) env["GEMINI_ACCOUNT_DIR"] = home_ + "/" + tc.accountDir;
  RunResult run = Run(Spec({"s"}, env));
  EXPECT_EQ(run.status, 1);
  std::string err = tc.err;
  for (std::size_t at; (at = err.find("<root>")) != std::string::npos;) {
    err.replace(at, 6, home_);
  }
  EXPECT_EQ(run.err, err);
  EXPECT_TRUE(BrowserProcesses().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Places, SignportPlaceTest,
    ::testing::Values(PlaceCase{"AHomeThatIsAFile", "a-file", "",
                                "Error: failed to init pool: failed to create session dir: mkdir "
                                "<root>/a-file: Not a directory\n"},
                      PlaceCase{"APoolUnderAFile", "", "a-file/pool",
                                "Error: failed to init pool: failed to create session dir: mkdir "
                                "<root>/a-file: Not a directory\n"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace signporttest
