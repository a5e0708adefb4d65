// One run of the benchmarked job, as a whole process:
//   cdp_bench_job floor           launch headless, connect, close
//   cdp_bench_job floor-window    the same with a window (needs DISPLAY)
//   cdp_bench_job job URL FILE    launch headless, connect, new page, navigate
//                                 to URL, read its cookies, write them to FILE,
//                                 close
//   cdp_bench_job login FILE      the login's own steps with a window, through
//                                 the library's calls (NewBrowser, NewPage,
//                                 NavigateToGemini, GetPageCookies,
//                                 SaveCookiesToFile, Close), without the wait
//                                 for a signal: where a login's time goes
// Prints this process's own peak resident memory (VmHWM) in kB.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cdp/connect.h"
#include "cdp/launcher.h"
#include "cdp/page/page.h"
#include "cdp/router/connection.h"
#include "geminiweb/browser.h"
#include "geminiweb/navigation.h"
#include "geminiweb/page_cookies.h"
#include "geminiweb/store/cookie_file.h"
#include "sys/fs.h"
#include "sys/process_env.h"

namespace {

// The browser as a program's main finds it: by this process's environment.
cdp::LaunchOptions LaunchOptions() {
  return cdp::LaunchOptionsFromEnv(sys::EnvironEntries(), sys::CurrentDir().value_or("."));
}

int Fail(const char* what, const base::Error& err) {
  std::fprintf(stderr, "%s: %s\n", what, err.Message().c_str());
  return 1;
}

long PeakResidentKb() {
  auto status = sys::ReadFile("/proc/self/status");
  if (!status) return -1;
  size_t pos = status->find("VmHWM:");
  return pos == std::string::npos ? -1 : std::strtol(status->c_str() + pos + 6, nullptr, 10);
}

// With BENCH_STEPS set, each step's time goes to standard error.
struct Laps {
  bool on = std::getenv("BENCH_STEPS") != nullptr;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  void operator()(const char* step) {
    auto now = std::chrono::steady_clock::now();
    if (on) {
      std::fprintf(stderr, "%-9s %6.1f ms\n", step,
                   std::chrono::duration<double, std::milli>(now - last).count());
    }
    last = now;
  }
};

// The steps of a login between its start and its wait, and after the wait.
int RunLogin(const char* cookieFile) {
  Laps lap;
  auto browser = geminiweb::NewBrowser(true, LaunchOptions());
  if (!browser) return Fail("browser", browser.error());
  lap("browser");
  auto page = cdp::NewPage(browser->browser);
  if (!page) return Fail("new page", page.error());
  lap("new page");
  if (base::Error err = geminiweb::NavigateToGemini(*page)) return Fail("navigate", err);
  lap("navigate");
  auto cookies = geminiweb::GetPageCookies(*page);
  if (!cookies) return Fail("cookies", cookies.error());
  lap("cookies");
  if (base::Error err = geminiweb::SaveCookiesToFile(*cookies, cookieFile)) {
    return Fail("save", err);
  }
  lap("save");
  if (base::Error err = browser->Close()) return Fail("close", err);
  lap("close");
  // The last handle on the launch ends the browser's group and waits for
  // its guard, as the login's process does on its way out.
  *browser = geminiweb::Browser{};
  lap("guard");
  return 0;
}

int Run(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "login") == 0) return RunLogin(argv[2]);
  Laps lap;
  const bool job = argc >= 4 && std::strcmp(argv[1], "job") == 0;
  cdp::LaunchOptions options = LaunchOptions();
  options.headless = !(argc >= 2 && std::strcmp(argv[1], "floor-window") == 0);
  auto browser = cdp::Launch(options);
  if (!browser) return Fail("launch", browser.error());
  lap("launch");
  auto conn = cdp::Connect((*browser)->WebSocketUrl());
  if (!conn) return Fail("connect", conn.error());
  lap("connect");
  if (job) {
    auto page = cdp::NewPage(*conn);
    if (!page) return Fail("new page", page.error());
    lap("new page");
    if (base::Error err = cdp::Navigate(*page, argv[2])) return Fail("navigate", err);
    lap("navigate");
    if (base::Error err = cdp::WaitLoad(*page)) return Fail("wait", err);
    lap("wait");
    auto cookies = geminiweb::GetPageCookies(*page);
    if (!cookies) return Fail("cookies", cookies.error());
    lap("cookies");
    if (base::Error err = geminiweb::SaveCookiesToFile(*cookies, argv[3])) return Fail("save", err);
    lap("save");
  }
  if (base::Error err = cdp::CloseBrowser(**conn)) return Fail("close", err);
  lap("close");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Laps lap;
  int rc = Run(argc, argv);
  // Measured before the guard is waited for, which only frees memory.
  std::printf("%ld\n", PeakResidentKb());
  std::fflush(stdout);
  lap("total");
  return rc;
}
