#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/terminal_text.h"
#include "cdp/launcher.h"

namespace cdp {
namespace {

struct KnownCause {
  std::string_view marker;  // found anywhere in the line
  std::string advice;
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

bool Blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

std::string TellingLine(const std::vector<std::string>& lines, std::string_view noDisplayAdvice) {
  const KnownCause knownCauses[] = {
      {"Missing X server or $DISPLAY",
       fmt::format("there is no display for the browser window; {}", noDisplayAdvice)},
      {"No usable sandbox",
       "the browser's sandbox needs unprivileged user namespaces, which are turned off on this "
       "machine; ask its administrator to allow them for the browser"},
  };
  for (const KnownCause& cause : knownCauses) {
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
      return base::TerminalSafe(shown.substr(0, kMaxShownBytes), base::LineBreaks::Escape) + "...";
    }
    return base::TerminalSafe(shown, base::LineBreaks::Escape);
  }
  return "";
}

}  // namespace cdp
