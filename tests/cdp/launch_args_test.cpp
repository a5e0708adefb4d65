// The launcher's rules, and its handling of programs that are not a browser:
// these need no Chromium.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/paths.h"
#include "cdp/launcher.h"
#include "launch_test_util.h"
#include "support/browser_tmp.h"
#include "support/launch_env.h"
#include "support/scratch.h"
#include "sys/fs.h"

namespace {

using launchtest::Exists;
using launchtest::GroupAlive;
using launchtest::WriteFile;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using testsupport::TempDir;

struct SplitCase {
  std::string text;
  std::vector<std::string> words;
};

TEST(SplitFlags, SplitsAsAShellWithoutExpanding) {
  const SplitCase cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"--a --b", {"--a", "--b"}},
      {"  --a\t\t--b\r\n", {"--a", "--b"}},
      {R"(--host-resolver-rules="MAP gemini.google.com 127.0.0.1:8443" --ignore-certificate-errors)",
       {"--host-resolver-rules=MAP gemini.google.com 127.0.0.1:8443",
        "--ignore-certificate-errors"}},
      {"'--x=a b' c", {"--x=a b", "c"}},
      {R"('a\b"c$d')", {R"(a\b"c$d)"}},
      {R"("a\"b\\c\$d\`e")", {"a\"b\\c$d`e"}},
      {R"("a\nb")", {R"(a\nb)"}},  // other backslashes stay inside double quotes
      {"\"a\\\nb\"", {"ab"}},
      {R"(a\ b \'x \"y)", {"a b", "'x", "\"y"}},
      {"a\\\nb", {"ab"}},
      {"a\\", {"a\\"}},
      {R"(a "" b '')", {"a", "", "b", ""}},
      {R"(a"b c"'d e'f)", {"ab cd ef"}},
      {R"($HOME ~ *.txt $(ls) `id` ${X:-y})", {"$HOME", "~", "*.txt", "$(ls)", "`id`", "${X:-y}"}},
  };
  for (const SplitCase& c : cases) {
    auto got = cdp::SplitFlags(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    EXPECT_THAT(*got, ElementsAreArray(c.words)) << c.text;
  }
}

TEST(SplitFlags, RefusesAnUnterminatedQuote) {
  for (const char* text : {"\"abc", "'abc", "a \"b\\\"", "--x='a b"}) {
    auto got = cdp::SplitFlags(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_THAT(got.error().Message(), HasSubstr("unterminated")) << text;
  }
}

struct TellingCase {
  const char* name;
  std::vector<std::string> lines;
  std::string told;
  std::string_view noDisplayAdvice = cdp::kNoDisplayAdvice;
};

// Chromium's output as it reaches us when a windowed start fails as root
// without a display: the wrapper script's complaint, D-Bus noise, the reason,
// and the line that only says it is giving up.
const std::vector<std::string> kNoDisplayOutput = {
    "/usr/bin/chromium: 9: [: 25273036800: unexpected operator",
    "[11267:11299:1220/052814.473649:ERROR:dbus/bus.cc:405] Failed to connect to the bus: Failed "
    "to connect to socket /run/dbus/system_bus_socket: No such file or directory",
    "[11267:11267:1220/052814.542223:ERROR:ui/ozone/platform/x11/ozone_platform_x11.cc:257] "
    "Missing X server or $DISPLAY",
    "[11267:11267:1220/052814.542304:ERROR:ui/aura/env.cc:253] The platform failed to "
    "initialize.  Exiting.",
};

TEST(TellingLine, PicksTheReasonOutOfTheBrowsersOutput) {
  const std::string longLine(400, 'x');
  const TellingCase cases[] = {
      {"no display", kNoDisplayOutput,
       "Missing X server or $DISPLAY (there is no display for the browser window; set DISPLAY to "
       "a running X server, or run the program under xvfb-run)"},
      {"no display, with the caller's advice", kNoDisplayOutput,
       "Missing X server or $DISPLAY (there is no display for the browser window; sign in on a "
       "desktop)",
       "sign in on a desktop"},
      {"no sandbox",
       {"[1:1:0101/000000.000000:FATAL:zygote_host_impl_linux.cc(127)] No usable sandbox! If you "
        "are running on Ubuntu 23.10+ ...",
        "Trace/breakpoint trap"},
       "No usable sandbox (the browser's sandbox needs unprivileged user namespaces, which are "
       "turned off on this machine; ask its administrator to allow them for the browser)"},
      {"unknown: the last line that is not blank, without the log prefix",
       {"first", "[9:9:0101/000000.000000:ERROR:x.cc:1] it broke", "", "  \r"},
       "it broke"},
      {"a bracket that is no log prefix stays", {"[note] kept"}, "[note] kept"},
      {"control characters are escaped, other text kept",
       {"a\x1b[2Jb\x07"
        "c\td\x7f e\xc2\x9b f \xc3\xa9"},
       "a\\x1b[2Jb\\x07c\td\\x7f e\\u009b f \xc3\xa9"},
      {"a long line is cut", {longLine}, std::string(300, 'x') + "..."},
      {"nothing printed", {"", " "}, ""},
  };
  for (const TellingCase& tc : cases) {
    EXPECT_EQ(cdp::TellingLine(tc.lines, tc.noDisplayAdvice), tc.told) << tc.name;
  }
}

TEST(BrowserDirFor, TakesTheFirstBaseShortEnoughForTheSockets) {
  const std::string name(16, 'n');
  // 107 bytes of socket path: the base, "/cdp-browser-" and the name (29),
  // "/tmp" and 50 for the socket's own part under it.
  const std::string fits = "/" + std::string(23, 'f');
  const std::string tooLong = "/" + std::string(24, 'l');
  EXPECT_EQ(*cdp::BrowserDirFor({fits, "/tmp"}, name), fits + "/cdp-browser-" + name);
  EXPECT_EQ(*cdp::BrowserDirFor({tooLong, "/tmp"}, name), "/tmp/cdp-browser-" + name);
  EXPECT_EQ(*cdp::BrowserDirFor({tooLong, tooLong, "/run/user/0"}, name),
            "/run/user/0/cdp-browser-" + name);
  // What a test asks before it looks under its own TMPDIR.
  EXPECT_TRUE(cdp::KeepsBrowserDirUnder(fits));
  EXPECT_FALSE(cdp::KeepsBrowserDirUnder(tooLong));
  auto none = cdp::BrowserDirFor({tooLong, tooLong + "x"}, name);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(),
            "no temporary directory is short enough for the browser's sockets (tried " + tooLong +
                ", " + tooLong + "x); set TMPDIR to a shorter path");
}

// The exact order: the start page before every switch, as Debian's chromium
// wrapper moves the switches before the first plain argument behind the ones
// after it, which would put ours after the user's CHROME_FLAGS; and the
// user's flags last, where the browser lets the last of a repeated switch win.
TEST(LaunchArgs, StartPageFirstThenOurSwitchesThenTheUsersFlags) {
  const std::vector<std::string> extra = {"--host-resolver-rules=MAP a b", "--lang=de"};
  for (bool root : {true, false}) {
    for (bool headless : {true, false}) {
      cdp::LaunchOptions opts;
      opts.headless = headless;
      opts.extraFlags = extra;
      SCOPED_TRACE(testing::Message() << "root=" << root << " headless=" << headless);
      std::vector<std::string> expected = {"about:blank", "--user-data-dir=/tmp/p x",
                                           "--remote-debugging-port=0"};
      if (headless) expected.push_back("--headless=new");
      for (const char* quiet :
           {"--no-first-run", "--no-default-browser-check", "--disable-background-networking",
            "--disable-component-update", "--disable-sync",
            "--disable-blink-features=AutomationControlled"}) {
        expected.emplace_back(quiet);
      }
      if (root) expected.push_back("--no-sandbox");
      expected.insert(expected.end(), extra.begin(), extra.end());
      EXPECT_THAT(cdp::LaunchArgs(opts, "/tmp/p x", root), ElementsAreArray(expected));
    }
  }
}

// The options an environment gives, from a list of its entries.
TEST(LaunchOptionsFromEnv, TakesEachSettingFromItsVariable) {
  auto opts = cdp::LaunchOptionsFromEnv(
      {"CHROME_PATH=/opt/b", "PATH=/x::/y", "CHROME_FLAGS=--a 'b c'", "TMPDIR=rel/t",
       "XDG_RUNTIME_DIR=/run/user/7", "CHROME_PATH=/second", "TMPDIR=/second"},
      "/cwd");
  EXPECT_EQ(opts.program, "/opt/b") << "the first of a repeated name counts, as for getenv";
  EXPECT_THAT(opts.searchPath, ElementsAreArray({"/x", ".", "/y"}));
  EXPECT_THAT(opts.extraFlags, ElementsAreArray({"--a", "b c"}));
  EXPECT_FALSE(opts.flagsError);
  EXPECT_THAT(opts.tempBases, ElementsAreArray({"/cwd/rel/t", "/tmp", "/run/user/7"}));
  EXPECT_EQ(opts.environment.size(), 7u) << "the browser's environment is the program's";
  EXPECT_TRUE(opts.headless) << "the rest keeps its defaults";

  // Unset, blank and empty: the program searched for on no path, no
  // switches, the bases without TMPDIR's and the runtime directory's.
  for (const std::vector<std::string>& environ :
       {std::vector<std::string>{},
        {"CHROME_PATH=", "TMPDIR=", "XDG_RUNTIME_DIR=", "PATH="},
        {"CHROME_PATHX=/no", "XTMPDIR=/no", "TMPDIR"}}) {
    SCOPED_TRACE(testing::PrintToString(environ));
    auto none = cdp::LaunchOptionsFromEnv(environ, "/cwd");
    EXPECT_EQ(none.program, "");
    EXPECT_THAT(none.extraFlags, ::testing::IsEmpty());
    EXPECT_FALSE(none.flagsError);
    EXPECT_THAT(none.tempBases, ElementsAreArray({"/tmp", "/tmp"}));
  }
  EXPECT_THAT(cdp::LaunchOptionsFromEnv({"PATH="}, "/").searchPath, ElementsAreArray({"."}));
  EXPECT_THAT(cdp::LaunchOptionsFromEnv({}, "/").searchPath, ::testing::IsEmpty());

  // A CHROME_FLAGS that does not split is kept to be told by the launch:
  // making the options never fails.
  auto bad = cdp::LaunchOptionsFromEnv({"CHROME_FLAGS=--a='b"}, "/cwd");
  ASSERT_TRUE(bad.flagsError);
  EXPECT_EQ(bad.flagsError.Message(), "failed to read CHROME_FLAGS: unterminated single quote");
}

// Tests that launch programs of their own: the options name them, and the
// launches' TMPDIR.
class LauncherEnvTest : public ::testing::Test {
 protected:
  TempDir scratch{"launch-test-"};  // scripts and fake PATH entries
  // TMPDIR of the launches, so left-over profiles show: one the launcher
  // keeps its directories in, whatever the length of our own TMPDIR; a short
  // name, for the browser's socket paths under it.
  testsupport::BrowserTmpDir tmp{"lt-"};

  void SetUp() override { launchtest::RequireRoomFor(tmp.path()); }

  // The options of our environment with that TMPDIR, no CHROME_PATH or
  // CHROME_FLAGS, and `changes` on top.
  cdp::LaunchOptions Options(testsupport::EnvChanges changes = {}) const {
    testsupport::EnvChanges env = {
        {"TMPDIR", tmp.path()}, {"CHROME_PATH", std::nullopt}, {"CHROME_FLAGS", std::nullopt}};
    for (auto& [name, value] : changes) env[name] = value;
    return testsupport::LaunchOptionsWith(env);
  }

  std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    std::string path = scratch.path() + "/" + name;
    WriteFile(path, body, mode);
    return path;
  }
  // Names of what the launches left in TMPDIR.
  std::vector<std::string> TmpLeftovers() { return testsupport::NamesIn(tmp.path()); }
};

TEST_F(LauncherEnvTest, ChromePathMustBeAnExecutableFile) {
  std::string plain = Script("plain", "#!/bin/sh\n", 0644);
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {plain, "not executable"},
      {scratch.path(), "not a regular file"},
      {scratch.path() + "/missing", "No such file or directory"},
  };
  for (const Case& c : cases) {
    const cdp::LaunchOptions opts = Options({{"CHROME_PATH", c.path}});
    auto found = cdp::FindBrowser(opts);
    ASSERT_FALSE(found.ok()) << c.path;
    EXPECT_EQ(found.error().Message(),
              "CHROME_PATH is " + c.path + ", which is not an executable file: " + c.reason);
    auto launched = cdp::Launch(opts);
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.error().Message(), found.error().Message());
  }
  EXPECT_THAT(TmpLeftovers(), ::testing::IsEmpty());
  std::string exe = Script("my-browser", "#!/bin/sh\n");
  EXPECT_EQ(*cdp::FindBrowser(Options({{"CHROME_PATH", exe}})), exe);
}

TEST_F(LauncherEnvTest, SearchesPathForTheNamesInOrder) {
  ASSERT_FALSE(sys::MakeDirs(scratch.path() + "/a", 0755));
  ASSERT_FALSE(sys::MakeDirs(scratch.path() + "/b", 0755));
  WriteFile(scratch.path() + "/a/google-chrome", "#!/bin/sh\n", 0755);
  WriteFile(scratch.path() + "/a/chromium", "not runnable", 0644);
  WriteFile(scratch.path() + "/b/chromium-browser", "#!/bin/sh\n", 0755);
  // Blank counts as unset.
  EXPECT_EQ(*cdp::FindBrowser(Options(
                {{"PATH", scratch.path() + "/a:" + scratch.path() + "/b"}, {"CHROME_PATH", ""}})),
            scratch.path() + "/b/chromium-browser");
  EXPECT_EQ(*cdp::FindBrowser(Options({{"PATH", scratch.path() + "/a"}})),
            scratch.path() + "/a/google-chrome");
}

TEST_F(LauncherEnvTest, NoBrowserNamesWhatWasLookedForAndTheSetting) {
  const std::string noBrowser =
      "no browser found: none of chromium, chromium-browser, google-chrome-stable, "
      "google-chrome is on PATH and CHROME_PATH is not set; install Chromium or set "
      "CHROME_PATH to the browser's executable";
  for (const char* flags : {"--a", "--a=\"b"}) {  // the browser is told of first
    auto launched =
        cdp::Launch(Options({{"PATH", scratch.path() + ":/nonexistent"}, {"CHROME_FLAGS", flags}}));
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.error().Message(), noBrowser) << flags;
  }
  auto unset = cdp::Launch(Options({{"PATH", std::nullopt}}));
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().Message(), noBrowser);
  EXPECT_THAT(TmpLeftovers(), ::testing::IsEmpty());
}

TEST_F(LauncherEnvTest, BadChromeFlagsFailTheLaunch) {
  auto launched = cdp::Launch(
      Options({{"CHROME_PATH", Script("b", "#!/bin/sh\n")}, {"CHROME_FLAGS", "--a=\"b"}}));
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error().Message(), "failed to read CHROME_FLAGS: unterminated double quote");
  EXPECT_THAT(TmpLeftovers(), ::testing::IsEmpty());
}

TEST_F(LauncherEnvTest, AProgramThatCannotRunIsReportedAndItsProfileRemoved) {
  std::string script = Script("bad-interpreter", "#!/nonexistent/sh\n");
  auto launched = cdp::Launch(Options({{"CHROME_PATH", script}}));
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error().Message(),
            script + " could not be executed: No such file or directory; it printed nothing");
  EXPECT_THAT(TmpLeftovers(), ::testing::IsEmpty());
}

TEST_F(LauncherEnvTest, AnEarlyExitGivesTheStatusAndTheTellingLineOnOneLine) {
  auto launched = cdp::Launch(Options(
      {{"CHROME_PATH", Script("noisy",
                              "#!/bin/sh\nfor i in $(seq 1 30); do echo \"line $i\" >&2; done\n"
                              "printf 'no newline' >&2\nexit 3\n")}}));
  ASSERT_FALSE(launched.ok());
  EXPECT_THAT(launched.error().Message(),
              EndsWith("noisy exited with status 3 before it reported its DevTools endpoint: "
                       "no newline"));
  EXPECT_THAT(TmpLeftovers(), ::testing::IsEmpty());
}

TEST_F(LauncherEnvTest, ADeadlineEndsTheWaitAndTheProgram) {
  cdp::LaunchOptions opts =
      Options({{"CHROME_PATH", Script("silent", "#!/bin/sh\necho starting >&2\nexec sleep 60\n")}});
  opts.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  auto launched = cdp::Launch(opts);
  ASSERT_FALSE(launched.ok());
  EXPECT_THAT(launched.error().Message(),
              EndsWith("silent did not report its DevTools endpoint in time: starting"));
  EXPECT_THAT(TmpLeftovers(), ::testing::IsEmpty());
  EXPECT_TRUE(launchtest::ProcessesMentioning(scratch.path() + "/silent").empty());
}

// The program gets the options' environment, not ours, with the launch's
// own TMPDIR and crash folder in place of any given.
TEST_F(LauncherEnvTest, TheProgramGetsTheEnvironmentOfTheOptions) {
  cdp::LaunchOptions opts = Options(
      {{"CHROME_PATH", Script("env-browser",
                              "#!/bin/sh\n"
                              "echo \"DevTools listening on ws://127.0.0.1:9/devtools/browser/"
                              "${MARK}-${HOME-none}-${TMPDIR}-${BREAKPAD_DUMP_LOCATION}\" >&2\n"
                              "exec sleep 60\n")}});
  opts.environment = {"MARK=m", "TMPDIR=/elsewhere", "BREAKPAD_DUMP_LOCATION=/x",
                      "PATH=/usr/bin:/bin"};
  auto launched = cdp::Launch(opts);
  ASSERT_TRUE(launched.ok()) << launched.error().Message();
  const std::string dir = base::DirPath((*launched)->ProfileDir());
  EXPECT_EQ((*launched)->WebSocketUrl(),
            "ws://127.0.0.1:9/devtools/browser/m-none-" + dir + "/tmp-" + dir + "/crash");
}

// The guard's part, seen with a program that forks: ending the launch ends
// the program's whole group, and the guard removes the profile.
TEST_F(LauncherEnvTest, DestroyingTheLaunchEndsTheProgramsGroup) {
  auto launched = cdp::Launch(
      Options({{"CHROME_PATH",
                Script("forks",
                       "#!/bin/sh\nsleep 61 &\nsleep 62 &\n"
                       "echo 'DevTools listening on ws://127.0.0.1:9/devtools/browser/x' >&2\n"
                       "wait\n")}}));
  ASSERT_TRUE(launched.ok()) << launched.error().Message();
  auto browser = std::move(*launched);
  EXPECT_EQ(browser->WebSocketUrl(), "ws://127.0.0.1:9/devtools/browser/x");
  pid_t pid = browser->Pid();
  std::string profile = browser->ProfileDir();
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_TRUE(Exists(profile));
  ASSERT_TRUE(launchtest::Eventually([&] { return launchtest::GroupMembers(pid).size() == 3; }));
  browser.reset();
  EXPECT_FALSE(GroupAlive(pid));
  EXPECT_FALSE(Exists(profile));
  EXPECT_THAT(TmpLeftovers(), ::testing::IsEmpty());
}

// Our process killed at any moment of a launch leaves no profile directory:
// the guard makes it, so nothing exists before something is there to remove
// it. The kill points sweep the launch from its start to a running program.
TEST_F(LauncherEnvTest, ASigkillAnywhereInALaunchLeavesNoProfile) {
  const cdp::LaunchOptions opts =
      Options({{"CHROME_PATH",
                Script("sleeper",
                       "#!/bin/sh\n"
                       "echo 'DevTools listening on ws://127.0.0.1:9/devtools/browser/x' >&2\n"
                       "exec sleep 60\n")}});
  std::vector<int> leftAt;
  for (int us = 0; us <= 6000; us += 100) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto launched = cdp::Launch(opts);
      while (true) ::pause();
    }
    ::usleep(static_cast<useconds_t>(us));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    if (!launchtest::Eventually([&] { return TmpLeftovers().empty(); }, std::chrono::seconds(5))) {
      leftAt.push_back(us);
      (void)sys::RemoveTree(tmp.path() + "/" + TmpLeftovers()[0]);
    }
  }
  EXPECT_THAT(leftAt, ::testing::IsEmpty()) << "kill points (us after the fork) that left one";
  EXPECT_TRUE(launchtest::ProcessesMentioning(tmp.path()).empty());
}

// Neither the program nor its guard keeps a descriptor of ours, not even of
// another launch that is open at the same time.
TEST_F(LauncherEnvTest, TheProgramAndItsGuardHoldOnlyTheirOwnDescriptors) {
  const cdp::LaunchOptions opts =
      Options({{"CHROME_PATH",
                Script("sleeper",
                       "#!/bin/sh\n"
                       "echo 'DevTools listening on ws://127.0.0.1:9/devtools/browser/x' >&2\n"
                       "exec sleep 60\n")}});
  auto first = cdp::Launch(opts);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  auto second = cdp::Launch(opts);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  for (const auto* b : {&*first, &*second}) {
    pid_t pid = (*b)->Pid();
    ASSERT_TRUE(launchtest::Eventually([&] { return launchtest::OpenFds(pid).size() == 3; }))
        << "the program still holds more than its standard streams";
    auto fds = launchtest::OpenFds(pid);
    EXPECT_EQ(fds[0], "/dev/null");
    EXPECT_EQ(fds[1], "/dev/null");
    EXPECT_THAT(fds[2], ::testing::StartsWith("pipe:"));

    // The guard: its standard streams on /dev/null, the lifeline, the reports,
    // the program's pidfd and its locked directory. It opens the pidfd after
    // it has reported the program's pid, so the program may be up before it.
    pid_t guard = launchtest::ParentOf(pid);
    ASSERT_TRUE(launchtest::Eventually([&] { return launchtest::OpenFds(guard).size() == 7; }))
        << "the guard holds " << launchtest::OpenFds(guard).size() << " descriptors";
    auto guardFds = launchtest::OpenFds(guard);
    for (int fd : {0, 1, 2}) EXPECT_EQ(guardFds[fd], "/dev/null");
    EXPECT_THAT(guardFds[3], ::testing::StartsWith("pipe:"));
    EXPECT_THAT(guardFds[4], ::testing::StartsWith("pipe:"));
    EXPECT_EQ(guardFds[6], base::DirPath((*b)->ProfileDir()));
  }
}

}  // namespace
