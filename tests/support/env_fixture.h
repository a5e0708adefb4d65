// Small helpers for the settings tests: a temporary directory tree, files in
// it, and changes to the working directory that are undone when the test ends.
// The scoped environment variable is the one in support/scratch.h.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/paths.h"
#include "support/scratch.h"
#include "sys/fs.h"
#include "sys/process_env.h"

namespace envtest {

// A temporary directory with helpers for building a tree of settings files.
class TempTree : public testsupport::TempDir {
 public:
  TempTree() : TempDir("env-test-") {}

  const std::string& root() const { return path(); }
  using TempDir::path;
  std::string path(std::string_view rel) const { return base::JoinPath({path(), rel}); }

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
