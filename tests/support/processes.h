// A look at the process table, and waiting for a condition, for tests that
// check what a program leaves running.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Calls `visit(pid)` for every process in /proc.
template <typename Visit>
void ForEachProcess(Visit visit) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid > 0 && *end == '\0') visit(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
}

// Pids of live processes whose command line mentions `text`.
inline std::vector<pid_t> ProcessesMentioning(const std::string& text) {
  std::vector<pid_t> out;
  ForEachProcess([&](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::stringstream cmd;
    cmd << in.rdbuf();
    if (cmd.str().find(text) != std::string::npos) out.push_back(pid);
  });
  return out;
}

// Polls `done` until it holds or `limit` passes.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testsupport
