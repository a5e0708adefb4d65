// The page survey tool as a user runs it: the built program, a real Chromium
// with a window (on the X display the test command provides), the local HTTPS
// server standing in for gemini.google.com, a home directory of the test's
// own and standard input typed through a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/display.h"
#include "support/hostile_page.h"
#include "support/https_server.h"
#include "support/scratch.h"
#include "sys/fs.h"

namespace pagesurveytest {
namespace {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::ChildSpec;

constexpr auto kRunTimeout = 90s;

// Built to hit every rule of the report: a selector with one match, button
// selectors with exactly 5 and 6 matches, texts of 30 and 31 bytes (one cut
// inside a two-byte character), a text over two lines, a textarea with only a
// placeholder, a multiple select, an element under two model selectors and a
// model selector ([data-test-id*="model"]) that matches nothing.
const char* const kTestPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Gemini</title></head><body>
<textarea class="model-prompt" placeholder="Ask Gemini"></textarea>
<div contenteditable="true" role="textbox" class="editor" aria-label="Prompt">Draft</div>
<input type="text" value="typed" placeholder="Search">
<button class="send" aria-label="Send message">Send</button>
<button>abcdefghijklmnopqrstuvwxyz0123</button>
<button>abcdefghijklmnopqrstuvwxyz01234</button>
<button>Line one<br>Line two</button>
<button class="picker" aria-label="Choose model" aria-haspopup="menu">2.5 Pro</button>
<button type="submit">Go</button>
<div role="button" class="chip">One</div>
<div role="button">Two</div>
<span role="button" class="" aria-label="">Three</span>
<div role="button" class="chip">aaaaaaaaaaaaaaaaaaaaaaaaaaaaa)"
                              "\xC3\xA9"
                              R"(</div>
<div role="button" class="chip">Five</div>
<select aria-label="Model list" multiple><option selected>Pro</option><option>Flash</option><option selected>Thinking</option></select>
</body></html>
)";

const std::string kHeader =
    "Starting Gemini DOM detection...\n"
    "This will open a browser and analyze the Gemini web interface.\n"
    "\n";

const std::string kLoaded = "Loaded existing cookies\n";

const std::string kPrompts =
    "Navigating to gemini.google.com...\n"
    "\n"
    "Browser is now open. Please:\n"
    "1. Log in if needed\n"
    "2. Wait for the chat interface to fully load\n"
    "3. Look for the model selector dropdown\n"
    "\n"
    "Press Enter to analyze the DOM...\n";

const std::string kReport =
    "=== DOM Analysis ===\n"
    "\n"
    "Looking for input fields...\n"
    "  Found 1 elements with: textarea\n"
    "    [0] tag=TEXTAREA class=model-prompt aria-label= placeholder=Ask Gemini\n"
    "  Found 1 elements with: [contenteditable=\"true\"]\n"
    "    [0] tag=DIV class=editor aria-label=Prompt placeholder=\n"
    "  Found 1 elements with: [role=\"textbox\"]\n"
    "    [0] tag=DIV class=editor aria-label=Prompt placeholder=\n"
    "  Found 1 elements with: input[type=\"text\"]\n"
    "    [0] tag=INPUT class= aria-label= placeholder=Search\n"
    "\n"
    "Looking for send buttons...\n"
    "  Found 6 elements with: button\n"
    "    [0] tag=BUTTON class=send aria-label=Send message text=Send\n"
    "    [1] tag=BUTTON class= aria-label= text=abcdefghijklmnopqrstuvwxyz0123\n"
    "    [2] tag=BUTTON class= aria-label= text=abcdefghijklmnopqrstuvwxyz0123...\n"
    "    [3] tag=BUTTON class= aria-label= text=Line one\nLine two\n"
    "    [4] tag=BUTTON class=picker aria-label=Choose model text=2.5 Pro\n"
    "    ... and 1 more\n"
    "  Found 5 elements with: [role=\"button\"]\n"
    "    [0] tag=DIV class=chip aria-label= text=One\n"
    "    [1] tag=DIV class= aria-label= text=Two\n"
    "    [2] tag=SPAN class= aria-label= text=Three\n"
    // The first byte of the cut "\xC3\xA9" is no UTF-8 on its own.
    "    [3] tag=DIV class=chip aria-label= text=aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\\xc3...\n"
    "    [4] tag=DIV class=chip aria-label= text=Five\n"
    "  Found 1 elements with: [type=\"submit\"]\n"
    "    [0] tag=BUTTON class= aria-label= text=Go\n"
    "\n"
    "Looking for model selector...\n"
    "  Found with: [aria-label*=\"model\"]\n"
    "    [0] tag=BUTTON class=picker aria-label=Choose model text=2.5 Pro\n"
    "  Found with: [aria-label*=\"Model\"]\n"
    "    [0] tag=SELECT class= aria-label=Model list text=Pro,Thinking\n"
    "  Found with: button[aria-haspopup]\n"
    "    [0] tag=BUTTON class=picker aria-label=Choose model text=2.5 Pro\n"
    "  Found with: [class*=\"model\"]\n"
    "    [0] tag=TEXTAREA class=model-prompt aria-label= text=Ask Gemini\n";

const std::string kClosePrompt =
    "\n"
    "Press Enter to close...\n";

const std::string kWholeRun = kHeader + kPrompts + kReport + kClosePrompt;

struct RunResult {
  std::optional<int> status;
  std::string out, err;
  std::string unreadInput;
};

class PagesurveyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireDisplay();
    auto started = testsupport::HttpsServer::Start();
    ASSERT_TRUE(started) << started.error().Message();
    server_ = std::move(*started);
    server_->Route("/app", [](const testsupport::Request&) {
      return testsupport::Response{.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                                   .body = kTestPage};
    });
  }

  void TearDown() override {
    if (server_) server_->Stop();
  }

  // The browser shows a window: on DISPLAY, else on an Xvfb of the test's own.
  // Spec hands it on from then on.
  void RequireDisplay() {
    auto display = testsupport::EnsureDisplay();
    ASSERT_TRUE(display.ok()) << display.error().Message();
    display_ = *display;
  }

  // The program with HOME set to our directory and the browser pointed at our
  // server, unless `env` says otherwise.
  ChildSpec Spec(std::map<std::string, std::optional<std::string>> env = {}) const {
    ChildSpec spec;
    spec.program = PAGESURVEY_PATH;
    spec.env = {{"HOME", home_}, {"CHROME_FLAGS", testsupport::ChromeFlagsFor(*server_)}};
    if (!display_.empty()) spec.env["DISPLAY"] = display_;
    for (auto& [name, value] : env) spec.env[name] = value;
    return spec;
  }

  // Runs the program with `input` as the whole of its standard input.
  RunResult RunWithInput(const std::string& input, const ChildSpec& spec) const {
    RunResult run;
    auto child = Child::Start(spec);
    if (!child) {
      ADD_FAILURE() << child.error().Message();
      return run;
    }
    (*child)->Write(input);
    (*child)->CloseInput();
    run.status = (*child)->Wait(kRunTimeout);
    run.out = (*child)->Output();
    run.err = (*child)->Errors();
    run.unreadInput = (*child)->UnreadInput();
    return run;
  }

  RunResult RunWithInput(const std::string& input) const { return RunWithInput(input, Spec()); }

  void WriteCookieFile(const std::string& text) const {
    std::string dir = home_ + "/.relaymoor/gemini-accounts/session-1";
    ASSERT_FALSE(sys::MakeDirs(dir, 0755));
    ASSERT_FALSE(sys::ReplaceFile(dir + "/cookies.json", text, 0600));
  }

  // The Cookie header of every request for the app page.
  std::vector<std::string> AppCookieHeaders() const {
    std::vector<std::string> headers;
    for (const auto& r : server_->Requests()) {
      if (r.target == "/app") headers.push_back(r.cookieHeader);
    }
    return headers;
  }

  testsupport::TempDir homeDir_{"pagesurvey-test-"};
  const std::string home_ = homeDir_.path();
  std::string display_;  // RequireDisplay's
  std::unique_ptr<testsupport::HttpsServer> server_;
};

// Typed at a terminal: each prompt is on screen before the program waits, the
// report is taken at the first Enter and the browser stays until the second.
TEST_F(PagesurveyTest, ReportsTheTestPageBetweenTheTwoEnters) {
  RequireDisplay();
  auto child = Child::Start(Spec());
  ASSERT_TRUE(child) << child.error().Message();
  Child& c = **child;

  ASSERT_TRUE(c.WaitForOutputEnding("Press Enter to analyze the DOM...\n", kRunTimeout))
      << c.Output() << c.Errors();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(c.Output(), kHeader + kPrompts) << "no report before the Enter";

  c.Write("\n");
  ASSERT_TRUE(c.WaitForOutputEnding("Press Enter to close...\n", kRunTimeout))
      << c.Output() << c.Errors();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(c.Running()) << "the second wait holds the browser open";

  c.Write("\n");
  EXPECT_EQ(c.Wait(kRunTimeout), 0);
  EXPECT_EQ(c.Output(), kWholeRun);
  EXPECT_EQ(c.Errors(), "");
  // No cookie file: nothing was preloaded and the app saw no cookies.
  EXPECT_EQ(AppCookieHeaders(), std::vector<std::string>{""});
}

TEST_F(PagesurveyTest, InputAtItsEndEndsBothWaitsAtOnce) {
  RequireDisplay();
  RunResult run = RunWithInput("");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kWholeRun);
  EXPECT_EQ(run.err, "");
}

// With nobody reading its output (`pagesurvey | head -1` once head has
// exited), the session still runs to its end instead of dying of SIGPIPE at
// its first line.
TEST_F(PagesurveyTest, AClosedOutputPipeDoesNotEndTheSession) {
  RequireDisplay();
  ChildSpec spec = Spec();
  spec.outputClosed = true;
  RunResult run = RunWithInput("\n\n", spec);
  EXPECT_EQ(run.status, 0) << "not ended by a signal";
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.unreadInput, "") << "both waits took their Enter";
  EXPECT_EQ(AppCookieHeaders().size(), 1u) << "the app was opened";
}

// The first wait passes over blanks up to its newline; the second ends at the
// first other byte and takes only that byte, leaving the rest in the pipe.
TEST_F(PagesurveyTest, WaitsReadOnlyWhatTheyNeed) {
  RequireDisplay();
  RunResult run = RunWithInput(" \t\r\n\v\f xrest of line\nnext line\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kWholeRun);
  EXPECT_EQ(run.unreadInput, "rest of line\nnext line\n");
}

struct CookieCase {
  const char* name;
  std::optional<std::string> file;  // none: no cookie file
  bool homeEndsInSlash;
  bool loaded;
  std::string appCookies;  // the Cookie header the app received
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CookieCase& tc, std::ostream* os) {
  *os << tc.name;
}

class PagesurveyCookieTest : public PagesurveyTest,
                             public ::testing::WithParamInterface<CookieCase> {};

TEST_P(PagesurveyCookieTest, PreloadsTheSessionOneCookieFile) {
  RequireDisplay();
  const CookieCase& tc = GetParam();
  if (tc.file) WriteCookieFile(*tc.file);
  std::string home = tc.homeEndsInSlash ? home_ + "/" : home_;
  RunResult run = RunWithInput("\n\n", Spec({{"HOME", home}}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kHeader + (tc.loaded ? kLoaded : "") + kPrompts + kReport + kClosePrompt);
  EXPECT_EQ(run.err, "") << "failures of the preload are silent";
  EXPECT_EQ(AppCookieHeaders(), std::vector<std::string>{tc.appCookies});
}

INSTANTIATE_TEST_SUITE_P(
    Files, PagesurveyCookieTest,
    ::testing::Values(CookieCase{"Corrupt", "[{\"name\": \"SID\", \"value\": ", false, false, ""},
                      CookieCase{"NotAList", "{\"name\": \"SID\"}", false, false, ""},
                      CookieCase{"EmptyList", "null", false, true, ""},
                      CookieCase{"TwoCookies",
                                 R"([
  {
    "name": "SID",
    "value": "abc",
    "domain": "gemini.google.com",
    "path": "/",
    "expires": 0,
    "httpOnly": true,
    "secure": true
  },
  {
    "name": "NID",
    "value": "x\u0026y",
    "domain": ".google.com",
    "path": "/",
    "expires": 0,
    "httpOnly": false,
    "secure": true
  }
])",
                                 true, true, "SID=abc; NID=x&y"}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO in place of the cookie file used to hang the run with the browser
// open, and a link to /dev/zero to fill memory; both are passed over like an
// unreadable file.
TEST_F(PagesurveyTest, ACookieFileThatIsNoPlainFileIsPassedOver) {
  RequireDisplay();
  std::string dir = home_ + "/.relaymoor/gemini-accounts/session-1";
  ASSERT_FALSE(sys::MakeDirs(dir, 0755));
  std::string file = dir + "/cookies.json";
  for (bool fifo : {true, false}) {
    ::unlink(file.c_str());
    ASSERT_EQ(fifo ? ::mkfifo(file.c_str(), 0600) : ::symlink("/dev/zero", file.c_str()), 0);
    RunResult run = RunWithInput("\n\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kHeader + kPrompts + kReport + kClosePrompt);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(AppCookieHeaders(), (std::vector<std::string>{"", ""}));
}

// Text that holds a lone UTF-16 surrogate, set by the page's script, comes
// out with U+FFFD in its place, as a browser shows it.
TEST_F(PagesurveyTest, ALoneSurrogateInThePageIsReportedAsAReplacementCharacter) {
  RequireDisplay();
  server_->Route("/app", [](const testsupport::Request&) {
    return testsupport::Response{
        .headers = {{"Content-Type", "text/html; charset=utf-8"}},
        .body =
            "<!DOCTYPE html><title>Gemini</title><button>Send</button><script>"
            "const b = document.querySelector('button');"
            "b.setAttribute('aria-label', 'x\\uD800y'); b.className = '\\uDC00';</script>"};
  });
  RunResult run = RunWithInput("\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            kHeader + kPrompts +
                "=== DOM Analysis ===\n"
                "\n"
                "Looking for input fields...\n"
                "\n"
                "Looking for send buttons...\n"
                "  Found 1 elements with: button\n"
                "    [0] tag=BUTTON class=\xEF\xBF\xBD aria-label=x\xEF\xBF\xBDy text=Send\n"
                "\n"
                "Looking for model selector...\n" +
                kClosePrompt);
  EXPECT_EQ(run.err, "");
}

TEST_F(PagesurveyTest, AFailedNavigationIsReportedAndTheSessionGoesOn) {
  RequireDisplay();
  RunResult run = RunWithInput(
      "\n\n",
      Spec({{"CHROME_FLAGS", "--host-resolver-rules=\"MAP gemini.google.com ~NOTFOUND\""}}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Failed to navigate: failed to navigate to gemini: navigation failed: "
            "net::ERR_NAME_NOT_RESOLVED\n");
  // The report shows whatever the browser put in the window instead.
  EXPECT_TRUE(run.out.starts_with(kHeader + kPrompts + "=== DOM Analysis ===\n")) << run.out;
  EXPECT_TRUE(run.out.ends_with(kClosePrompt)) << run.out;
}

// The navigation is still pending when its deadline passes, and the browser
// held back the report's calls behind it: the run hung after "Looking for
// input fields...". Takes the whole 30 seconds of the deadline.
TEST_F(PagesurveyTest, AfterTheNavigationDeadlineTheReportRunsOnWhatThePageShows) {
  RequireDisplay();
  server_->Route("/app",
                 [](const testsupport::Request&) { return testsupport::Response{.hold = true}; });
  RunResult run = RunWithInput("\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Failed to navigate: failed to navigate to gemini: Page.navigate: deadline exceeded\n");
  // The page was left blank, so nothing matches.
  EXPECT_EQ(run.out, kHeader + kPrompts +
                         "=== DOM Analysis ===\n"
                         "\n"
                         "Looking for input fields...\n"
                         "\n"
                         "Looking for send buttons...\n"
                         "\n"
                         "Looking for model selector...\n" +
                         kClosePrompt);
}

// A page's text reaches the terminal with its control characters shown, not
// acted on: no clearing, no new title, no colours. Its direction marks are
// its own text, and stay as the page has them.
TEST_F(PagesurveyTest, ControlCharactersInThePageAreShownEscaped) {
  RequireDisplay();
  server_->Route("/app", [](const testsupport::Request&) {
    return testsupport::Response{
        .headers = {{"Content-Type", "text/html; charset=utf-8"}},
        .body =
            "<!DOCTYPE html><title>Gemini</title>"
            "<textarea class=\"a\x1b[2Jb\" aria-label=\"\x1b]0;owned\x07\" "
            "placeholder=\"p\x07q\xe2\x80\xae\"></textarea>"
            "<button class=\"c\" aria-label=\"x\xc2\x9by\">T\x1b[31mred\x7f</button>"};
  });
  RunResult run = RunWithInput("\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kHeader + kPrompts +
                         "=== DOM Analysis ===\n"
                         "\n"
                         "Looking for input fields...\n"
                         "  Found 1 elements with: textarea\n"
                         "    [0] tag=TEXTAREA class=a\\x1b[2Jb aria-label=\\x1b]0;owned\\x07 "
                         "placeholder=p\\x07q\xe2\x80\xae\n"
                         "\n"
                         "Looking for send buttons...\n"
                         "  Found 1 elements with: button\n"
                         "    [0] tag=BUTTON class=c aria-label=x\\u009by text=T\\x1b[31mred\\x7f\n"
                         "\n"
                         "Looking for model selector...\n" +
                         kClosePrompt);
  EXPECT_EQ(run.err, "");
}

// A page that replaces the built-ins a survey script would lean on used to
// abort the run (Array.from's forged result had a property name past the
// range of an index) or forge its report; the report stays the page's own.
TEST_F(PagesurveyTest, APageThatReplacesBuiltInsCannotChangeTheReport) {
  RequireDisplay();
  server_->Route("/app", [](const testsupport::Request&) {
    return testsupport::Response{
        .headers = {{"Content-Type", "text/html; charset=utf-8"}},
        .body = std::string(testsupport::kBuiltInsReplacedScript) + kTestPage};
  });
  RunResult run = RunWithInput("\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kWholeRun);
  EXPECT_EQ(run.err, "");
}

// Read at the start, told when the browser starts, after the opening lines.
TEST_F(PagesurveyTest, BadChromeFlagsEndTheRunWhenTheBrowserStarts) {
  RunResult run =
      RunWithInput("\n\n", Spec({{"CHROME_FLAGS", "\"--lang=de"}, {"CHROME_PATH", "/bin/true"}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kHeader);
  EXPECT_EQ(run.err,
            "Failed to launch browser: failed to read CHROME_FLAGS: unterminated double "
            "quote\n");
}

// The path in the error comes from the environment: a title-setting escape
// sequence in it, and a raw 8-bit CSI, show instead of acting.
TEST_F(PagesurveyTest, ABrowserThatCannotStartEndsTheRun) {
  std::string notABrowser = home_ +
                            "/chromium\x1b]0;owned\x07\x9b"
                            "2J";
  ASSERT_FALSE(sys::ReplaceFile(notABrowser, "not a program\n", 0644));
  RunResult run = RunWithInput("\n\n", Spec({{"CHROME_PATH", notABrowser}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kHeader);
  EXPECT_TRUE(run.err.starts_with("Failed to launch browser: ")) << run.err;
  EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
  EXPECT_EQ(run.err.find_first_of("\x1b\x9b"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("chromium\\x1b]0;owned\\x07\\x9b2J"), std::string::npos) << run.err;
  EXPECT_EQ(run.unreadInput, "\n\n") << "nothing waits for Enter";
}

// A "browser" that never says where its DevTools endpoint is: the launch
// gives up after its bound instead of waiting for ever.
TEST_F(PagesurveyTest, ABrowserThatNeverReportsItsEndpointEndsTheRun) {
  std::string fake = home_ + "/chromium";
  ASSERT_FALSE(sys::ReplaceFile(fake, "#!/bin/sh\nexec sleep 600\n", 0755));
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  RunResult run = RunWithInput("\n\n", Spec({{"CHROME_PATH", fake}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kHeader);
  EXPECT_EQ(run.err, "Failed to launch browser: " + fake +
                         " did not report its DevTools endpoint in time; it printed nothing\n");
}

// A "browser" that announces an endpoint nobody listens on.
TEST_F(PagesurveyTest, ABrowserThatCannotBeReachedEndsTheRun) {
  std::string fake = home_ + "/chromium";
  ASSERT_FALSE(sys::ReplaceFile(fake,
                                "#!/bin/sh\n"
                                "echo 'DevTools listening on ws://127.0.0.1:1/devtools/browser/x' "
                                ">&2\n"
                                "exec sleep 60\n",
                                0755));
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  auto started = std::chrono::steady_clock::now();
  RunResult run = RunWithInput("\n\n", Spec({{"CHROME_PATH", fake}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kHeader);
  EXPECT_TRUE(run.err.starts_with("Failed to connect browser: ")) << run.err;
  EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the fake browser outlived us";
}

}  // namespace
}  // namespace pagesurveytest
