/*
 * Queries the process's environment, directory, user and file identity afresh on each call,
 * caching nothing; strings are returned as copies.
 */
#include "sys/process_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace sys {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> EnvironEntries() {
  std::vector<std::string> out;
  // `environ` itself can be null, for instance after clearenv().
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::optional<std::string> CurrentDir() {
  std::string buf(4096, '\0');
  while (true) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
    // ERANGE means the path did not fit, so the buffer doubles (4096, then 8192) and getcwd runs
    // again.
    if (errno != ERANGE) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // stat follows symbolic links, so a link and its target count as the same file.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool RunningAsRoot() {
  return ::geteuid() == 0;
}

}  // namespace sys
