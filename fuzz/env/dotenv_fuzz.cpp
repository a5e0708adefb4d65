// The .env parser on any text. Every name and value it gives is trimmed and
// holds no line feed, and no name holds '=' or starts with '#'; so writing the
// map back as "name=value" lines and parsing that gives the same map. A line
// counts on its own: the text twice over (after a line feed) says the same.
#include <string>

#include "env/readers.h"
#include "fuzz/check.h"

namespace {

using fuzzcheck::Fail;
using fuzzcheck::Require;

std::string Entries(const env::EnvSource& m) {
  std::string out;
  for (const auto& [name, value] : m) out += "[" + name + "]=[" + value + "]\n  ";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzcheck::Text(data, size);
  env::EnvSource parsed = env::parseDotEnvText(text);

  std::string written;
  for (const auto& [name, value] : parsed) {
    Require(env::trimSpace(name) == name, "a name is not trimmed", name);
    Require(env::trimSpace(value) == value, "a value is not trimmed", value);
    Require(name.find_first_of("=\n") == std::string::npos, "a name holds '=' or a line feed",
            name);
    Require(!name.starts_with('#'), "a comment line gave an entry", name);
    Require(value.find('\n') == std::string::npos, "a value holds a line feed", value);
    written += name + "=" + value + "\n";
  }

  env::EnvSource again = env::parseDotEnvText(written);
  if (again != parsed) {
    Fail("the written entries parse differently",
         Entries(parsed) + "--- became ---\n  " + Entries(again));
  }

  std::string twice(text);
  twice += '\n';
  twice += text;
  Require(env::parseDotEnvText(twice) == parsed, "the text twice over parses differently");
  return 0;
}
