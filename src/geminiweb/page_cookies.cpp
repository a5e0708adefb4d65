#include "geminiweb/page_cookies.h"

namespace geminiweb {

base::Expected<std::vector<Cookie>> GetPageCookies(const cdp::Page& page) {
  auto got = cdp::GetCookies(page);
  if (!got && got.error().Is(base::ErrorKind::Closed)) {
    // The user closed the window (or the browser died) after signing in.
    // The transport's own words ("End of file") would tell them nothing.
    return base::Error::Wrap(
        "failed to get cookies: ",
        base::Error::New("the browser was closed before its cookies could be read; run again and "
                         "press Ctrl+C while the browser window is still open",
                         base::ErrorKind::Closed));
  }
  if (!got) return base::Error::Wrap("failed to get cookies: ", got.error());
  std::vector<Cookie> out;
  out.reserve(got->size());
  for (const cdp::CookieParam& c : *got) {
    Cookie k;
    k.Name = c.name;
    k.Value = c.value;
    k.Domain = c.domain;
    k.Path = c.path;
    k.HTTPOnly = c.httpOnly;
    k.Secure = c.secure;
    out.push_back(std::move(k));
  }
  return out;
}

base::Error SetCookiesOnPage(const cdp::Page& page, const std::vector<Cookie>& cookies) {
  if (cookies.empty()) return cdp::ClearBrowserCookies(page);
  std::vector<cdp::CookieParam> params;
  params.reserve(cookies.size());
  for (const Cookie& c : cookies) {
    params.push_back({c.Name, c.Value, c.Domain, c.Path, c.Expires, c.HTTPOnly, c.Secure});
  }
  return cdp::SetCookies(page, params);
}

}  // namespace geminiweb
