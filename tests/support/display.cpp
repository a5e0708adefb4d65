#include "support/display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace testsupport {
namespace {

// How long Xvfb may take to accept connections. It takes well under a second
// even on a loaded machine.
constexpr auto kStartLimit = std::chrono::seconds(20);

pid_t xvfbPid = -1;

void endXvfb() {
  if (xvfbPid <= 0) return;
  ::kill(xvfbPid, SIGTERM);
  ::waitpid(xvfbPid, nullptr, 0);
  xvfbPid = -1;
}

base::Error sysError(const std::string& what) {
  return base::Error::New("failed to start Xvfb: " + what + ": " + std::strerror(errno));
}

// Starts Xvfb and returns its display, ":N".
base::Expected<std::string> startXvfb() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return sysError("pipe");
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return sysError("fork");
  }
  if (pid == 0) {
    // The display dies with the test process, however it ends; a test
    // process killed at its time limit leaves no server behind. (The signal
    // comes when the thread that forked ends: gtest's tests run on the main
    // thread.)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGPIPE}) ::signal(s, SIG_DFL);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::fcntl(fds[1], F_SETFD, 0);  // the one descriptor Xvfb keeps
    std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
             "1920x1080x24", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  xvfbPid = pid;
  std::atexit(endXvfb);

  // Xvfb writes the display number and a line feed once it accepts
  // connections; an Xvfb that is missing or fails closes the pipe instead.
  std::string number;
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  bool complete = false;
  while (!complete) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[16];
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && !complete; ++i) {
      if (buf[i] == '\n') {
        complete = true;
      } else {
        number += buf[i];
      }
    }
  }
  ::close(fds[0]);
  if (!complete || number.empty()) {
    endXvfb();
    return base::Error::New(
        "failed to start Xvfb: it named no display within 20 s (is the package xvfb installed? "
        "scripts/install-deps --test installs it)");
  }
  return ":" + number;
}

}  // namespace

base::Expected<std::string> EnsureDisplay() {
  static std::mutex mu;
  static std::string ours;  // the display of our Xvfb, once started
  std::lock_guard lock(mu);
  if (const char* d = std::getenv("DISPLAY"); d && *d) return std::string(d);
  if (ours.empty()) {
    auto display = startXvfb();
    if (!display) return display.error();
    ours = *display;
  }
  return ours;
}

}  // namespace testsupport
