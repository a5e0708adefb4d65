// What the launcher's tests share besides support/scratch.h: small files and
// a look at the process table.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cdp/launcher.h"
#include "support/processes.h"
#include "support/scratch.h"
#include "sys/fs.h"

namespace launchtest {

inline void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline bool GroupAlive(pid_t pgid) {
  return ::kill(-pgid, 0) == 0 || errno != ESRCH;
}

using testsupport::Eventually;
using testsupport::ForEachProcess;
using testsupport::ParentOf;
using testsupport::ProcessesMentioning;

// A launch under a TMPDIR too long for the browser's sockets goes to /tmp
// instead, out of the test's sight, and sweeps /tmp before it: a test whose
// TMPDIR would not fit fails before it launches anything.
inline void RequireRoomFor(const std::string& tmpdir) {
  auto dir = cdp::BrowserDirFor({tmpdir}, std::string(16, 'x'));
  ASSERT_TRUE(dir.ok()) << dir.error().Message();
}

// Pids of the live (not zombie) processes in process group `pgid`.
inline std::vector<pid_t> GroupMembers(pid_t pgid) {
  std::vector<pid_t> out;
  ForEachProcess([&](pid_t pid) {
    std::string stat = testsupport::ReadProcFile(pid, "stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0, group = 0;
    fields >> state >> ppid >> group;
    if (group == pgid && state != "Z") out.push_back(pid);
  });
  return out;
}

// The open descriptors of `pid`, each with what it refers to.
inline std::map<int, std::string> OpenFds(pid_t pid) {
  std::map<int, std::string> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[4096];
    ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target);
    out[std::atoi(e->d_name)] = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
  }
  ::closedir(d);
  return out;
}

}  // namespace launchtest
