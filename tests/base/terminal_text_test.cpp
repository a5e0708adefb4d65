#include "base/terminal_text.h"

#include <gtest/gtest.h>

namespace {

using base::LineBreaks;

struct Case {
  const char* name;
  std::string in;
  LineBreaks breaks;
  std::string out;
};

TEST(TerminalSafe, EscapesOnlyTheControls) {
  const Case cases[] = {
      {"plain text and UTF-8 stay", "abc \xc3\xa9 \xe4\xb8\xad", LineBreaks::Keep,
       "abc \xc3\xa9 \xe4\xb8\xad"},
      {"ESC, BEL and DEL",
       "a\x1b[2Jb\x07"
       "c\x7f",
       LineBreaks::Keep, "a\\x1b[2Jb\\x07c\\x7f"},
      {"an OSC title", "\x1b]0;owned\x07", LineBreaks::Keep, "\\x1b]0;owned\\x07"},
      {"tab and line feed kept", "a\tb\nc\rd", LineBreaks::Keep, "a\tb\nc\\x0dd"},
      {"line feed escaped on request", "a\tb\nc", LineBreaks::Escape, "a\tb\\x0ac"},
      {"C1 controls",
       "x\xc2\x9b"
       "1m\xc2\x80\xc2\x9f",
       LineBreaks::Keep, "x\\u009b1m\\u0080\\u009f"},
      {"U+00A0 is no control", "\xc2\xa0", LineBreaks::Keep, "\xc2\xa0"},
      {"NUL", std::string("a\0b", 3), LineBreaks::Keep, "a\\x00b"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::TerminalSafe(c.in, c.breaks), c.out) << c.name;
}

// A byte outside well-formed UTF-8 is shown by its value: a terminal might
// take it for a control (0x9b is the 8-bit CSI), and it is no text anyway.
// Everything around it is read afresh, so one bad byte costs no more.
TEST(TerminalSafe, EscapesEveryByteThatIsNoUtf8) {
  const Case cases[] = {
      {"a raw 8-bit CSI",
       "x\x9b"
       "31m",
       LineBreaks::Keep, "x\\x9b31m"},
      {"other lone continuation bytes", "\x80\xbf", LineBreaks::Keep, "\\x80\\xbf"},
      {"a lone lead byte at the end", "ab\xc3", LineBreaks::Keep, "ab\\xc3"},
      {"a lone C2 at the end", "ab\xc2", LineBreaks::Keep, "ab\\xc2"},
      {"a sequence cut short before text",
       "\xe4\xb8"
       "a\xe4\xb8\xad",
       LineBreaks::Keep, "\\xe4\\xb8a\xe4\xb8\xad"},
      {"a lead byte before a control", "\xc2\x1b[2J", LineBreaks::Keep, "\\xc2\\x1b[2J"},
      {"overlong forms", "\xc0\xaf\xc1\xbf\xe0\x80\xaf\xf0\x80\x80\xaf", LineBreaks::Keep,
       "\\xc0\\xaf\\xc1\\xbf\\xe0\\x80\\xaf\\xf0\\x80\\x80\\xaf"},
      {"an overlong C1 control", "\xe0\x82\x9b", LineBreaks::Keep, "\\xe0\\x82\\x9b"},
      {"an encoded surrogate", "\xed\xa0\x80", LineBreaks::Keep, "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80\xf5\xff\xfe", LineBreaks::Keep,
       "\\xf4\\x90\\x80\\x80\\xf5\\xff\\xfe"},
      {"the edges of well-formed UTF-8 stay",
       "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f"
       "\xbf\xbf",
       LineBreaks::Keep,
       "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f"
       "\xbf\xbf"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::TerminalSafe(c.in, c.breaks), c.out) << c.name;
}

// The bidirectional controls would show a name reversed ("gpj.exe" as
// "exe.jpg"); every one of the nine is escaped in our lines, its neighbours
// are not, and a page's own text may keep them.
TEST(TerminalSafe, EscapesBidirectionalControlsUnlessKept) {
  const std::string all =
      "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae"
      "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9";
  EXPECT_EQ(base::TerminalSafe("a" + all + "b", LineBreaks::Escape),
            "a\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069b");
  EXPECT_EQ(base::TerminalSafe("x" + all, LineBreaks::Keep, base::BidiControls::Keep), "x" + all);
  // U+2029 and U+202F, U+2065 and U+206A stay: no controls of direction.
  const std::string near = "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa";
  EXPECT_EQ(base::TerminalSafe(near, LineBreaks::Escape), near);
}

TEST(TerminalColumns, CountsAsATerminalShows) {
  const struct {
    const char* name;
    std::string text;
    std::size_t columns;
  } cases[] = {
      {"ASCII", "session-1", 9},
      {"Latin with precomposed accents", "caf\xc3\xa9", 4},
      {"combining accents take no column", "cafe\xcc\x81\xcc\xa3", 4},
      {"CJK takes two each", "\xe4\xb8\xad\xe6\x96\x87", 4},
      {"fullwidth forms", "\xef\xbc\xa1\xef\xbc\xa2", 4},
      {"Hangul syllables", "\xed\x95\x9c", 2},
      {"emoji", "\xf0\x9f\x98\x80x", 3},
      {"a zero width space and a joiner",
       "a\xe2\x80\x8b\xe2\x80\x8d"
       "b",
       2},
      {"a variation selector", "\xe2\x9d\xa4\xef\xb8\x8f", 1},
      {"escapes as TerminalSafe writes them", "\\x1b\\u009b", 10},
      {"a stray byte counts one", "a\xff", 2},
      {"nothing", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(base::TerminalColumns(c.text), c.columns) << c.name;
}

}  // namespace
