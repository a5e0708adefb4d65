/*
 * Checks the readers that turn an EnvSource, a map of names to text, into strings, switches and
 * integers, and the function that resolves a path against a working directory. Each test walks a
 * table with non-fatal expectations, so one bad row does not hide the rest.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "env/readers.h"

namespace {

using env::EnvSource;

TEST(Readers, GetEnvValTakesTheFirstNonBlankTrimmed) {
  // NBSP holds the UTF-8 no-break space, which is not ASCII whitespace, yet the row listing it
  // before X expects it to count as blank.
  const EnvSource e = {{"BLANK", " \t "},  {"EMPTY", ""},    {"X", "x"},
                       {"PAD", "  p q  "}, {"lower", "low"}, {"NBSP", "\xC2\xA0"}};
  struct Case {
    std::initializer_list<std::string_view> names;
    const char* want;
  };
  // Names are tried in list order: EMPTY is passed over and PAD gives "p q", inner space kept.
  // LOWER misses lower because case counts.
  const Case cases[] = {
      {{"BLANK", "X"}, "x"},    {{"EMPTY", "PAD"}, "p q"}, {{"X", "PAD"}, "x"},  {{"MISSING"}, ""},
      {{"BLANK", "EMPTY"}, ""}, {{"LOWER"}, ""},           {{"NBSP", "X"}, "x"}, {{}, ""},
  };
  for (const Case& c : cases) {
    std::string label;
    for (std::string_view n : c.names) label += std::string(n) + " ";
    EXPECT_EQ(env::getEnvVal(e, c.names), c.want) << label;
  }
}

TEST(Readers, EnvBoolSwitchWords) {
  struct Case {
    const char* value;
    bool def;
    bool want;
  };
  // An unknown word must give the default, so "y" appears with both defaults: a fixed answer would
  // fail one of them.
  const Case cases[] = {
      {"1", false, true},     {"true", false, true},  {"yes", false, true},
      {"on", false, true},    {"On", false, true},    {"TRUE", false, true},
      {"YeS", false, true},   {" on\t", false, true}, {"0", true, false},
      {"false", true, false}, {"no", true, false},    {"off", true, false},
      {"OFF", true, false},   {"FaLsE", true, false}, {"y", true, true},
      {"y", false, false},    {"n", true, true},      {"enabled", false, false},
      {"2", true, true},      {"", true, true},       {"  ", false, false},
      {"o n", false, false},  {"tru", true, true},    {"truee", false, false},
  };
  for (const Case& c : cases) {
    const EnvSource e = {{"V", c.value}};
    EXPECT_EQ(env::envBool(e, {"V"}, c.def), c.want) << '"' << c.value << "\" def " << c.def;
  }
  EXPECT_TRUE(env::envBool({}, {"V"}, true));
}

TEST(Readers, EnvIntIsStrictDecimal) {
  // No row parses to 99, so a rejected value cannot be mistaken for a parsed one.
  constexpr int64_t kDef = 99;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* value;
    int64_t want;
  };
  // Range is judged by value, not length: many leading zeros before 1 still give 1. The minimum is
  // accepted though its magnitude is one above kMax.
  const Case cases[] = {
      {"+42", 42},
      {"-7", -7},
      {" 12 ", 12},
      {"007", 7},
      {"-0", 0},
      {"1_000", kDef},
      {"0x10", kDef},
      {"1e3", kDef},
      {"1.0", kDef},
      {"12345678901234567890", kDef},  // twenty digits
      {"9223372036854775807", kMax},
      {"+9223372036854775807", kMax},
      {"9223372036854775808", kDef},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kDef},
      {"00000000000000000000000001", 1},
      {"+", kDef},
      {"-", kDef},
      {"+-1", kDef},
      {"--1", kDef},
      {"1 2", kDef},
      {"12abc", kDef},
      {"\xD9\xA1", kDef},  // ARABIC-INDIC DIGIT ONE
      {"", kDef},
      {"   ", kDef},
  };
  for (const Case& c : cases) {
    const EnvSource e = {{"N", c.value}};
    EXPECT_EQ(env::envInt(e, {"N"}, kDef), c.want) << '"' << c.value << '"';
  }
}

TEST(Readers, ResolveAbs) {
  struct Case {
    const char* raw;
    const char* cwd;
    const char* want;
  };
  // A relative cwd gives a relative result: "../../a" in "rel" uses one ".." to cancel rel and
  // keeps the other, leaving "../a".
  const Case cases[] = {
      {"", "/w", ""},
      {"/a/../b/", "/w", "/a/../b/"},  // absolute: untouched, not cleaned
      {"//x", "/w", "//x"},
      {"./x/../y/", "/w", "/w/y"},
      {"./", "/w/", "/w"},
      {"../logs/", "/srv/app", "/srv/logs"},
      {"../../..", "/srv", "/"},
      {"x", "", "x"},
      {"a//b", "rel", "rel/a/b"},
      {"../a", "rel", "a"},
      {"../../a", "rel", "../a"},
      {".", ".", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(env::resolveAbs(c.raw, c.cwd), c.want) << c.raw << " in " << c.cwd;
  }
}

}  // namespace
