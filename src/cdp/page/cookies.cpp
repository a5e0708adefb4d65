// The browser's cookies, as a page sees them.
#include <utility>

#include <boost/json.hpp>

#include "cdp/page/page_internal.h"

namespace cdp {

namespace json = boost::json;

base::Expected<std::vector<CookieParam>> GetCookies(const Page& page,
                                                    std::vector<std::string> urls) {
  if (urls.empty()) {
    auto url = CurrentUrl(page);
    if (!url) return url.error();
    urls.push_back(*url);
  }
  json::array list;
  for (auto& u : urls) list.push_back(json::string(u));
  auto r = PageCall(page, "Network.getCookies", {{"urls", std::move(list)}});
  if (!r) return r.error();
  std::vector<CookieParam> out;
  if (auto* cookies = r->if_contains("cookies"); cookies && cookies->is_array()) {
    for (auto& c : cookies->as_array()) {
      if (!c.is_object()) continue;
      const json::object& o = c.as_object();
      out.push_back({StringMember(o, "name"), StringMember(o, "value"), StringMember(o, "domain"),
                     StringMember(o, "path"), NumberMember(o, "expires"), BoolMember(o, "httpOnly"),
                     BoolMember(o, "secure")});
    }
  }
  return out;
}

base::Error SetCookies(const Page& page, const std::vector<CookieParam>& cookies) {
  json::array list;
  for (const CookieParam& c : cookies) {
    json::object o{{"name", c.name}, {"value", c.value}};
    if (!c.domain.empty()) o["domain"] = c.domain;
    if (!c.path.empty()) o["path"] = c.path;
    if (c.secure) o["secure"] = true;
    if (c.httpOnly) o["httpOnly"] = true;
    if (c.expires > 0) o["expires"] = c.expires;
    list.push_back(std::move(o));
  }
  auto r = PageCall(page, "Network.setCookies", {{"cookies", std::move(list)}});
  return r ? base::Error::Success() : r.error();
}

base::Error ClearBrowserCookies(const Page& page) {
  auto r = PageCall(page, "Network.clearBrowserCookies");
  return r ? base::Error::Success() : r.error();
}

}  // namespace cdp
