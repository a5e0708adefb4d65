#include "base/terminal_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace base {
namespace {

struct CodeRange {
  std::uint32_t first, last;
};

#include "base/char_width_table.inc"

template <std::size_t N>
bool inTable(const CodeRange (&table)[N], std::uint32_t cp) {
  const CodeRange* end = table + N;
  const CodeRange* at = std::upper_bound(
      table, end, cp, [](std::uint32_t v, const CodeRange& r) { return v < r.first; });
  return at != table && cp <= (at - 1)->last;
}

// The code point of the well-formed character of `len` bytes at `text`.
std::uint32_t codePoint(std::string_view text, std::size_t len) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (len == 1) return byte(0);
  static constexpr unsigned char kLeadMask[] = {0, 0, 0x1f, 0x0f, 0x07};
  std::uint32_t cp = byte(0) & kLeadMask[len];
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (byte(i) & 0x3f);
  return cp;
}

bool isBidiControl(std::uint32_t cp) {
  return (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

// The length of the well-formed UTF-8 character that starts `text`, or 0
// when its first byte starts none: a stray continuation byte, a cut or
// overlong sequence, a surrogate, or a code point past U+10FFFF. A terminal
// reads such a byte in its own way, and 0x9b is an 8-bit CSI to some.
std::size_t utf8Length(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t len;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    len = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    len = 3;
    if (lead == 0xe0) low = 0xa0;   // overlong
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    len = 4;
    if (lead == 0xf0) low = 0x90;   // overlong
    if (lead == 0xf4) high = 0x8f;  // past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < len || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return len;
}

}  // namespace

std::string TerminalSafe(std::string_view text, LineBreaks breaks, BidiControls bidi) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text[0]);
    std::size_t len = utf8Length(text);
    bool keptBreak = c == '\n' && breaks == LineBreaks::Keep;
    if (len == 0 || (c < 0x20 && c != '\t' && !keptBreak) || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
      len = 1;
    } else if (c == 0xc2 && static_cast<unsigned char>(text[1]) <= 0x9f) {
      out += fmt::format("\\u00{:02x}", static_cast<unsigned char>(text[1]));
    } else if (bidi == BidiControls::Escape && len == 3 && isBidiControl(codePoint(text, len))) {
      out += fmt::format("\\u{:04x}", codePoint(text, len));
    } else {
      out += text.substr(0, len);
    }
    text.remove_prefix(len);
  }
  return out;
}

std::size_t TerminalColumns(std::string_view text) {
  std::size_t columns = 0;
  while (!text.empty()) {
    std::size_t len = std::max<std::size_t>(utf8Length(text), 1);
    std::uint32_t cp = utf8Length(text) == 0 ? 0x20 : codePoint(text, len);
    if (!inTable(kZeroWidth, cp)) columns += inTable(kDoubleWidth, cp) ? 2 : 1;
    text.remove_prefix(len);
  }
  return columns;
}

}  // namespace base
