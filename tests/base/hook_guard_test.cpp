// The guard of a test hook: whoever holds it last puts the hook back, once.
#include "base/hook_guard.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string current = "none";
std::vector<std::string> exchanges;  // every hook set, in order

std::string Exchange(std::string hook) {
  exchanges.push_back(hook);
  return std::exchange(current, std::move(hook));
}

base::HookGuard<std::string> Set(std::string hook) {
  return {&Exchange, Exchange(std::move(hook))};
}

// A guard moved on (into a fixture's member, out of a helper) leaves a
// moved-from one behind that goes first: were it still armed, it would put
// back the old hook while the new owner still counts on its own.
TEST(HookGuard, OnlyTheLastOwnerPutsTheHookBack) {
  current = "none";
  exchanges.clear();
  {
    auto outer = Set("outer");
    std::optional<base::HookGuard<std::string>> first(Set("inner"));
    std::optional<base::HookGuard<std::string>> second(std::move(*first));
    first.reset();
    EXPECT_EQ(current, "inner");
    std::optional<base::HookGuard<std::string>> third(std::move(*second));
    second.reset();
    EXPECT_EQ(current, "inner");
    third.reset();
    EXPECT_EQ(current, "outer");
  }
  EXPECT_EQ(current, "none");
  EXPECT_EQ(exchanges, (std::vector<std::string>{"outer", "inner", "outer", "none"}));
}

}  // namespace
