// Small helpers for the settings tests: a temporary directory tree, files in
// it, and changes to the process environment and working directory that are
// undone when the test ends (each test also runs as its own process).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "sys/fs.h"
#include "sys/process_env.h"

namespace envtest {

class TempTree {
 public:
  TempTree() {
    auto dir = sys::MakeTempDir("env-test-");
    EXPECT_TRUE(dir.ok()) << dir.error().Message();
    root_ = dir.ok() ? *dir : "/nonexistent-env-test";
  }
  ~TempTree() { (void)sys::RemoveTree(root_); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(std::string_view rel) const { return base::JoinPath({root_, rel}); }

  std::string dir(std::string_view rel) const {
    std::string p = path(rel);
    base::Error err = sys::MakeDirs(p, 0755);
    EXPECT_FALSE(err) << err.Message();
    return p;
  }

  std::string file(std::string_view rel, std::string_view text) const {
    std::string p = path(rel);
    dir(base::DirPath(rel));
    base::Error err = sys::ReplaceFile(p, text, 0644);
    EXPECT_FALSE(err) << err.Message();
    return p;
  }

  std::string link(std::string_view rel, const std::string& target) const {
    std::string p = path(rel);
    EXPECT_EQ(::symlink(target.c_str(), p.c_str()), 0) << p;
    return p;
  }

 private:
  std::string root_;
};

// Sets (or, with none, unsets) variables and puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  void set(const std::string& name, std::optional<std::string> value) {
    saved_.emplace_back(name, sys::GetEnv(name));
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Changes the working directory and returns to the old one.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) : old_(sys::CurrentDir().value_or("/")) {
    EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
  }
  ~ScopedChdir() { (void)!::chdir(old_.c_str()); }
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string old_;
};

}  // namespace envtest
