#include "geminiweb/page_cookies.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace geminiweb {

base::Expected<std::vector<Cookie>> GetPageCookies(const cdp::Page& page) {
  auto got = cdp::GetCookies(page);
  if (!got && got.error().Is(base::ErrorKind::Closed)) {
    // The user closed the window or only the login's tab (or the browser
    // died) after signing in; which of them cannot be told for sure, as a
    // closed window first shows as a closed tab. The transport's own words
    // ("End of file") would tell them nothing.
    return base::Error::Wrap(
        "failed to get cookies: ",
        base::Error::New("the browser or its tab was closed before its cookies could be read; run "
                         "again and press Ctrl+C while the browser window is still open",
                         base::ErrorKind::Closed));
  }
  if (!got && got.error().Is(base::ErrorKind::Deadline)) {
    // A browser stopped or swamped; the call that ran out of time
    // ("Target.getTargetInfo: deadline exceeded") is protocol talk.
    return base::Error::Wrap(
        "failed to get cookies: ",
        base::Error::New("the browser did not answer in time, so its cookies could not be read; "
                         "run again and press Ctrl+C while the browser window still responds",
                         base::ErrorKind::Deadline));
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
  base::Error batch = cdp::SetCookies(page, params);
  if (!batch || batch.Is(base::ErrorKind::Closed) || batch.Is(base::ErrorKind::Deadline)) {
    return batch;
  }
  // The browser refuses a whole batch for one cookie it will not take (one
  // without a domain, say). One at a time, every good cookie still gets in,
  // and the refused ones are named; never by value, which is a secret.
  std::vector<std::string> refused;
  RefusedCookies which;
  for (std::size_t i = 0; i < params.size(); ++i) {
    base::Error err = cdp::SetCookies(page, {params[i]});
    if (err.Is(base::ErrorKind::Closed) || err.Is(base::ErrorKind::Deadline)) return err;
    if (err) {
      refused.push_back(fmt::format("{:?}", params[i].name));
      which.indexes.push_back(i);
    }
  }
  if (refused.empty()) return base::Error::Success();
  return base::Error::WithDetail(
      fmt::format("the browser refused {} of {} cookies: {}", refused.size(), params.size(),
                  fmt::join(refused, ", ")),
      std::move(which));
}

}  // namespace geminiweb
