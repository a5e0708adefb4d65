#include "cdp/router/surrogates.h"

#include <cstddef>
#include <optional>

namespace cdp {
namespace {

constexpr std::size_t kEscapeSize = 6;  // "\uXXXX"

// The code unit of the "\uXXXX" escape at `at`, if there is one.
std::optional<unsigned> EscapeAt(const std::string& s, std::size_t at) {
  if (at + kEscapeSize > s.size() || s[at] != '\\' || s[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + kEscapeSize; ++i) {
    char c = s[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHigh(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string ReplaceLoneSurrogates(std::string json) {
  // Walking escape by escape keeps count of the backslashes: in "\\ud800"
  // the first backslash escapes the second, and the "u" after them is text.
  std::size_t at = json.find('\\');
  while (at != std::string::npos && at + 1 < json.size()) {
    std::size_t next = at + 2;
    if (auto unit = EscapeAt(json, at)) {
      next = at + kEscapeSize;
      if (IsHigh(*unit)) {
        if (auto low = EscapeAt(json, next); low && IsLow(*low)) {
          next += kEscapeSize;  // a pair: one character outside the BMP
        } else {
          json.replace(at, kEscapeSize, "\\ufffd");
        }
      } else if (IsLow(*unit)) {
        json.replace(at, kEscapeSize, "\\ufffd");
      }
    }
    at = json.find('\\', next);
  }
  return json;
}

}  // namespace cdp
