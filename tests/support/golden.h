// The expected texts of a test folder's golden/ (GOLDEN_DIR, set per test
// target), for byte-exact comparisons.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "sys/fs.h"

namespace testsupport {

inline std::string Golden(const std::string& name) {
  auto text = sys::ReadFile(std::string(GOLDEN_DIR) + "/" + name);
  EXPECT_TRUE(text.ok()) << text.error().Message();
  return text.ok() ? *text : "";
}

}  // namespace testsupport
