/*
 * Reads settings out of an EnvSource as text, flags or integers. getEnvVal picks one value from
 * the candidate names, and envBool and envInt parse only that one, falling back to the caller's
 * default. resolveAbs works on paths alone.
 */
#include "env/readers.h"

#include <charconv>
#include <system_error>

#include "base/paths.h"

namespace env {
namespace {

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// [+-]digits and nothing else, within 64 signed bits.
std::optional<int64_t> parseDecimal(std::string_view s) {
  // from_chars takes a '-' but no '+'; "+-1" stays refused.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // "12x" parses as 12 but leaves `end` at the 'x', so it is refused here; a number beyond 64 bits
  // is refused through `ec`.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string getEnvVal(const EnvSource& e, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    auto it = e.find(name);
    if (it == e.end()) continue;
    std::string_view v = trimSpace(it->second);
    if (!v.empty()) return std::string(v);
  }
  return {};
}

bool envBool(const EnvSource& e, std::initializer_list<std::string_view> names, bool def) {
  std::string v = getEnvVal(e, names);
  if (v.empty()) return def;
  for (char& c : v) c = lowerAscii(c);
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  return def;
}

int64_t envInt(const EnvSource& e, std::initializer_list<std::string_view> names, int64_t def) {
  std::string v = getEnvVal(e, names);
  if (v.empty()) return def;
  // A malformed value does not send the search on to the next name: with "x" under the first and
  // "5" under the second, the result is `def`.
  return parseDecimal(v).value_or(def);
}

std::string resolveAbs(std::string_view raw, std::string_view cwd) {
  if (raw.empty()) return {};
  if (base::IsAbsPath(raw)) return std::string(raw);
  return base::JoinPath({cwd, raw});
}

}  // namespace env
