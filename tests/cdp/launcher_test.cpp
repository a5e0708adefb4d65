// The launcher against the real Chromium: endpoint, profile, process group
// and guard.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/paths.h"
#include "cdp/launcher.h"
#include "launch_test_util.h"
#include "support/browser_tmp.h"
#include "support/display.h"
#include "support/launch_env.h"
#include "support/scratch.h"
#include "sys/fs.h"

namespace {

using launchtest::Eventually;
using launchtest::Exists;
using launchtest::GroupAlive;
using launchtest::GroupMembers;
using launchtest::ProcessesMentioning;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::TempDir;

// Whether something accepts TCP connections on 127.0.0.1 at the port of `wsUrl`.
bool PortAccepts(const std::string& wsUrl) {
  const std::string host = "ws://127.0.0.1:";
  if (wsUrl.rfind(host, 0) != 0) return false;
  int port = std::atoi(wsUrl.c_str() + host.size());
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string CmdLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : s) {
    if (c == '\0') c = ' ';
  }
  return s;
}

std::vector<std::string> Argv(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

class LauncherTest : public ::testing::Test {
 protected:
  // TMPDIR of the launches, so left-over profiles show: one the launcher
  // keeps its directories in, whatever the length of our own TMPDIR; a short
  // name, for the browser's socket paths under it.
  testsupport::BrowserTmpDir tmp{"lt-"};

  void SetUp() override { launchtest::RequireRoomFor(tmp.path()); }

  // The environment of the launches: ours, with that TMPDIR, the browser
  // found on PATH, no CHROME_FLAGS, and `changes` on top.
  testsupport::EnvChanges Env(testsupport::EnvChanges changes = {}) const {
    testsupport::EnvChanges env = {
        {"TMPDIR", tmp.path()}, {"CHROME_PATH", std::nullopt}, {"CHROME_FLAGS", std::nullopt}};
    for (auto& [name, value] : changes) env[name] = value;
    return env;
  }
  cdp::LaunchOptions Options(testsupport::EnvChanges changes = {}) const {
    return testsupport::LaunchOptionsWith(Env(std::move(changes)));
  }

  // Names of what the launches left in TMPDIR.
  std::vector<std::string> TmpLeftovers() { return testsupport::NamesIn(tmp.path()); }

  // Everything the browser started is in its group, and it serves its port.
  void ExpectRunning(const cdp::LaunchedBrowser& b) {
    EXPECT_THAT(b.WebSocketUrl(), StartsWith("ws://127.0.0.1:"));
    EXPECT_THAT(b.WebSocketUrl(), HasSubstr("/devtools/browser/"));
    EXPECT_TRUE(PortAccepts(b.WebSocketUrl()));
    EXPECT_EQ(::getpgid(b.Pid()), b.Pid());
    EXPECT_NE(::getpgid(b.Pid()), ::getpgrp());
    auto users = ProcessesMentioning("--user-data-dir=" + b.ProfileDir());
    EXPECT_GE(users.size(), 2u);  // the browser and its helpers
    for (pid_t p : users) {
      pid_t group = ::getpgid(p);
      if (group < 0 && errno == ESRCH) continue;  // ended since
      EXPECT_EQ(group, b.Pid()) << "outside the group: " << CmdLine(p);
    }
    EXPECT_THAT(b.RecentOutput(), HasSubstr("ERROR:"));  // Chromium's own log lines
  }

  // The launch helper, a program of ours that launches a browser and waits,
  // started in a process group of its own as at a terminal.
  struct Helper {
    pid_t pid = -1;      // the helper; also its group
    pid_t browser = -1;  // the browser; also its group
    std::string profile;
  };
  Helper StartHelper() const {
    Helper h;
    std::vector<std::string> env = testsupport::EnvironWith(Env());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2: " << std::strerror(errno);
      return h;
    }
    h.pid = ::fork();
    if (h.pid == 0) {
      ::setpgid(0, 0);
      ::dup2(out[1], 1);
      ::execle(LAUNCH_HELPER, LAUNCH_HELPER, static_cast<char*>(nullptr), envp.data());
      ::_exit(127);
    }
    ::setpgid(h.pid, h.pid);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[4096] = {};
    bool gotLine = std::fgets(line, sizeof line, lines) != nullptr;
    std::fclose(lines);
    char profile[4096] = {};
    int pid = 0;
    if (!gotLine || std::sscanf(line, "%d %4095s", &pid, profile) != 2 || pid <= 0) {
      ADD_FAILURE() << "the helper did not launch: " << line;
      if (h.pid > 0) {
        ::kill(h.pid, SIGKILL);
        ::waitpid(h.pid, nullptr, 0);
      }
      h.pid = -1;
      return h;
    }
    h.browser = pid;
    h.profile = profile;
    return h;
  }

  // Nothing of the browser is left: no process (the crash handler's command
  // line names the directory above the profile), no profile.
  void ExpectGone(pid_t pid, const std::string& profile) {
    EXPECT_FALSE(GroupAlive(pid));
    EXPECT_THAT(ProcessesMentioning(base::DirPath(profile)), ::testing::IsEmpty());
    EXPECT_FALSE(Exists(profile));
  }
};

TEST_F(LauncherTest, HeadlessLaunchServesItsEndpointAndDestroyingItLeavesNothing) {
  auto launched = cdp::Launch(
      Options({{"CHROME_FLAGS",
                R"(--host-resolver-rules="MAP gemini.google.com 127.0.0.1:8443" --lang=en)"}}));
  ASSERT_TRUE(launched.ok()) << launched.error().Message();
  auto browser = std::move(*launched);
  ExpectRunning(*browser);
  // The browser got the extra switches whole and after ours, through
  // whatever wrapper script the browser command is.
  auto argv = Argv(browser->Pid());
  auto ours = std::find(argv.begin(), argv.end(), "--headless=new");
  auto extra = std::find(argv.begin(), argv.end(),
                         "--host-resolver-rules=MAP gemini.google.com 127.0.0.1:8443");
  ASSERT_NE(ours, argv.end()) << CmdLine(browser->Pid());
  ASSERT_NE(extra, argv.end()) << CmdLine(browser->Pid());
  EXPECT_LT(ours - argv.begin(), extra - argv.begin()) << CmdLine(browser->Pid());
  std::string profile = browser->ProfileDir();
  EXPECT_THAT(profile, StartsWith(tmp.path() + "/"));
  struct stat st {};
  ASSERT_EQ(::stat(profile.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  pid_t pid = browser->Pid();

  browser.reset();
  ExpectGone(pid, profile);
  EXPECT_THAT(TmpLeftovers(), ::testing::IsEmpty());

  // The browser was never in our process tree: nothing is left for us to
  // reap, and its memory (hundreds of MB) is not charged to our children.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  rusage children{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 60 * 1024) << "kB";
}

TEST_F(LauncherTest, LaunchesWithAWindowUnderX) {
  auto display = testsupport::EnsureDisplay();
  ASSERT_TRUE(display.ok()) << display.error().Message();
  cdp::LaunchOptions opts = Options({{"DISPLAY", *display}});
  opts.headless = false;
  auto launched = cdp::Launch(opts);
  ASSERT_TRUE(launched.ok()) << launched.error().Message();
  auto browser = std::move(*launched);
  ExpectRunning(*browser);
  EXPECT_THAT(CmdLine(browser->Pid()), Not(HasSubstr("--headless")));
  pid_t pid = browser->Pid();
  std::string profile = browser->ProfileDir();
  browser.reset();
  ExpectGone(pid, profile);
}

// Under a long TMPDIR Chromium's socket path would pass the system's limit
// and it would not start; its directory goes under /tmp instead, and is
// still removed.
TEST_F(LauncherTest, ALongTmpdirStillStartsTheBrowser) {
  std::string longTmp = tmp.path() + "/" + std::string(80 - tmp.path().size() - 1, 'd');
  ASSERT_EQ(longTmp.size(), 80u);
  ASSERT_FALSE(sys::MakeDirs(longTmp, 0700));
  cdp::LaunchOptions opts = Options({{"TMPDIR", longTmp}});
  opts.sweepBases = std::vector<std::string>{tmp.path()};  // not the shared /tmp
  auto launched = cdp::Launch(opts);
  ASSERT_TRUE(launched.ok()) << launched.error().Message();
  auto browser = std::move(*launched);
  ExpectRunning(*browser);
  EXPECT_THAT(browser->ProfileDir(), StartsWith("/tmp/cdp-browser-"));
  pid_t pid = browser->Pid();
  std::string profile = browser->ProfileDir();
  browser.reset();
  ExpectGone(pid, profile);
  EXPECT_FALSE(Exists(profile.substr(0, profile.rfind('/'))));
}

TEST_F(LauncherTest, AMissingDisplayGivesChromiumsOwnReason) {
  cdp::LaunchOptions opts = Options({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  opts.headless = false;
  auto launched = cdp::Launch(opts);
  ASSERT_FALSE(launched.ok());
  std::string msg = launched.error().Message();
  EXPECT_THAT(msg, EndsWith("exited with status 1 before it reported its DevTools endpoint: "
                            "Missing X server or $DISPLAY (there is no display for the browser "
                            "window; set DISPLAY to a running X server, or run the program under "
                            "xvfb-run)"));
  EXPECT_THAT(msg, Not(HasSubstr("\n"))) << "one line, without the browser's other output";
  EXPECT_THAT(TmpLeftovers(), ::testing::IsEmpty());
  EXPECT_THAT(ProcessesMentioning(tmp.path()), ::testing::IsEmpty());
}

TEST_F(LauncherTest, WhenTheBrowserDiesTheGuardEndsTheRestAndRemovesTheProfile) {
  auto launched = cdp::Launch(Options());
  ASSERT_TRUE(launched.ok()) << launched.error().Message();
  auto browser = std::move(*launched);
  pid_t pid = browser->Pid();
  std::string profile = browser->ProfileDir();
  ASSERT_GE(GroupMembers(pid).size(), 2u);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);  // the browser alone, not its group
  EXPECT_TRUE(Eventually([&] { return !GroupAlive(pid) && !Exists(base::DirPath(profile)); }));
  ExpectGone(pid, profile);
  browser.reset();
}

// `kill -9 cdp-guard` alone, while our process lives: the browser goes with
// its guard, and the directory with the signed-in profile, whose lock is now
// free, is ours to remove when the browser is destroyed, as are whatever
// processes of its group outlived it.
TEST_F(LauncherTest, AGuardKilledAloneLeavesNothingOnceTheBrowserIsDestroyed) {
  auto launched = cdp::Launch(Options());
  ASSERT_TRUE(launched.ok()) << launched.error().Message();
  auto browser = std::move(*launched);
  pid_t pid = browser->Pid();
  std::string profile = browser->ProfileDir();
  pid_t guard = launchtest::ParentOf(pid);
  ASSERT_GT(guard, 1);
  ASSERT_EQ(testsupport::ProcessName(guard), "cdp-guard");
  ASSERT_EQ(::kill(guard, SIGKILL), 0);
  EXPECT_TRUE(Eventually([&] { return !testsupport::Alive(pid); }));
  ASSERT_TRUE(Exists(profile + "/Default")) << "nothing else removes it";

  browser.reset();
  EXPECT_TRUE(Eventually(
      [&] { return !GroupAlive(pid) && ProcessesMentioning(base::DirPath(profile)).empty(); }));
  ExpectGone(pid, profile);
  EXPECT_THAT(TmpLeftovers(), ::testing::IsEmpty());
}

// A second launch's guard is forked while the first launch's pipes are open
// in our process; it must not keep them, or the first guard would never see
// its lifeline close.
TEST_F(LauncherTest, LaunchesAreIndependentOfEachOther) {
  auto first = cdp::Launch(Options());
  ASSERT_TRUE(first.ok()) << first.error().Message();
  auto second = cdp::Launch(Options());
  ASSERT_TRUE(second.ok()) << second.error().Message();
  auto a = std::move(*first);
  auto b = std::move(*second);
  EXPECT_NE(a->ProfileDir(), b->ProfileDir());
  pid_t pidA = a->Pid();
  std::string profileA = a->ProfileDir();

  auto ended = std::async(std::launch::async, [&] { a.reset(); });
  if (ended.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "destroying the first launch hangs";
    std::_Exit(1);
  }
  ExpectGone(pidA, profileA);
  ExpectRunning(*b);
  pid_t pidB = b->Pid();
  std::string profileB = b->ProfileDir();
  b.reset();
  ExpectGone(pidB, profileB);
  EXPECT_THAT(TmpLeftovers(), ::testing::IsEmpty());
}

// The helper stands for our program at a terminal: Ctrl+C at its group must
// not reach the browser, and SIGKILL of it must leave nothing behind.
TEST_F(LauncherTest, SigkillOfOurProcessLeavesNoBrowserAndNoProfile) {
  Helper h = StartHelper();
  ASSERT_GT(h.pid, 0);
  pid_t helper = h.pid;
  pid_t pid = h.browser;
  std::string profile = h.profile;

  ASSERT_EQ(::kill(-helper, SIGINT), 0);  // what Ctrl+C at its terminal sends
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(::waitpid(helper, nullptr, WNOHANG), 0);
  EXPECT_TRUE(GroupAlive(pid));
  EXPECT_TRUE(Exists(profile));

  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  ASSERT_EQ(::waitpid(helper, nullptr, 0), helper);
  EXPECT_TRUE(Eventually([&] {
    return !GroupAlive(pid) && !Exists(base::DirPath(profile)) &&
           ProcessesMentioning(base::DirPath(profile)).empty();
  }));
  ExpectGone(pid, profile);
  EXPECT_THAT(TmpLeftovers(), ::testing::IsEmpty());
}

// `pkill -9 <program>` used to match the guard too, a fork of the program
// under its name, and ended both: the directory with the signed-in profile
// stayed. The guard now goes by a name of its own. Killed together anyway,
// they leave the directory with its lock free, and the next launch removes
// it; the directory of a launch that still runs is never touched.
TEST_F(LauncherTest, TheNextLaunchRemovesWhatAKilledGuardLeftAndNothingThatLives) {
  Helper live = StartHelper();
  ASSERT_GT(live.pid, 0);
  Helper killed = StartHelper();
  ASSERT_GT(killed.pid, 0);
  pid_t guard = launchtest::ParentOf(killed.browser);
  ASSERT_GT(guard, 1);
  for (const std::string& seen :
       {testsupport::ProcessName(guard), testsupport::CommandLine(guard)}) {
    EXPECT_EQ(seen, "cdp-guard");
    EXPECT_THAT(seen, Not(HasSubstr("launch_help")));
  }
  EXPECT_THAT(testsupport::ProcessName(killed.pid), HasSubstr("launch_help"));

  std::string leftDir = base::DirPath(killed.profile);
  // The guard first: it would clean up at once, had it seen the helper go.
  ASSERT_EQ(::kill(guard, SIGKILL), 0);
  ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(killed.pid, nullptr, 0), killed.pid);
  // Whatever of the browser outlived its guard would be an orphan; a user
  // would end it by hand. Here the test does, so that the directory is idle.
  ::kill(-killed.browser, SIGKILL);
  EXPECT_TRUE(Eventually([&] {
    for (pid_t p : ProcessesMentioning(leftDir)) ::kill(p, SIGKILL);
    return !GroupAlive(killed.browser) && ProcessesMentioning(leftDir).empty() &&
           !testsupport::Alive(guard);
  }));
  ASSERT_TRUE(Exists(killed.profile)) << "nothing is left to remove it";

  auto launched = cdp::Launch(Options());
  ASSERT_TRUE(launched.ok()) << launched.error().Message();
  auto next = std::move(*launched);
  EXPECT_FALSE(Exists(leftDir));
  EXPECT_TRUE(Exists(live.profile));
  EXPECT_TRUE(GroupAlive(live.browser));
  EXPECT_EQ(TmpLeftovers().size(), 2u);  // the live helper's and the new launch's

  next.reset();
  ASSERT_EQ(::kill(live.pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(live.pid, nullptr, 0), live.pid);
  EXPECT_TRUE(Eventually([&] { return TmpLeftovers().empty(); }));
}

}  // namespace
