#include "jsontext/json_text.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "support/golden.h"
#include "sys/fs.h"

namespace jsontext {
namespace {

using testsupport::Golden;

// A record with one field of each kind; the keys carry the letters that fold
// from non-ASCII characters (k, s) and an upper-case one.
struct Rec {
  std::string Name;
  std::string CookieFile;
  int64_t LastUsed = 0;
  double Expires = 0;
  bool HTTPOnly = false;

  // Compares doubles with ==, which takes 0 and -0 as equal, so RecordCases checks the sign of
  // Expires separately.
  bool operator==(const Rec&) const = default;
};

// The order here is the order in which members are written. The entries point into r, so the
// record must stay alive and in place for as long as the fields are used.
JsonFields RecFields(Rec& r) {
  return {{"name", &r.Name},
          {"cookie_file", &r.CookieFile},
          {"last_used", &r.LastUsed},
          {"expires", &r.Expires},
          {"httpOnly", &r.HTTPOnly}};
}

// For the many cases where only the name differs from a default record.
Rec Named(std::string name) {
  Rec r;
  r.Name = std::move(name);
  return r;
}

// Makes a failed comparison readable. std::to_string gives a double six decimals, so a tiny
// Expires shows as 0.000000.
std::string Show(const Rec& r) {
  return "{" + r.Name + "|" + r.CookieFile + "|" + std::to_string(r.LastUsed) + "|" +
         std::to_string(r.Expires) + "|" + (r.HTTPOnly ? "true" : "false") + "}";
}

TEST(JsonWriteTest, RecordLayout) {
  Rec r{"s-1", "/p/s-1/cookies.json", -42, 0, true};
  auto text = WriteJsonRecord(RecFields(r));
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text,
            "{\n"
            "  \"name\": \"s-1\",\n"
            "  \"cookie_file\": \"/p/s-1/cookies.json\",\n"
            "  \"last_used\": -42,\n"
            "  \"expires\": 0,\n"
            "  \"httpOnly\": true\n"
            "}");
  // With no fields the braces stay together, without the line break a filled record has.
  EXPECT_EQ(*WriteJsonRecord({}), "{}");

  // Both ends of the 64-bit range must keep all their digits; passing through a double would round
  // the largest to 9223372036854775808.
  int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(*WriteJsonRecord({{"lo", &lo}, {"hi", &hi}}),
            "{\n  \"lo\": -9223372036854775808,\n  \"hi\": 9223372036854775807\n}");
}

// An optional string: null when empty, both ways; a string fills it, and a
// member of another type is refused as for a plain string.
TEST(JsonTextTest, OptionalStringIsNullWhenEmpty) {
  std::optional<std::string> none, some = "signed-in";
  EXPECT_EQ(*WriteJsonRecord({{"a", &none}, {"b", &some}}),
            "{\n  \"a\": null,\n  \"b\": \"signed-in\"\n}");

  std::optional<std::string> a = "kept", b;
  ASSERT_FALSE(ReadJsonRecord(R"({"a": null, "B": "x\u0041"})", {{"a", &a}, {"b", &b}}));
  EXPECT_EQ(a, "kept");
  EXPECT_EQ(b, "xA");
  base::Error err = ReadJsonRecord(R"({"b": 1})", {{"b", &b}});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("a string"), std::string::npos) << err.Message();
}

// The counterpart is in ListCases, where a top-level null reads back as an empty list.
TEST(JsonWriteTest, EmptyListIsNull) {
  EXPECT_EQ(*WriteJsonList(std::vector<Rec>{}, RecFields), Golden("null_list.json"));
}

// The list written one record at a time: the layout of WriteJsonRecordList
// at the top, at any depth, taken in pieces or whole, and `[]` for none.
TEST(JsonWriteTest, ListWrittenARecordAtATime) {
  Rec a = Named("a"), b = Named("b");
  for (std::size_t indent : {0, 4}) {
    SCOPED_TRACE(indent);
    JsonListWriter empty{.Style = {.Indent = indent}};
    EndJsonList(empty);
    EXPECT_EQ(empty.Text, "[]");

    JsonListWriter list{.Style = {.Indent = indent}};
    std::string taken;
    for (Rec* r : {&a, &b}) {
      ASSERT_FALSE(AddJsonListRecord(list, RecFields(*r)));
      taken += list.Text;
      list.Text.clear();
    }
    EndJsonList(list);
    taken += list.Text;
    std::string whole = *WriteJsonList(std::vector<Rec>{a, b}, RecFields);
    if (indent == 0) {
      EXPECT_EQ(taken, whole);
    }
    // At a depth, every line but the opening bracket's moves in with it.
    std::string deeper;
    for (char c : whole) {
      deeper.push_back(c);
      if (c == '\n') deeper.append(indent, ' ');
    }
    EXPECT_EQ(taken, deeper);
  }

  // A record that cannot be written leaves nothing of itself, says which it
  // was, and the list goes on.
  double nan = std::nan("");
  JsonListWriter list;
  ASSERT_FALSE(AddJsonListRecord(list, RecFields(a)));
  const std::string before = list.Text;
  base::Error err = AddJsonListRecord(list, {{"x", &nan}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "record 2: field x: unsupported value: NaN");
  EXPECT_EQ(list.Text, before);
  ASSERT_FALSE(AddJsonListRecord(list, RecFields(b)));
  EndJsonList(list);
  EXPECT_EQ(list.Text, *WriteJsonList(std::vector<Rec>{a, b}, RecFields));
}

// The terminal-safe strings: DEL and the C1 controls escaped, a byte that is
// not UTF-8 as the text \xHH (as base::TerminalSafe shows it); everything
// else as the escaping table has it. The plain style keeps the table.
TEST(JsonWriteTest, TerminalSafeStrings) {
  struct Case {
    std::string in, safe, plain;
  } cases[] = {
      {"\x7f", R"("\u007f")", "\"\x7f\""},
      {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", R"("\u0080\u0085\u009b\u009f")",
       "\"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f\""},
      {"\xc2\xa0\xc3\xa9", "\"\xc2\xa0\xc3\xa9\"", "\"\xc2\xa0\xc3\xa9\""},  // past C1: kept
      {"a\xff"
       "b",
       R"("a\\xffb")", R"("a\ufffdb")"},
      {"\xc2", R"("\\xc2")", R"("\ufffd")"},
      {"\xed\xa0\x80", R"("\\xed\\xa0\\x80")", R"("\ufffd\ufffd\ufffd")"},
      {"\x1b<\n", R"("\u001b\u003c\n")", R"("\u001b\u003c\n")"},
  };
  for (Case& c : cases) {
    JsonListWriter safe{.Style = {.TerminalSafe = true}}, plain;
    ASSERT_FALSE(AddJsonListRecord(safe, {{"s", &c.in}}));
    ASSERT_FALSE(AddJsonListRecord(plain, {{"s", &c.in}}));
    EXPECT_EQ(safe.Text, "[\n  {\n    \"s\": " + c.safe + "\n  }") << c.safe;
    EXPECT_EQ(plain.Text, "[\n  {\n    \"s\": " + c.plain + "\n  }") << c.plain;
  }
  // The escapes read back as the text, which for valid UTF-8 is the input.
  std::string in = "x\x7f\xc2\x9by", back;
  JsonListWriter safe{.Style = {.TerminalSafe = true}};
  ASSERT_FALSE(AddJsonListRecord(safe, {{"s", &in}}));
  EndJsonList(safe);
  ASSERT_FALSE(ReadJsonRecordList(safe.Text, [&]() -> JsonFields { return {{"s", &back}}; }));
  EXPECT_EQ(back, in);
}

TEST(JsonWriteTest, EscapingTable) {
  // The explicit length 4 is needed because the first byte is NUL, which would otherwise end the
  // string at once. Literals such as "a\x80" and "b" are split because a hex escape takes in every
  // hex digit that follows, b included. The last row has its marks in the key, so keys go through
  // the same test as values.
  std::vector<std::pair<std::string, std::string>> rows = {
      {"quote", "\"say \"hi\"\""},
      {"backslash", "a\\b"},
      {"named_controls", "\b\f\n\r\t"},
      {"other_controls", std::string("\0\x01\x1b\x1f", 4)},
      {"html", "<b>&amp;</b>"},
      {"line_separators", "\xE2\x80\xA8|\xE2\x80\xA9"},
      {"kept", "/ \x7f \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
      {"stray_continuation",
       "a\x80"
       "b"},
      {"lone_lead_byte", "\xC3"},
      {"cut_short_three_byte",
       "\xE2\x82"
       "z"},
      {"overlong_slash", "\xC0\xAF"},
      {"encoded_surrogate", "\xED\xA0\x80"},
      {"beyond_u10ffff", "\xF4\x90\x80\x80"},
      {"key<with>marks", ""},
  };
  JsonFields fields;
  // Bound by reference, since the field keeps a pointer to the value; a copy would be gone after
  // each turn. For the same reason rows must not grow once the fields are built.
  for (auto& [key, value] : rows) fields.push_back({key, &value});
  auto text = WriteJsonRecord(fields);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text, Golden("escaping.json"));

  // What is valid UTF-8 reads back unchanged.
  std::string quote, controls, html, seps, kept;
  // Only some of the written keys are asked for; the rest are unknown to this field list and are
  // skipped.
  ASSERT_FALSE(ReadJsonRecord(*text, {{"quote", &quote},
                                      {"other_controls", &controls},
                                      {"html", &html},
                                      {"line_separators", &seps},
                                      {"kept", &kept}}));
  // The indexes are positions in the table above, so a row inserted there shifts them.
  EXPECT_EQ(quote, rows[0].second);
  EXPECT_EQ(controls, rows[3].second);
  EXPECT_EQ(html, rows[4].second);
  EXPECT_EQ(seps, rows[5].second);
  EXPECT_EQ(kept, rows[6].second);
}

TEST(JsonWriteTest, FloatForms) {
  struct Case {
    double v;
    const char* want;
  };
  // The rows mark where the form changes: 1e-6 is still written as 0.000001 but 9.99999e-7 with an
  // exponent, and 1e20 in full but 1e21 as 1e+21. A small exponent has no padding zero, as in
  // 1e-7. The last literal, 9007199254740993, has no double of its own and becomes
  // 9007199254740992 before the function sees it.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1700000000.5, "1700000000.5"},
      {1e-6, "0.000001"},
      {1.234e-6, "0.000001234"},
      {9.99999e-7, "9.99999e-7"},
      {1e-7, "1e-7"},
      {-1.25e-7, "-1.25e-7"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {-1e100, "-1e+100"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const Case& c : cases) {
    auto got = JsonFormatFloat(c.v);
    ASSERT_TRUE(got.ok()) << c.want;
    EXPECT_EQ(*got, c.want);
  }
  // JSON has no form for NaN or the infinities, so they must be errors rather than text no reader
  // would accept.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    EXPECT_FALSE(JsonFormatFloat(bad).ok()) << bad;
  }

  Rec r;
  r.Expires = std::nan("");
  // One bad value fails the whole list. The message counts records from 1, so the second one, at
  // index 1, is "record 2".
  auto text = WriteJsonList(std::vector<Rec>{Rec{}, r}, RecFields);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().Message(), "record 2: field expires: unsupported value: NaN");
}

// Written and read back, every finite double is the same bits again; the
// parser's own number conversion is not exact enough for that on its own.
TEST(JsonWriteTest, FloatsSurviveTheRoundTrip) {
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 rng(20240611);
  // The hard cases come first: both sides of the border between subnormal and normal doubles, the
  // smallest and largest magnitudes, values near a change of written form, and minus zero.
  std::vector<double> values = {2.2250738585072011e-308,
                                2.2250738585072014e-308,
                                4.9e-324,
                                DBL_MAX,
                                -DBL_MAX,
                                1e-7,
                                1e21,
                                0.1,
                                -0.0};
  while (values.size() < 200000) {
    // Random bits rather than random numbers spread the values over all exponents. NaN and the
    // infinities are dropped because the writer refuses them.
    double d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) values.push_back(d);
  }
  for (double v : values) {
    double out = 0;
    auto text = WriteJsonRecord({{"v", &v}});
    ASSERT_TRUE(text.ok());
    ASSERT_FALSE(ReadJsonRecord(*text, {{"v", &out}})) << *text;
    // Compares bits because == would accept 0 for -0, hiding a lost sign.
    ASSERT_EQ(std::bit_cast<uint64_t>(out), std::bit_cast<uint64_t>(v)) << *text;
  }
}

// One input with either the record it must give or the error it must cause; an empty error means
// that the read must succeed.
struct ReadCase {
  const char* name;
  std::string text;
  Rec want;           // when `error` is empty
  std::string error;  // the expected message; "*" for any failure
};

// Pins down what the reader accepts, which key wins, and how errors are worded. Numbers are judged
// by how they are written: an integer field refuses 1.0 and 1e2 although both are whole, but takes
// -0. A float field refuses 1e400 as out of range, while 1e-400 quietly becomes zero. In an
// unknown member even 1e999 is skipped without an error.
TEST(JsonReadTest, RecordCases) {
  // Both texts are balanced arrays, so depth is all that sets them apart: 9990 levels inside an
  // unknown member must pass, and 20000 must fail even though the member is skipped.
  const std::string deep = std::string(9990, '[') + std::string(9990, ']');
  const std::string tooDeep = std::string(20000, '[') + std::string(20000, ']');
  // An exact key beats one that matches only after folding, whichever comes first:
  // {"name":"exact","NAME":"folded"} gives "exact". Between keys of equal rank the later wins, and
  // null never replaces a value. An outranked member is still checked for type, so
  // {"name":"a","NAME":1} is an error. Byte positions in messages count from 0: in {"name":"a"} x
  // the object takes bytes 0 to 11, and the stray x is at byte 13.
  const ReadCase cases[] = {
      // Valid texts.
      {"all members",
       R"({"name":"a","cookie_file":"/c","last_used":5,"expires":1.5,"httpOnly":true})",
       {"a", "/c", 5, 1.5, true},
       ""},
      {"white space around and inside",
       " \n\t{ \"name\" : \"a\" ,\r\n\"last_used\":7 } \n",
       {"a", "", 7, 0, false},
       ""},
      {"members missing", "{}", {}, ""},
      {"top-level null", "null", {}, ""},
      {"null members",
       R"({"name":null,"cookie_file":null,"last_used":null,"expires":null,"httpOnly":null})",
       {},
       ""},
      {"null after a value keeps it", R"({"name":"a","name":null})", Named("a"), ""},
      {"members in any order",
       R"({"httpOnly":true,"expires":-3,"name":"n"})",
       {"n", "", 0, -3, true},
       ""},
      {"unknown keys with nested values skipped",
       R"({"x":{"name":"no","y":[1,{"name":"no"},[[]]]},"name":"yes","z":[{"httpOnly":1}],)"
       R"("q":"s","n":1e999,"t":true,"u":null})",
       Named("yes"), ""},
      {"deep nesting inside an unknown member", "{\"x\":" + deep + ",\"name\":\"a\"}", Named("a"),
       ""},
      {"duplicate key: the later wins",
       R"({"name":"a","last_used":1,"name":"b","last_used":2})",
       {"b", "", 2, 0, false},
       ""},
      {"keys without regard to case",
       R"({"NAME":"a","Cookie_File":"c","LAST_USED":3,"Expires":2,"httponly":true})",
       {"a", "c", 3, 2, true},
       ""},
      {"long s and Kelvin sign fold to s and k",
       "{\"la\xC5\xBFt_used\":4,\"coo\xE2\x84\xAAie_file\":\"c\"}",
       {"", "c", 4, 0, false},
       ""},
      {"exact key beats an earlier folded one", R"({"Name":"folded","name":"exact"})",
       Named("exact"), ""},
      {"exact key beats a later folded one", R"({"name":"exact","NAME":"folded"})", Named("exact"),
       ""},
      {"folded duplicates: the later wins", R"({"NAME":"1","Name":"2"})", Named("2"), ""},
      {"a near-miss key is not a field", R"({"names":"x","nam":"y","name ":"z"})", {}, ""},
      {"string escapes", R"({"name":"\u00e9\ud83d\ude00\n\t\"\\\/\u003c"})",
       Named("\xC3\xA9\xF0\x9F\x98\x80\n\t\"\\/<"), ""},
      {"integer limits and minus zero",
       R"({"last_used":-9223372036854775808,"expires":-0})",
       {"", "", std::numeric_limits<int64_t>::min(), -0.0, false},
       ""},
      {"largest integer",
       R"({"last_used":9223372036854775807})",
       {"", "", std::numeric_limits<int64_t>::max(), 0, false},
       ""},
      {"-0 is an integer", R"({"last_used":-0})", {}, ""},
      {"integer into a float field",
       R"({"expires":18446744073709551616})",
       {"", "", 0, 18446744073709551616.0, false},
       ""},
      {"float underflow reads as zero", R"({"expires":1e-400})", {}, ""},
      {"float exponent forms", R"({"expires":1.5E+21})", {"", "", 0, 1.5e21, false}, ""},

      // Not one JSON value.
      {"empty text", "", {}, "invalid JSON at byte 0: incomplete JSON"},
      {"only white space", " \n ", {}, "invalid JSON at byte 3: incomplete JSON"},
      {"trailing garbage",
       R"({"name":"a"} x)",
       {},
       "unexpected text after the JSON value at byte 13"},
      {"two values", "{} {}", {}, "unexpected text after the JSON value at byte 3"},
      {"trailing comma", R"({"name":"a",})", {}, "*"},
      {"missing value", R"({"name":})", {}, "*"},
      {"unterminated", R"({"name":"a")", {}, "*"},
      {"comment", "{/* c */}", {}, "*"},
      {"single quotes", "{'name':'a'}", {}, "*"},
      {"byte order mark", "\xEF\xBB\xBF{}", {}, "*"},
      {"invalid UTF-8 in a string", "{\"name\":\"\xFF\"}", {}, "*"},
      {"lone surrogate escape", R"({"name":"\ud800"})", {}, "*"},
      {"nested too deep", "{\"x\":" + tooDeep + "}", {}, "*"},

      // The wrong shape or type.
      {"array for a record", "[]", {}, "expected an object, not an array"},
      {"string for a record", R"("a")", {}, "expected an object, not a string"},
      {"number for a record", "1", {}, "expected an object, not a number"},
      {"number for a string", R"({"name":1})", {}, "field name takes a string, not a number"},
      {"boolean for a string", R"({"name":true})", {}, "field name takes a string, not a boolean"},
      {"object for a string", R"({"name":{}})", {}, "field name takes a string, not an object"},
      {"array for a string", R"({"name":["a"]})", {}, "field name takes a string, not an array"},
      {"string for an integer",
       R"({"last_used":"1"})",
       {},
       "field last_used takes an integer, not a string"},
      {"boolean for an integer",
       R"({"last_used":false})",
       {},
       "field last_used takes an integer, not a boolean"},
      {"string for a float",
       R"({"expires":"1"})",
       {},
       "field expires takes a number, not a string"},
      {"string for a boolean",
       R"({"httpOnly":"true"})",
       {},
       "field httpOnly takes a boolean, not a string"},
      {"number for a boolean",
       R"({"httpOnly":1})",
       {},
       "field httpOnly takes a boolean, not a number"},
      {"wrong type in a folded member an exact one outranks",
       R"({"name":"a","NAME":1})",
       {},
       "field name takes a string, not a number"},

      // Numbers out of range or not integers.
      {"fraction for an integer",
       R"({"last_used":1.0})",
       {},
       "field last_used takes an integer, not 1.0"},
      {"exponent for an integer",
       R"({"last_used":1e2})",
       {},
       "field last_used takes an integer, not 1e2"},
      {"capital exponent for an integer",
       R"({"last_used":5E0})",
       {},
       "field last_used takes an integer, not 5E0"},
      {"integer above 64 bits",
       R"({"last_used":9223372036854775808})",
       {},
       "field last_used: the number 9223372036854775808 is out of range"},
      {"integer far above 64 bits",
       R"({"last_used":100000000000000000000})",
       {},
       "field last_used: the number 100000000000000000000 is out of range"},
      {"integer below 64 bits",
       R"({"last_used":-9223372036854775809})",
       {},
       "field last_used: the number -9223372036854775809 is out of range"},
      {"float overflow",
       R"({"expires":1e400})",
       {},
       "field expires: the number 1e400 is out of range"},
      {"negative float overflow",
       R"({"expires":-1.8e308})",
       {},
       "field expires: the number -1.8e308 is out of range"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record for each case, so members absent from the text must show their defaults and not
    // the values of the case before.
    Rec got;
    base::Error err = ReadJsonRecord(c.text, RecFields(got));
    if (c.error.empty()) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(got, c.want) << Show(got);
      // Needed for the row that reads "expires":-0, since the comparison above takes 0 and -0 as
      // equal.
      EXPECT_EQ(std::signbit(got.Expires), std::signbit(c.want.Expires));
    } else {
      ASSERT_TRUE(err);
      // For "*" any failure will do, so those rows do not depend on the wording of the message.
      // What got holds after an error is not checked in either case.
      if (c.error != "*") {
        EXPECT_EQ(err.Message(), c.error);
      }
    }
  }
}

// A list may be null or an array, and a null element counts as an empty record. Elements are
// counted from 1 in messages, so the 1 in [{"name":"a"},1] is element 2. A wrong type inside an
// element is reported by its field alone, without the element's number.
TEST(JsonReadTest, ListCases) {
  struct ListCase {
    const char* name;
    std::string text;
    std::vector<Rec> want;
    std::string error;
  };
  const ListCase cases[] = {
      {"null", " null ", {}, ""},
      {"empty array", "[]", {}, ""},
      {"records in order, each fresh",
       R"([{"name":"a","last_used":1,"httpOnly":true},{"name":"b"},{}])",
       {{"a", "", 1, 0, true}, Named("b"), {}},
       ""},
      {"null element is an empty record", R"([{"name":"a"},null])", {Named("a"), {}}, ""},
      {"object for a list",
       R"({"name":"a"})",
       {},
       "expected an array of objects or null, not an object"},
      {"string for a list", R"("a")", {}, "expected an array of objects or null, not a string"},
      {"number element",
       R"([{"name":"a"},1])",
       {},
       "element 2 of the list is a number, not an object"},
      {"array element", "[[]]", {}, "element 1 of the list is an array, not an object"},
      {"wrong type in an element",
       R"([{},{"httpOnly":"true"}])",
       {},
       "field httpOnly takes a boolean, not a string"},
      {"trailing garbage", "[] ]", {}, "unexpected text after the JSON value at byte 3"},
      {"empty text", "", {}, "invalid JSON at byte 0: incomplete JSON"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadJsonList<Rec>(c.text, RecFields);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      // One bad element fails the whole read: the result holds an error, not the records read
      // before it.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

// Many records: the fields handed out for earlier records must stay valid
// while later ones are read.
TEST(JsonReadTest, LongListKeepsEveryRecord) {
  std::vector<Rec> list;
  for (int i = 0; i < 5000; ++i) {
    // Each record differs, so one that is lost, doubled or mixed with its neighbour breaks the
    // comparison. Record 13 has the name n13, thirteen x's, 13, 1.625 and false. The path length
    // runs from 0 to 39, which covers empty, short and longer strings, and eighths are exact in
    // binary, so the doubles can be compared with ==.
    list.push_back({"n" + std::to_string(i), std::string(i % 40, 'x'), i, i / 8.0, i % 2 == 0});
  }
  auto text = WriteJsonList(list, RecFields);
  ASSERT_TRUE(text.ok());
  // RecFields points into each record, so a list that moved its records as it grew would leave
  // earlier pointers dangling and their values lost.
  auto back = ReadJsonList<Rec>(*text, RecFields);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, list);
}

}  // namespace
}  // namespace jsontext
