#include "base/error.h"

#include <gtest/gtest.h>

namespace {

TEST(Error, ChainKeepsEveryPrefixAndTheInnermostKind) {
  base::Error inner = base::Error::New("deadline exceeded", base::ErrorKind::Deadline);
  base::Error mid = base::Error::Wrap("failed to navigate to gemini: ", inner);
  base::Error outer = base::Error::Wrap("failed to navigate: ", mid);
  EXPECT_EQ(outer.Message(), "failed to navigate: failed to navigate to gemini: deadline exceeded");
  EXPECT_TRUE(outer.Is(base::ErrorKind::Deadline));
  EXPECT_EQ(outer.cause().Message(), mid.Message());
  EXPECT_FALSE(inner.cause());
}

// Wrapping success means a caller lost track of its own result: a debug build
// stops there, a release build keeps the success.
TEST(ErrorDeathTest, WrappingSuccessIsCaughtInDebugBuilds) {
  EXPECT_FALSE(base::Error::Success());
  EXPECT_DEBUG_DEATH({ EXPECT_FALSE(base::Error::Wrap("failed to x: ", base::Error::Success())); },
                     "wrapping success");
}

// A detail is found by its type through every wrap, adds nothing to the
// text, and is not mistaken for a detail of another type.
TEST(Error, DetailIsFoundByItsTypeThroughTheChain) {
  struct Code {
    int value;
  };
  struct Other {
    int value;
  };
  base::Error inner = base::Error::WithDetail("gone (7)", Code{7}, base::ErrorKind::Closed);
  base::Error outer = base::Error::Wrap("failed to y: ", base::Error::Wrap("failed to x: ", inner));
  EXPECT_EQ(outer.Message(), "failed to y: failed to x: gone (7)");
  EXPECT_TRUE(outer.Is(base::ErrorKind::Closed));
  ASSERT_NE(outer.Detail<Code>(), nullptr);
  EXPECT_EQ(outer.Detail<Code>()->value, 7);
  EXPECT_EQ(outer.Detail<Other>(), nullptr);
  EXPECT_EQ(base::Error::New("gone (7)").Detail<Code>(), nullptr);
  EXPECT_EQ(base::Error::Success().Detail<Code>(), nullptr);
}

TEST(Expected, HoldsValueOrError) {
  base::Expected<int> v = 7;
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 7);
  EXPECT_FALSE(v.error());
  base::Expected<int> e = base::Error::New("boom");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().Message(), "boom");
}

}  // namespace
