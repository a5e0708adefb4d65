#include "geminiweb/sign_in_marker.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

namespace geminiweb {

namespace {

// Far more than the app has of either; a page with more is read no further.
constexpr std::size_t kMaxElements = 500;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t SkipBlanks(std::string_view s, std::size_t at) {
  while (at < s.size() && IsBlank(s[at])) ++at;
  return at;
}

// What a script's `WIZ_global_data` holds under one key, over every place
// the key is given a value after the object's name.
struct KeyFound {
  bool present = false;   // given a value at least once
  bool nonEmpty = false;  // a value other than the empty string
  bool marks = false;     // a value that marks an account's page
};

// The value that follows `at` when it is a string: its raw text between the
// quotes (escapes left as written); none for a string cut short.
std::optional<std::string_view> StringAt(std::string_view s, std::size_t at) {
  if (at >= s.size() || s[at] != '"') return std::nullopt;
  for (std::size_t p = at + 1; p < s.size(); ++p) {
    if (s[p] == '\\') {
      ++p;
    } else if (s[p] == '"') {
      return s.substr(at + 1, p - at - 1);
    }
  }
  return std::nullopt;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `"key"`, a colon and a value, anywhere after the script's
// `WIZ_global_data`; `marks` says which string values count.
template <typename Marks>
void FindKey(std::string_view script, std::string_view key, Marks marks, KeyFound& found) {
  std::size_t at = script.find("WIZ_global_data");
  if (at == std::string_view::npos) return;
  const std::string quoted = "\"" + std::string(key) + "\"";
  while ((at = script.find(quoted, at)) != std::string_view::npos) {
    at += quoted.size();
    std::size_t p = SkipBlanks(script, at);
    if (p >= script.size() || script[p] != ':') continue;
    p = SkipBlanks(script, p + 1);
    if (p >= script.size()) continue;
    found.present = true;
    std::optional<std::string_view> text = StringAt(script, p);
    if (text && text->empty()) continue;
    found.nonEmpty = true;
    if (text && marks(*text)) found.marks = true;
  }
}

bool IsSignInLink(std::string_view href) {
  for (std::string_view origin : {"https://accounts.google.com/", "http://accounts.google.com/"}) {
    if (!href.starts_with(origin)) continue;
    std::string_view path = href.substr(origin.size() - 1);
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    return path.starts_with("/ServiceLogin") || path.starts_with("/signin") ||
           path.find("/signin/") != std::string_view::npos || path.ends_with("/signin");
  }
  return false;
}

}  // namespace

PageAccount JudgeAppPage(const AppPageText& page) {
  KeyFound token, email, id;
  for (const std::string& script : page.inlineScripts) {
    FindKey(
        script, "SNlM0e", [](std::string_view) { return true; }, token);
    FindKey(
        script, "oPEP7c", [](std::string_view v) { return v.find('@') != v.npos; }, email);
    FindKey(script, "S06Grb", AllDigits, id);
  }
  if (token.marks || (!token.present && (email.marks || id.marks))) return PageAccount::SignedIn;
  if (std::any_of(page.linkTargets.begin(), page.linkTargets.end(),
                  [](const std::string& h) { return IsSignInLink(h); })) {
    return PageAccount::SignInLink;
  }
  const bool anyKey = token.present || email.present || id.present;
  if (anyKey && !token.nonEmpty && !email.nonEmpty && !id.nonEmpty) return PageAccount::Visitor;
  return PageAccount::Neither;
}

namespace {

// Text the read brings back of each kind, in UTF-16 units: the app's own
// scripts are a few hundred kB. Even escaped at six bytes a unit, both
// kinds fit the connection's largest message, so a swollen page is read
// in part rather than ending the connection under every other check.
constexpr std::size_t kMaxTextUnits = 8u << 20;

// Runs in an isolated world with `this` the document: the texts of the
// inline scripts that name WIZ_global_data and the links' resolved targets, in document order, each
// kind within its own count and size. Anything that is not text (an SVG
// link's href) reads as "".
constexpr const char* kReadPage =
    "function(maxCount, maxUnits) {"
    " const take = (selector, read) => {"
    "  const out = []; let left = maxUnits;"
    "  for (const el of this.querySelectorAll(selector)) {"
    "   if (out.length === maxCount) break;"
    "   let t = read(el); if (t === null) continue;"
    "   if (typeof t !== 'string') t = '';"
    "   if (t.length > left) t = t.slice(0, left);"
    "   left -= t.length; out.push(t);"
    "  }"
    "  return out;"
    " };"
    " const marker = e => e.textContent.includes('WIZ_global_data') ? e.textContent : null;"
    " return [take('script:not([src])', marker), take('a[href]', e => e.href)];"
    "}";

base::Expected<std::vector<std::string>> Texts(const boost::json::value& list) {
  if (!list.is_array()) return base::Error::New("the page's read came back in another shape");
  std::vector<std::string> out;
  for (const boost::json::value& v : list.as_array()) {
    if (out.size() == kMaxElements) break;
    if (!v.is_string()) return base::Error::New("the page's read came back in another shape");
    out.emplace_back(v.as_string());
  }
  return out;
}

}  // namespace

base::Expected<AppPageText> ReadAppPage(const cdp::Page& page) {
  auto read = cdp::CallOnIsolatedDocument(page, kReadPage, {kMaxElements, kMaxTextUnits});
  if (!read)
    return base::Error::Wrap("failed to read the page's scripts and links: ", read.error());
  if (!read->is_array() || read->as_array().size() != 2) {
    return base::Error::New(
        "failed to read the page's scripts and links: it came back in another shape");
  }
  auto scripts = Texts(read->as_array()[0]);
  if (!scripts) return base::Error::Wrap("failed to read the page's scripts: ", scripts.error());
  auto links = Texts(read->as_array()[1]);
  if (!links) return base::Error::Wrap("failed to read the page's links: ", links.error());
  return AppPageText{std::move(*scripts), std::move(*links)};
}

}  // namespace geminiweb
