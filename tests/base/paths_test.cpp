#include "base/paths.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* in;
  const char* want;
};

TEST(Paths, Clean) {
  const Case cases[] = {
      {"", "."},           {"/", "/"},          {"//", "/"},        {"a//b", "a/b"},
      {"a/./b/", "a/b"},   {"/a/../..", "/"},   {"/../x", "/x"},    {"../x", "../x"},
      {"../../x/..", "../.."}, {"a/..", "."},   {"./", "."},        {"a/b/../../..", ".."},
      {"/srv/app/../logs/", "/srv/logs"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::CleanPath(c.in), c.want) << c.in;
}

TEST(Paths, Join) {
  EXPECT_EQ(base::JoinPath({"/srv/app", "../logs/"}), "/srv/logs");
  EXPECT_EQ(base::JoinPath({"", "x"}), "x");
  EXPECT_EQ(base::JoinPath({"", ""}), "");
  EXPECT_EQ(base::JoinPath({"/pool//", "s", "cookies.json"}), "/pool/s/cookies.json");
  EXPECT_EQ(base::JoinPath({"a", "", "b"}), "a/b");
  EXPECT_EQ(base::JoinPath({"/", ".."}), "/");
}

TEST(Paths, Dir) {
  const Case cases[] = {
      {"cookies.json", "."}, {"/cookies.json", "/"}, {"a/b/c", "a/b"},
      {"a//b", "a"},         {"/a/b/", "/a/b"},      {"./x", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(base::DirPath(c.in), c.want) << c.in;
}

}  // namespace
