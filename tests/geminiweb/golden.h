// The expected texts under tests/geminiweb/golden, for byte-exact comparisons.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "sys/fs.h"

namespace geminiweb {

inline std::string Golden(const std::string& name) {
  auto text = sys::ReadFile(std::string(GOLDEN_DIR) + "/" + name);
  EXPECT_TRUE(text.ok()) << text.error().Message();
  return text.ok() ? *text : "";
}

}  // namespace geminiweb
