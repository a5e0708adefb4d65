#include "base/terminal_text.h"

#include <fmt/format.h>

namespace base {

std::string TerminalSafe(std::string_view text, LineBreaks breaks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool keptBreak = c == '\n' && breaks == LineBreaks::Keep;
    if ((c < 0x20 && c != '\t' && !keptBreak) || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
      continue;
    }
    if (c == 0xc2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        out += fmt::format("\\u00{:02x}", next);
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace base
