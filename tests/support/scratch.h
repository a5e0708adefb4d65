// What many tests need around the process: environment variables set for a
// scope, a temporary directory removed at the end, a file's mode bits and the
// names in a folder. Written on the system calls alone, so that the tests of
// the library's own file helpers do not check them with themselves.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace testsupport {

// Sets (or, with nullopt, unsets) variables and puts the old values back,
// last one first, when it goes out of scope. As a member of a fixture it
// restores them when the test ends, even when tests share one process.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const std::string& name, std::optional<std::string> value) {
    set(name, std::move(value));
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ScopedEnv& set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    Apply(name, value);
    return *this;
  }

 private:
  static void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// TMPDIR, else /tmp.
inline std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// A fresh directory under `base` (TMPDIR, else /tmp, by default), mode 0700,
// removed with all it holds at the end of the scope.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "test-") : TempDir(prefix, TempRoot()) {}
  TempDir(std::string_view prefix, const std::string& base) {
    std::string name = base + "/" + std::string(prefix) + "XXXXXX";
    if (::mkdtemp(name.data())) {
      path_ = name;
    } else {
      ADD_FAILURE() << "mkdtemp " << name << ": " << std::strerror(errno);
      path_ = "/nonexistent-" + std::string(prefix);
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `rel` below the directory.
  std::string path(std::string_view rel) const {
    return rel.empty() ? path_ : path_ + "/" + std::string(rel);
  }

 private:
  std::string path_;
};

// The permission bits of `path` (symbolic links followed), or 0 with a
// failure when it cannot be looked at.
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "stat " << path << ": " << std::strerror(errno);
    return 0;
  }
  return st.st_mode & 07777;
}

// The names in `dir` without "." and "..", sorted in byte order.
inline std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    ADD_FAILURE() << "opendir " << dir << ": " << std::strerror(errno);
    return out;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace testsupport
