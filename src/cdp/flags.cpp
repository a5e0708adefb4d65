// CHROME_FLAGS words, split as a POSIX shell splits a command line, with
// nothing expanded: a value copied from a shell command keeps its meaning.
#include <string_view>

#include "cdp/launcher.h"

namespace cdp {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Inside double quotes a backslash quotes only these; before anything else it
// is itself.
bool EscapableInDoubleQuotes(char c) {
  return c == '"' || c == '\\' || c == '$' || c == '`' || c == '\n';
}

}  // namespace

base::Expected<std::vector<std::string>> SplitFlags(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // a quote pair starts a word even when it is empty
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (IsSpace(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
    } else if (c == '\'') {
      std::size_t close = text.find('\'', i + 1);
      if (close == std::string::npos) return base::Error::New("unterminated single quote");
      word.append(text, i + 1, close - i - 1);
      inWord = true;
      i = close + 1;
    } else if (c == '"') {
      inWord = true;
      ++i;
      while (true) {
        if (i >= n) return base::Error::New("unterminated double quote");
        char d = text[i];
        if (d == '"') {
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < n && EscapableInDoubleQuotes(text[i + 1])) {
          if (text[i + 1] != '\n') word += text[i + 1];  // backslash-newline joins lines
          i += 2;
          continue;
        }
        word += d;
        ++i;
      }
    } else if (c == '\\') {
      if (i + 1 >= n) {  // a final backslash stands for itself, as in sh -c
        word += c;
        inWord = true;
        ++i;
      } else if (text[i + 1] == '\n') {
        i += 2;  // line continuation: separates nothing, adds nothing
      } else {
        word += text[i + 1];
        inWord = true;
        i += 2;
      }
    } else {
      word += c;
      inWord = true;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace cdp
