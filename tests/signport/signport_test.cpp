// The login tool as a user runs it, up to a real Chromium window on the X
// display the test command provides, and real signals; the fixture is in
// signport_fixture.h, and the runs that never start a browser are in
// signport_cli_test.cpp.
#include "signport/signport_fixture.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

namespace signporttest {
namespace {

// What a signed-out page leaves of Google's account cookies: an SID of the
// domain google.com set empty, beside the page's own cookies.
const testsupport::Headers kClearedSidCookies = {
    {"Set-Cookie", "SID=; Domain=google.com; Path=/; Secure; HttpOnly"},
    {"Set-Cookie", "NID=511=abc; Domain=.google.com; Path=/"},
};

// True while the process's main thread is blocked in a write to `fd`.
bool WritingTo(pid_t pid, int fd) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string call, firstArg;
  in >> call >> firstArg;
  return call == std::to_string(SYS_write) && firstArg == fmt::format("{:#x}", fd);
}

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
  const testsupport::Headers* page;    // the cookies the app sets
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
  if (tc.page != &kSetCookies) {
    server_->Route("/app", [headers = *tc.page](const testsupport::Request&) {
      return testsupport::Response{.headers = headers,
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
    ::testing::Values(SignInCase{"ASignInReplacesASignIn", &kSetCookies, kEarlierSignIn,
                                 SignInCase::Saved},
                      SignInCase{"NoSignInOverASignInIsRefused", &kSignedOutCookies, kEarlierSignIn,
                                 SignInCase::Refused},
                      // An SID set empty, as a site clears a cookie, signs nobody in.
                      SignInCase{"AnEmptySidOverASignInIsRefused", &kClearedSidCookies,
                                 kEarlierSignIn, SignInCase::Refused},
                      SignInCase{"NoSignInForANewSessionSavesAndWarns", &kSignedOutCookies,
                                 std::nullopt, SignInCase::SavedWithWarning},
                      // An earlier file that is no cookie list holds no sign-in to keep.
                      SignInCase{"NoSignInOverABrokenFileSavesAndWarns", &kSignedOutCookies,
                                 kEarlierSignIn.substr(0, 40), SignInCase::SavedWithWarning}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SignportTest, FurtherSignalsDuringTheSaveChangeNothing) {
  RequireDisplay();
  int64_t started = sys::NowMillis();
  auto child = Child::Start(Spec({"burst"}));
  ASSERT_TRUE(child) << child.error().Message();
  Child& c = **child;
  ASSERT_TRUE(BeganToWait(c));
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
  ASSERT_TRUE(ReachedWhileRunning(
      c, [&] { return !BrowserProcesses().empty(); }, "no browser started"));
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

// The browser or its guard killed while the page loads ends the run at once,
// with nothing left and a line in plain words, as the cookie read has it.
TEST_F(SignportTest, ABrowserKilledWhileThePageLoadsIsSaidPlainly) {
  RequireDisplay();
  server_->Route("/app", [](const testsupport::Request&) {
    return testsupport::Response{.hold = true};  // the page never loads
  });
  for (bool guard : {false, true}) {
    SCOPED_TRACE(guard ? "the guard killed" : "the browser killed");
    const std::string name = guard ? "guard-killed" : "browser-killed";
    const std::size_t before = server_->Requests().size();
    auto child = Child::Start(Spec({name}));
    ASSERT_TRUE(child) << child.error().Message();
    Child& c = **child;
    ASSERT_TRUE(ReachedWhileRunning(
        c,
        [&] {
          auto requests = server_->Requests();
          return std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                             [](const auto& r) { return r.target == "/app"; });
        },
        "the app was never asked for"));
    for (pid_t pid : BrowserProcesses()) {
      pid_t parent = testsupport::ParentOf(pid);
      if (!guard) {
        ::kill(pid, SIGKILL);
      } else if (testsupport::ProcessName(parent) == "cdp-guard") {
        ::kill(parent, SIGKILL);
      }
    }
    RunResult run = Finish(c);
    EXPECT_EQ(run.status, 1) << "signal " << run.signal.value_or(0);
    EXPECT_EQ(run.out, ReportLines(Pool(), false) + LoginLines(name));
    EXPECT_EQ(run.err,
              "Error: failed to navigate: the browser or its tab was closed before the Gemini "
              "page loaded; run again and keep the browser window open until you have signed "
              "in\n");
    EXPECT_FALSE(Exists(SessionDir(name) + "/cookies.json"));
    ExpectNoBrowserLeft();
  }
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
  EXPECT_EQ(run.err,
            "Error: failed to get cookies: failed to get cookies: the browser did not answer in "
            "time, so its cookies could not be read; run again and press Ctrl+C while the browser "
            "window still responds\n");
  EXPECT_FALSE(Exists(SessionDir("frozen") + "/cookies.json"));
  ExpectNoBrowserLeft();
}

// An output that nobody reads (a terminal stopped with Ctrl+S, a pipe whose
// reader stopped reading) holds up the success line, but not the window:
// while signport waits to write it, the save is done, the browser gone and
// its profile removed. Signals meanwhile cost nothing, and once the output
// flows again the run ends as usual.
TEST_F(SignportTest, AStuckOutputHoldsUpTheLastLineButNotTheBrowser) {
  RequireDisplay();
  int64_t started = sys::NowMillis();
  auto child = Child::Start(Spec({"stuck"}));
  ASSERT_TRUE(child) << child.error().Message();
  Child& c = **child;
  ASSERT_TRUE(BeganToWait(c));
  const std::string before = c.Output();
  EXPECT_EQ(before, ReportLines(Pool(), false) + LoginLines("stuck"));
  const std::string filler = c.HoldOutput();
  ASSERT_FALSE(filler.empty());
  c.Signal(SIGINT);
  ASSERT_TRUE(
      Eventually([&] { return WritingTo(c.Pid(), STDOUT_FILENO) || !c.Running(); }, kWaitTimeout))
      << c.Errors();
  ASSERT_TRUE(c.Running()) << c.Errors();
  EXPECT_TRUE(BrowserProcesses().empty()) << "the window is still open";
  auto left = sys::ListDir(tmp_);
  EXPECT_TRUE(left && left->empty()) << "the profile is still there";
  ExpectSavedSession("stuck", started);
  c.Signal(SIGTERM);
  c.Signal(SIGINT);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(WritingTo(c.Pid(), STDOUT_FILENO)) << "no longer waiting to write";
  c.ReleaseOutput();
  RunResult run = Finish(c);
  EXPECT_EQ(run.status, 0) << "signal " << run.signal.value_or(0);
  EXPECT_EQ(run.out, before + filler + SavedLine("stuck"));
  EXPECT_EQ(run.err, "");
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

// What the command line does for a login, case by case. `name` is the
// session a case logs in to ("" for a generated one).
struct ArgCase {
  const char* label;
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::string> dotEnv;  // the working directory's .env
  std::string name;
  bool shownVisible = false;
  std::string accountDir = "";  // relative to the home; "" for the default pool
};

void PrintTo(const ArgCase& tc, std::ostream* os) {
  *os << tc.label;
}

class SignportArgsTest : public SignportTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(SignportArgsTest, WalksTheArguments) {
  const ArgCase& tc = GetParam();
  RequireDisplay();
  if (tc.dotEnv) {
    ASSERT_FALSE(sys::ReplaceFile(work_ + "/.env", *tc.dotEnv, 0644));
  }
  ChildSpec spec = Spec(tc.args, tc.env);
  std::string accountDir = tc.accountDir.empty() ? Pool() : home_ + "/" + tc.accountDir;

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
    // The first "Session: session-<digits>" line names it.
    std::string digits;
    bool found = false;
    for (auto at = run.out.find("Session: session-"); !found && at != std::string::npos;
         at = run.out.find("Session: session-", at + 1)) {
      std::string_view rest = std::string_view(run.out).substr(at);
      found = SkipPrefix(rest, "Session: session-") && SkipDigits(rest, digits) &&
              SkipPrefix(rest, "\n");
    }
    ASSERT_TRUE(found) << run.out;
    name = "session-" + digits;
    EXPECT_GE(std::stoll(digits), startedSec);
    EXPECT_LE(std::stoll(digits), sys::NowSeconds());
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
    ::testing::Values(ArgCase{"TheLastNameWins", {"a", "b"}, {}, std::nullopt, "b"},
                      ArgCase{"AnEmptyArgumentClearsTheName", {"a", ""}, {}, std::nullopt, ""},
                      ArgCase{"OptionsWithValuesAreIgnored",
                              {"--visible=true", "-vh", "-", "--", "n"},
                              {},
                              std::nullopt,
                              "n"},
                      ArgCase{"TheSettingShowsTheWindow",
                              {"n"},
                              {{"GEMINI_BROWSER_VISIBLE", "true"}},
                              std::nullopt,
                              "n",
                              true},
                      ArgCase{"TheSettingAndTheOption",
                              {"-v", "n"},
                              {{"GEMINI_BROWSER_VISIBLE", "true"}},
                              std::nullopt,
                              "n",
                              true},
                      ArgCase{"TheOptionOverTheSetting",
                              {"--visible", "n"},
                              {{"GEMINI_BROWSER_VISIBLE", "false"}},
                              std::nullopt,
                              "n",
                              true},
                      ArgCase{"ARelativePoolFromDotEnv",
                              {"n"},
                              {},
                              "GEMINI_ACCOUNT_DIR=my pool\nGEMINI_BROWSER_VISIBLE=1\n",
                              "n",
                              true,
                              "work/my pool"}),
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
  survey.env = {{"HOME", home_},
                {"TMPDIR", tmp_},
                {"CHROME_FLAGS", testsupport::ChromeFlagsFor(*server_)},
                {"DISPLAY", display_}};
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
  std::map<std::string, std::optional<std::string>> env;
  if (at == KillPoint::SessionMade) {
    // No browser is needed to be killed before one starts; a fake one that
    // never gets ready keeps the run from ending on its own first.
    const std::string fake = home_ + "/never-ready";
    ASSERT_FALSE(sys::ReplaceFile(
        fake, "#!/bin/sh\nexec /bin/sh -c 'while :; do sleep 1; done' never-ready \"$@\"\n", 0755));
    env["CHROME_PATH"] = fake;
  }
  auto child = Child::Start(Spec({"killed"}, env));
  ASSERT_TRUE(child) << child.error().Message();
  Child& c = **child;
  switch (at) {
    case KillPoint::SessionMade:
      ASSERT_TRUE(ReachedWhileRunning(
          c, [&] { return Exists(SessionDir("killed") + "/session.json"); }, "no session made"));
      break;
    case KillPoint::PageLoading:
      ASSERT_TRUE(ReachedWhileRunning(
          c, [&] { return AppRequested(); }, "the app was never asked for"));
      break;
    case KillPoint::Waiting:
      ASSERT_TRUE(BeganToWait(c));
      break;
    case KillPoint::Capturing:
      // A browser that does not answer holds the run inside its capture.
      ASSERT_TRUE(BeganToWait(c));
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

// A closed terminal (SIGHUP) or Ctrl+\\ (SIGQUIT) once the capture has
// begun waits for the save, as a second Ctrl+C does: the session is saved
// whole, and the signal then ends the run as it would have.
TEST_F(SignportTest, AHangUpDuringTheCaptureWaitsForTheSave) {
  RequireDisplay();
  for (int signo : {SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signo));
    const std::string name = signo == SIGHUP ? "hung-up" : "quit";
    auto child = Child::Start(Spec({name}));
    ASSERT_TRUE(child) << child.error().Message();
    Child& c = **child;
    ASSERT_TRUE(BeganToWait(c));
    // A browser that does not answer holds the run inside its capture.
    std::vector<pid_t> browser = BrowserProcesses();
    for (pid_t pid : browser) ::kill(pid, SIGSTOP);
    c.Signal(SIGINT);
    // Caught once the capture has begun: moments after the Ctrl+C.
    ASSERT_TRUE(Eventually([&] { return HasSignal(StatusMask(c.Pid(), "SigCgt:"), signo); }, 10s));
    c.Signal(signo);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(c.Running());
    for (pid_t pid : browser) ::kill(pid, SIGCONT);
    RunResult run = Finish(c);
    EXPECT_EQ(run.signal, signo) << run.out << run.err;
    EXPECT_TRUE(IsSavedCookieFile(Read(SessionDir(name) + "/cookies.json")));
    ExpectOnlyWholeFiles(SessionDir(name));
    ExpectNoBrowserLeft();
  }
}

// `pkill -9 signport` and `pkill -9 -f signport` end what is named so, or
// has it in its command line. Done here to the run's own processes: the
// guard is not among them, so it ends the browser and removes the profile
// as after any other kill of signport.
TEST_F(SignportTest, PkillBySignportsNameSparesTheGuardThatCleansUp) {
  RequireDisplay();
  auto child = Child::Start(Spec({"pkilled"}));
  ASSERT_TRUE(child) << child.error().Message();
  Child& c = **child;
  ASSERT_TRUE(BeganToWait(c));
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
// closing the window, the user closing the login's tab while another tab
// keeps the browser open, or the launch guard killed on its own (which
// leaves the profile for signport itself to remove). The tabs are closed
// here through the browser's own debugging port, as a second client.
enum class PageEnd { BrowserKilled, WindowClosed, LoginTabClosed, GuardKilled };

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
  ASSERT_TRUE(BeganToWait(c));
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
    case PageEnd::GuardKilled: {
      // The guard is the browser's parent, not signport's child: the
      // process between them is gone once the guard is running.
      pid_t guard = 0;
      for (pid_t p : BrowserProcesses()) {
        pid_t parent = testsupport::ParentOf(p);
        if (testsupport::ProcessName(parent) == "cdp-guard") guard = parent;
      }
      ASSERT_GT(guard, 0) << "no cdp-guard above the browser";
      ASSERT_EQ(::kill(guard, SIGKILL), 0);
      break;
    }
  }
  RunResult run = Finish(c);  // no signal is sent to signport
  EXPECT_EQ(run.status, 1) << "signal " << run.signal.value_or(0);
  EXPECT_EQ(run.out, ReportLines(Pool(), false) + LoginLines("gone"));
  EXPECT_EQ(run.err, kBrowserClosedError);
  EXPECT_EQ(Read(SessionDir("gone") + "/cookies.json"), earlier);
  ExpectNoBrowserLeft();
}

INSTANTIATE_TEST_SUITE_P(Ends, SignportPageEndTest,
                         ::testing::Values(PageEnd::BrowserKilled, PageEnd::WindowClosed,
                                           PageEnd::LoginTabClosed, PageEnd::GuardKilled),
                         [](const auto& info) {
                           switch (info.param) {
                             case PageEnd::BrowserKilled:
                               return std::string("TheBrowserKilled");
                             case PageEnd::WindowClosed:
                               return std::string("TheWindowClosed");
                             case PageEnd::LoginTabClosed:
                               return std::string("TheLoginTabClosedBesideAnother");
                             case PageEnd::GuardKilled:
                               return std::string("TheGuardKilledAlone");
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
    ASSERT_TRUE(ReachedWhileRunning(
        c, [&] { return AppRequested(); }, "the app was never asked for"));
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

}  // namespace
}  // namespace signporttest
