#include "geminiweb/sign_in_marker.h"

#include <algorithm>
#include <cstddef>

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

// `"SNlM0e"`, a colon, and a string of at least one character, anywhere after
// the script's `WIZ_global_data`.
bool HasMarker(std::string_view script) {
  std::size_t at = script.find("WIZ_global_data");
  if (at == std::string_view::npos) return false;
  constexpr std::string_view kKey = "\"SNlM0e\"";
  while ((at = script.find(kKey, at)) != std::string_view::npos) {
    at += kKey.size();
    std::size_t p = SkipBlanks(script, at);
    if (p >= script.size() || script[p] != ':') continue;
    p = SkipBlanks(script, p + 1);
    if (p + 1 < script.size() && script[p] == '"' && script[p + 1] != '"') return true;
  }
  return false;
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
  if (std::any_of(page.inlineScripts.begin(), page.inlineScripts.end(),
                  [](const std::string& s) { return HasMarker(s); })) {
    return PageAccount::SignedIn;
  }
  if (std::any_of(page.linkTargets.begin(), page.linkTargets.end(),
                  [](const std::string& h) { return IsSignInLink(h); })) {
    return PageAccount::SignInLink;
  }
  return PageAccount::Neither;
}

namespace {

// Text the read brings back of each kind, in UTF-16 units: the app's own
// scripts are a few hundred kB. Even escaped at six bytes a unit, both
// kinds fit the connection's largest message, so a swollen page is read
// in part rather than ending the connection under every other check.
constexpr std::size_t kMaxTextUnits = 8u << 20;

// Runs in an isolated world with `this` the document: the texts of the
// inline scripts and the links' resolved targets, in document order, each
// kind within its own count and size. Anything that is not text (an SVG
// link's href) reads as "".
constexpr const char* kReadPage =
    "function(maxCount, maxUnits) {"
    " const take = (selector, read) => {"
    "  const out = []; let left = maxUnits;"
    "  for (const el of this.querySelectorAll(selector)) {"
    "   if (out.length === maxCount) break;"
    "   let t = read(el); if (typeof t !== 'string') t = '';"
    "   if (t.length > left) t = t.slice(0, left);"
    "   left -= t.length; out.push(t);"
    "  }"
    "  return out;"
    " };"
    " return [take('script:not([src])', e => e.textContent), take('a[href]', e => e.href)];"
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
