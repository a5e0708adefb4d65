// A process that takes stop signals for the tests, one line of its input per
// wait:
//
//   sys_stop_signals_helper [pending]
//
// With "pending" it sends itself SIGTERM before it subscribes (started with
// the signal blocked, it is then held pending). It prints "ready" once
// subscribed; then, for each line "take" it waits for a signal, for each line
// "wake" it wakes its wait first, and prints the answer's count and the
// signal's number or "none" ("1 15", "2 none"). A line "hold" holds SIGHUP
// and SIGQUIT off (sys::EndSignalsHeld) and "release" lets them go, each
// answered with its count and the word ("3 held").
// It exits 0 at the end of its input, 1 on a failure.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "sys/stop_signals.h"

int main(int argc, char** argv) {
  // SIGQUIT ends it in the tests: no core file of it anywhere.
  rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (argc > 1 && std::string(argv[1]) == "pending") ::kill(::getpid(), SIGTERM);
  if (base::Error err = sys::SubscribeStopSignals()) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int count = 0;
  std::optional<sys::EndSignalsHeld> held;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "hold" || line == "release") {
      if (line == "hold") {
        held.emplace();
      } else {
        held.reset();
      }
      std::printf("%d %s\n", ++count, line == "hold" ? "held" : "released");
      std::fflush(stdout);
      continue;
    }
    auto wakeup = sys::MakeWakeup();
    if (!wakeup) {
      std::fprintf(stderr, "%s\n", wakeup.error().Message().c_str());
      return 1;
    }
    if (line == "wake") sys::Wake(*wakeup);
    auto taken = sys::TakeStopSignal(*wakeup);
    if (!taken) {
      std::fprintf(stderr, "%s\n", taken.error().Message().c_str());
      return 1;
    }
    ++count;
    if (*taken) {
      std::printf("%d %d\n", count, **taken);
    } else {
      std::printf("%d none\n", count);
    }
    std::fflush(stdout);
  }
  return 0;
}
