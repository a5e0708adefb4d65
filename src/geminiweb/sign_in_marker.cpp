#include "geminiweb/sign_in_marker.h"

#include <algorithm>
#include <cstddef>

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

base::Expected<std::vector<std::string>> ReadAll(const cdp::Page& page, const char* selector,
                                                 const char* property) {
  auto found = cdp::QuerySelectorAll(page, selector);
  if (!found) return found.error();
  std::vector<std::string> out;
  for (const cdp::Element& el : *found) {
    if (out.size() == kMaxElements) break;
    auto text = cdp::Property(el, property);
    if (!text) return text.error();
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace

base::Expected<AppPageText> ReadAppPage(const cdp::Page& page) {
  AppPageText out;
  auto scripts = ReadAll(page, "script:not([src])", "textContent");
  if (!scripts) return base::Error::Wrap("failed to read the page's scripts: ", scripts.error());
  out.inlineScripts = std::move(*scripts);
  auto links = ReadAll(page, "a[href]", "href");
  if (!links) return base::Error::Wrap("failed to read the page's links: ", links.error());
  out.linkTargets = std::move(*links);
  return out;
}

}  // namespace geminiweb
