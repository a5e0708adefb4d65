#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cdp/launcher.h"

namespace cdp {
namespace {

struct KnownCause {
  std::string_view marker;  // found anywhere in the line
  std::string_view advice;
};

constexpr KnownCause kKnownCauses[] = {
    {"Missing X server or $DISPLAY",
     "there is no display for the browser window; set DISPLAY to a running X server, or run the "
     "program under xvfb-run"},
    {"No usable sandbox",
     "the browser's sandbox needs unprivileged user namespaces, which are turned off on this "
     "machine; ask its administrator to allow them for the browser"},
};

constexpr std::size_t kMaxShownBytes = 300;

// Chromium starts its log lines with "[pid:tid:date:LEVEL:file(line)] ";
// that says nothing to a user.
std::string_view WithoutLogPrefix(std::string_view line) {
  if (!line.starts_with('[')) return line;
  std::size_t close = line.find("] ");
  if (close == std::string_view::npos) return line;
  std::string_view inside = line.substr(1, close - 1);
  if (std::count(inside.begin(), inside.end(), ':') < 3) return line;
  return line.substr(close + 2);
}

// The browser's bytes are not ours to send to a terminal as they are:
// control characters become visible escapes.
std::string Printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += fmt::format("\\u00{:02x}", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool Blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

std::string TellingLine(const std::vector<std::string>& lines) {
  for (const KnownCause& cause : kKnownCauses) {
    for (const std::string& line : lines) {
      if (line.find(cause.marker) != std::string::npos) {
        return fmt::format("{} ({})", cause.marker, cause.advice);
      }
    }
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (Blank(*it)) continue;
    std::string_view shown = WithoutLogPrefix(*it);
    if (shown.size() > kMaxShownBytes) {
      return Printable(shown.substr(0, kMaxShownBytes)) + "...";
    }
    return Printable(shown);
  }
  return "";
}

}  // namespace cdp
