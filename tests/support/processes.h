// A look at the process table, and waiting for a condition, for tests that
// check what a program leaves running.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The whole of /proc/PID/<what>; "" when the process went meanwhile. A read
// of a process that exits under it fails with ESRCH, which std::ifstream
// throws from inside its buffer, so the file is read with plain calls.
inline std::string ReadProcFile(pid_t pid, const char* what) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + what;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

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
    if (ReadProcFile(pid, "cmdline").find(text) != std::string::npos) out.push_back(pid);
  });
  return out;
}

// The parent of `pid`, or -1.
inline pid_t ParentOf(pid_t pid) {
  std::string stat = ReadProcFile(pid, "stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  long ppid = -1;
  fields >> state >> ppid;
  return static_cast<pid_t>(ppid);
}

// Whether `pid` is a live process (not gone, not a zombie waiting to be reaped).
inline bool Alive(pid_t pid) {
  std::string stat = ReadProcFile(pid, "stat");
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

// What `pkill NAME` matches: the process's name (/proc/PID/comm, at most 15
// bytes), without its newline.
inline std::string ProcessName(pid_t pid) {
  std::string name = ReadProcFile(pid, "comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// What `pkill -f TEXT` matches: the command line, its arguments joined by
// spaces, trailing NULs dropped.
inline std::string CommandLine(pid_t pid) {
  std::string s = ReadProcFile(pid, "cmdline");
  while (!s.empty() && s.back() == '\0') s.pop_back();
  for (char& c : s) {
    if (c == '\0') c = ' ';
  }
  return s;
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
