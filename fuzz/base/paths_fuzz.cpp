// Path cleaning and joining on any text; the input's lines are the parts of a
// join. Cleaning is idempotent and its result has the clean form checked here
// element by element; a join's result, and a DirPath, is clean too.
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "fuzz/check.h"

namespace {

using fuzzcheck::Require;

// The clean form: "." alone, or "/" alone, or elements joined by single
// slashes (after one leading '/' when rooted) with no "." element, no empty
// one, and ".." only as a leading run of a relative path.
bool LooksClean(std::string_view p) {
  if (p == "." || p == "/") return true;
  if (p.empty()) return false;
  bool rooted = p.front() == '/';
  if (rooted) p.remove_prefix(1);
  bool pastDots = false;
  size_t i = 0;
  while (true) {
    size_t j = p.find('/', i);
    std::string_view elem = p.substr(i, j == std::string_view::npos ? j : j - i);
    if (elem.empty() || elem == ".") return false;
    if (elem == "..") {
      if (rooted || pastDots) return false;
    } else {
      pastDots = true;
    }
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}

void CheckClean(std::string_view input) {
  std::string once = base::cleanPath(input);
  Require(LooksClean(once), "cleanPath gave a path that is not clean", once);
  Require(base::cleanPath(once) == once, "cleanPath is not idempotent", once);
  Require(base::IsAbsPath(once) == base::IsAbsPath(input), "cleanPath changed rootedness", once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzcheck::Text(data, size);
  CheckClean(text);

  std::vector<std::string_view> parts;
  size_t i = 0;
  while (parts.size() < 4) {
    size_t lf = text.find('\n', i);
    parts.push_back(text.substr(i, lf == std::string_view::npos ? lf : lf - i));
    if (lf == std::string_view::npos) break;
    i = lf + 1;
  }
  parts.resize(4);
  std::string_view firstPart;
  for (std::string_view p : parts) {
    CheckClean(p);
    std::string dir = base::DirPath(p);
    Require(LooksClean(dir), "DirPath gave a path that is not clean", dir);
    if (firstPart.empty()) firstPart = p;
  }

  std::string joined = base::JoinPath({parts[0], parts[1], parts[2], parts[3]});
  if (firstPart.empty()) {
    Require(joined.empty(), "joining empty parts gave a path", joined);
  } else {
    Require(LooksClean(joined), "JoinPath gave a path that is not clean", joined);
    Require(base::IsAbsPath(joined) == base::IsAbsPath(firstPart),
            "JoinPath's result is rooted unlike its first part", joined);
  }
  return 0;
}
