// A process that launches a browser for the launcher's tests.
//
//   cdp_launch_helper           launch headless, print "<pid> <profile dir>",
//                               then wait (SIGINT ignored) until killed
//   cdp_launch_helper --time N  time N launches and closes, one line each
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cdp/launcher.h"
#include "sys/process_env.h"

namespace {

// As a program's main: the launch as this process's environment says.
cdp::LaunchOptions Options() {
  return cdp::LaunchOptionsFromEnv(sys::EnvironEntries(), sys::CurrentDir().value_or("."));
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

int Time(int runs) {
  std::vector<double> launches;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto browser = cdp::Launch(Options());
    auto t1 = std::chrono::steady_clock::now();
    if (!browser) {
      std::fprintf(stderr, "%s\n", browser.error().Message().c_str());
      return 1;
    }
    browser->reset();
    auto t2 = std::chrono::steady_clock::now();
    launches.push_back(Seconds(t1 - t0));
    std::printf("launch %.3f s  close %.3f s\n", Seconds(t1 - t0), Seconds(t2 - t1));
  }
  std::sort(launches.begin(), launches.end());
  std::printf("median launch %.3f s over %d runs\n", launches[launches.size() / 2], runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--time") return Time(std::atoi(argv[2]));
  ::signal(SIGINT, SIG_IGN);
  auto browser = cdp::Launch(Options());
  if (!browser) {
    std::fprintf(stderr, "%s\n", browser.error().Message().c_str());
    return 1;
  }
  std::printf("%d %s\n", static_cast<int>((*browser)->Pid()), (*browser)->ProfileDir().c_str());
  std::fflush(stdout);
  while (true) ::pause();
}
