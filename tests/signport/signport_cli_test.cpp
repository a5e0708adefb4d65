// The login tool's runs that end before any browser starts: the help, names
// and pools refused, no browser to be found, a cookie file that no save
// could replace. They need no display and no Chromium.
#include "signport/signport_fixture.h"

namespace signporttest {
namespace {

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

// The launch's settings are read at the start, but what is wrong with them
// is told where a launch fails: after the lines the login prints first, and
// after the program is found (any program will do).
TEST_F(SignportTest, BadChromeFlagsAreToldWhenTheBrowserStarts) {
  RunResult run = Run(Spec({"bf"}, {{"CHROME_FLAGS", "--lang='de"}, {"CHROME_PATH", "/bin/true"}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, ReportLines(Pool(), false) + LoginLines("bf"));
  EXPECT_EQ(run.err,
            "Error: failed to create browser: failed to launch browser: failed to read "
            "CHROME_FLAGS: unterminated single quote\n");
}

// An escape sequence in the pool's path, here one that sets the terminal's
// title, a raw 8-bit CSI (0x9b, no UTF-8) and a right-to-left override
// (U+202E) are shown escaped on both lines that carry the path.
TEST_F(SignportTest, EscapeSequencesInAnErrorAreShownNotActedOn) {
  const std::string file = home_ +
                           "/a-file\x1b]0;title\x07\x9b"
                           "2J\xe2\x80\xae";
  ASSERT_FALSE(sys::ReplaceFile(file, "x", 0644));
  RunResult run = Run(Spec({"s"}, {{"GEMINI_ACCOUNT_DIR", file + "/pool"}}));
  const std::string shownFile = home_ + "/a-file\\x1b]0;title\\x07\\x9b2J\\u202e";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, ReportLines(shownFile + "/pool", false));
  EXPECT_EQ(run.err, "Error: failed to init pool: failed to create session dir: mkdir " +
                         shownFile + ": Not a directory\n");
}

// The command lines that end on their own, before any browser: the help
// wherever it stands, and a name the pool refuses.
struct ArgEndCase {
  const char* label;
  std::vector<std::string> args;
  std::string err;  // empty for the help
};

void PrintTo(const ArgEndCase& tc, std::ostream* os) {
  *os << tc.label;
}

class SignportArgEndTest : public SignportTest, public ::testing::WithParamInterface<ArgEndCase> {};

TEST_P(SignportArgEndTest, EndsBeforeTheBrowser) {
  const ArgEndCase& tc = GetParam();
  RunResult run = Run(Spec(tc.args));
  if (tc.err.empty()) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, testsupport::Golden("help.txt"));
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(Exists(home_ + "/.relaymoor")) << "no settings read, no pool made";
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, ReportLines(Pool(), false));
    EXPECT_EQ(run.err, tc.err);
  }
  EXPECT_TRUE(BrowserProcesses().empty());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, SignportArgEndTest,
    ::testing::Values(ArgEndCase{"HelpAlone", {"-h"}, ""},
                      ArgEndCase{"HelpAfterAName", {"my-session", "--help", "-v"}, ""},
                      ArgEndCase{"ANameThePoolRefuses",
                                 {"a/b"},
                                 "Error: failed to create session: failed to create session dir: "
                                 "invalid session name \"a/b\"\n"}),
    [](const auto& info) { return std::string(info.param.label); });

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
