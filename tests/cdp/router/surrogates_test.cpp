// The pre-pass that makes Chromium's lone surrogate escapes parseable, and
// what the parser then makes of its output.
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "cdp/router/surrogates.h"

namespace {

struct SurrogateCase {
  const char* name;
  std::string in;    // a JSON string literal, quotes included
  std::string out;   // the pre-pass's text
  std::string text;  // the string the parser then reads, as UTF-8
};

// A failure names the case, not the record's bytes.
void PrintTo(const SurrogateCase& tc, std::ostream* os) {
  *os << tc.name;
}

class LoneSurrogateTest : public ::testing::TestWithParam<SurrogateCase> {};

TEST_P(LoneSurrogateTest, Replaces) {
  const SurrogateCase& tc = GetParam();
  std::string out = cdp::ReplaceLoneSurrogates(tc.in);
  EXPECT_EQ(out, tc.out);
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(out, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(v.is_string());
  EXPECT_EQ(std::string(v.as_string()), tc.text);
}

const std::string kFFFD = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Escapes, LoneSurrogateTest,
    ::testing::Values(
        SurrogateCase{"LoneHigh", R"("x\ud800y")", R"("x\ufffdy")", "x" + kFFFD + "y"},
        SurrogateCase{"LoneLow", R"("x\udc00y")", R"("x\ufffdy")", "x" + kFFFD + "y"},
        SurrogateCase{"Pair", R"("\ud83d\ude00")", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        SurrogateCase{"ReversedPair", R"("\ude00\ud83d")", R"("\ufffd\ufffd")", kFFFD + kFFFD},
        SurrogateCase{"TwoHighsThenALow", R"("\ud800\ud83d\ude00")", R"("\ufffd\ud83d\ude00")",
                      kFFFD + "\xF0\x9F\x98\x80"},
        SurrogateCase{"HighAtTheEnd", R"("ab\ud800")", R"("ab\ufffd")", "ab" + kFFFD},
        SurrogateCase{"HighBeforeAnotherEscape", R"("\ud800\n")", R"("\ufffd\n")", kFFFD + "\n"},
        SurrogateCase{"EscapedBackslashBeforeU", R"("\\ud800")", R"("\\ud800")", "\\ud800"},
        SurrogateCase{"ThreeBackslashes", R"("\\\ud800")", R"("\\\ufffd")", "\\" + kFFFD},
        SurrogateCase{"FourBackslashes", R"("\\\\ud800")", R"("\\\\ud800")", "\\\\ud800"},
        SurrogateCase{"EscapedBackslashInsideAPair", R"("\ud800\\udc00")", R"("\ufffd\\udc00")",
                      kFFFD + "\\udc00"},
        SurrogateCase{"UppercaseHex", R"("\uD800\uDBFF\uDFFF")", R"("\ufffd\uDBFF\uDFFF")",
                      kFFFD + "\xF4\x8F\xBF\xBF"},
        SurrogateCase{"OtherEscapesStay", R"("\u00e9\u0041\"\/")", R"("\u00e9\u0041\"\/")",
                      "\xC3\xA9"
                      "A\"/"},
        SurrogateCase{"NoEscapes", R"("plain")", R"("plain")", "plain"}),
    [](const auto& info) { return std::string(info.param.name); });

// Within a whole message: every string of it, keys included, and nothing
// else moves.
TEST(LoneSurrogates, InAWholeMessage) {
  std::string in = R"({"id":1,"result":{"k\udfff":["\ud800",{"v":"a\\ud800b"}]}})";
  EXPECT_EQ(cdp::ReplaceLoneSurrogates(in),
            R"({"id":1,"result":{"k\ufffd":["\ufffd",{"v":"a\\ud800b"}]}})");
}

}  // namespace
