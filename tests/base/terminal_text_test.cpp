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
      {"a lone lead byte at the end stays", "ab\xc3", LineBreaks::Keep, "ab\xc3"},
      {"a lone C2 at the end stays", "ab\xc2", LineBreaks::Keep, "ab\xc2"},
      {"NUL", std::string("a\0b", 3), LineBreaks::Keep, "a\\x00b"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::TerminalSafe(c.in, c.breaks), c.out) << c.name;
}

}  // namespace
