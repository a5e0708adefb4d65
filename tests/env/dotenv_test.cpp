/*
 * Checks the reading of .env files and the trimming of white space. Tables of file texts go
 * through parseDotEnv and are compared with the exact map of names and values, and further cases
 * tell a file that cannot be read from one that is merely empty. trimSpace is then tested on its
 * own, with each Unicode blank in UTF-8 and with malformed or neighbouring byte sequences that
 * must stay.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "env/readers.h"
#include "support/env_fixture.h"

namespace {

using env::EnvSource;

struct DotEnvCase {
  const char* name;
  std::string text;
  EnvSource want;
};

TEST(DotEnv, ParsesLinesByTheFileRules) {
  // A line is split at its first '=' and both sides are trimmed, so "A=b=c==" gives A the value
  // "b=c==". A '#' starts a comment only as the first character that is not blank. In "empty name"
  // both lines have the name "", so the second one's empty value replaces v. The literals with a
  // byte-order mark are broken before the A because a hex escape would otherwise swallow that
  // letter as another digit.
  const DotEnvCase cases[] = {
      {"empty file", "", {}},
      {"only blanks and comments", "\n  \n\t# A=1\n   #B=2\n", {}},
      {"blanks around name, = and end", "  NAME  =  a  b \t\n", {{"NAME", "a  b"}}},
      {"no final line feed", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"later line wins", "A=1\nA=2\nA=3\n", {{"A", "3"}}},
      {"quotes stay", "D=\"x y\"\nS='z'\n", {{"D", "\"x y\""}, {"S", "'z'"}}},
      {"name without = is skipped", "JUSTNAME\nA=1\n", {{"A", "1"}}},
      {"# after the first character belongs", "A#B=c # d\n", {{"A#B", "c # d"}}},
      {"second = belongs to the value", "A=b=c==\n", {{"A", "b=c=="}}},
      {"CR LF reads like LF", "A=1\r\nB= 2 \r\n\r\n", {{"A", "1"}, {"B", "2"}}},
      {"byte-order mark joins the first name",
       "\xEF\xBB\xBF"
       "A=1\nB=2\n",
       {{"\xEF\xBB\xBF"
         "A",
         "1"},
        {"B", "2"}}},
      {"export prefix is part of the name", "export A=1\n", {{"export A", "1"}}},
      {"empty name", "=v\n  =  \n", {{"", ""}}},
      {"empty value", "A=\nB =   \n", {{"A", ""}, {"B", ""}}},
      {"no expansion or continuation", "A=$HOME\\\nB=${A}\n", {{"A", "$HOME\\"}, {"B", "${A}"}}},
      {"unicode blanks trimmed",
       "\xE3\x80\x80"
       "A\xC2\xA0=\xE2\x80\x83x y\xC2\x85\n",
       {{"A", "x y"}}},
      {"zero-width space and stray bytes are not blanks",
       "A=\xE2\x80\x8Bx\xC2\n",
       {{"A", "\xE2\x80\x8Bx\xC2"}}},
  };
  envtest::TempTree tree;
  for (const DotEnvCase& c : cases) {
    std::string path = tree.file(".env", c.text);
    std::optional<EnvSource> got = env::parseDotEnv(path);
    // A fatal check, because the next line dereferences the optional.
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// A file that cannot be read gives no value, while an empty file gives a value with nothing in it,
// so a caller can tell the two apart.
TEST(DotEnv, UnreadableFileIsNone) {
  envtest::TempTree tree;
  EXPECT_FALSE(env::parseDotEnv(tree.path("missing")).has_value());
  EXPECT_FALSE(env::parseDotEnv(tree.dir("adir")).has_value());
  EXPECT_TRUE(env::parseDotEnv(tree.file("empty", "")).has_value());
  // A FIFO used to block the settings loader for good and /dev/zero to eat
  // memory; the alarm turns a regression into a failure instead of a hang.
  ::alarm(20);
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0644), 0);
  EXPECT_FALSE(env::parseDotEnv(tree.path("fifo")).has_value());
  EXPECT_FALSE(env::parseDotEnv(tree.link("zero", "/dev/zero")).has_value());
  ::alarm(0);
}

struct TrimCase {
  std::string in;
  std::string want;
};

TEST(TrimSpace, EveryUnicodeBlankAndNothingElse) {
  // The 25 characters that Unicode classes as white space, each in its UTF-8 form of one to three
  // bytes.
  const char* blanks[] = {
      "\t",           "\n",           "\v",
      "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80",
  };
  for (const char* b : blanks) {
    // The blank stands twice at either end and once between the letters: trimming has to repeat at
    // both ends and leave the inner one alone.
    std::string s = std::string(b) + b + "a" + b + "b" + b + b;
    // The failure text is printed with escapes, since the blanks themselves would be invisible.
    EXPECT_EQ(env::trimSpace(s), std::string("a") + b + "b") << testing::PrintToString(b);
  }

  // Trimming works on whole, well-formed sequences and not on single bytes. In "\xE2\x80 " the
  // final space goes but the truncated sequence before it stays, and in "\xF0\xE2\x80\x80" the
  // last three bytes are taken off as U+2000, leaving the stray F0.
  const TrimCase cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},    // zero-width space is not white space
      {"\x1C\x1F", "\x1C\x1F"},            // nor are the separator controls
      {"\xC2", "\xC2"},                    // truncated sequence
      {"\x85 x \xA0", "\x85 x \xA0"},      // continuation bytes alone
      {"\xE2\x80 ", "\xE2\x80"},           // truncated, then a real blank
      {"\xC0\xA0x", "\xC0\xA0x"},          // overlong form of a space
      {"\xE0\x80\xA0x", "\xE0\x80\xA0x"},  // overlong again
      {"\xF0\xE2\x80\x80", "\xF0"},        // stray lead byte before U+2000
      {"\xE2\x80\x85x", "x"},              // U+2005
      {"x\xE2\x80\x8A", "x"},              // U+200A, last of the run
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},  // U+200B just past it
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(env::trimSpace(c.in), c.want) << testing::PrintToString(c.in);
  }
}

}  // namespace
