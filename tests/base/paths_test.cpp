#include "base/paths.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
  const char* in;
  const char* want;
};

TEST(Paths, IsAbs) {
  EXPECT_TRUE(base::IsAbsPath("/"));
  EXPECT_TRUE(base::IsAbsPath("//x"));
  EXPECT_FALSE(base::IsAbsPath(""));
  EXPECT_FALSE(base::IsAbsPath("./x"));
  EXPECT_FALSE(base::IsAbsPath(" /x"));
}

TEST(Paths, Clean) {
  const Case cases[] = {
      // empty and root
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"///", "/"},
      {"/.", "/"},
      // doubled and trailing slashes
      {"a//b", "a/b"},
      {"a///b//", "a/b"},
      {"/a/b/", "/a/b"},
      {"a/./b/.", "a/b"},
      // .. takes the element before it
      {"a/..", "."},
      {"a/b/..", "a"},
      {"a/b/../../c", "c"},
      {"/srv/app/../logs/", "/srv/logs"},
      {"a/./../b", "b"},
      // .. right after the root of a rooted path goes
      {"/..", "/"},
      {"/../x", "/x"},
      {"/a/../..", "/"},
      {"//../../a/", "/a"},
      // .. at the start of a relative path stays
      {"..", ".."},
      {"../x", "../x"},
      {"../../x/..", "../.."},
      {"a/b/../../..", ".."},
      {"./../a", "../a"},
      {"../a/../../b", "../../b"},
      // names that only look special
      {"...", "..."},
      {"..a/.b/", "..a/.b"},
      {"a/.../..", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::cleanPath(c.in), c.want) << '"' << c.in << '"';
}

TEST(Paths, Join) {
  struct JoinCase {
    std::vector<std::string_view> parts;
    const char* want;
  };
  const JoinCase cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"", ""}, ""},
      {{"", "x"}, "x"},
      {{"x", ""}, "x"},
      {{"a", "", "b"}, "a/b"},
      {{"/srv/app", "../logs/"}, "/srv/logs"},
      {{"/pool//", "s", "cookies.json"}, "/pool/s/cookies.json"},
      {{"/", ".."}, "/"},
      {{"/", "/"}, "/"},
      {{"a/", "/b"}, "a/b"},
      {{"rel", "../.."}, ".."},
      {{"..", "x"}, "../x"},
      {{".", "."}, "."},
      {{"/w", "./"}, "/w"},
      {{"", ".relaymoor", "gemini-accounts"}, ".relaymoor/gemini-accounts"},
      {{"/h/", ".relaymoor", "sessions.log"}, "/h/.relaymoor/sessions.log"},
  };
  for (const JoinCase& c : cases) {
    std::string got;
    switch (c.parts.size()) {
      case 0:
        got = base::JoinPath({});
        break;
      case 1:
        got = base::JoinPath({c.parts[0]});
        break;
      case 2:
        got = base::JoinPath({c.parts[0], c.parts[1]});
        break;
      default:
        got = base::JoinPath({c.parts[0], c.parts[1], c.parts[2]});
        break;
    }
    std::string label;
    for (std::string_view p : c.parts) label += '"' + std::string(p) + "\" ";
    EXPECT_EQ(got, c.want) << label;
  }
}

TEST(Paths, Dir) {
  const Case cases[] = {
      {"", "."},      {"cookies.json", "."},  {"..", "."},
      {"/", "/"},     {"/cookies.json", "/"}, {"a/b/c", "a/b"},
      {"a//b", "a"},  {"/a/b/", "/a/b"},  // the last element of "/a/b/" is the empty one
      {"./x", "."},   {"../x", ".."},         {"a/../b/c", "b"},
      {"/../x", "/"}, {"//a//b", "/a"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::DirPath(c.in), c.want) << '"' << c.in << '"';
}

}  // namespace
