// Moving cookies between a browser page and the library's records.
#pragma once

#include <cstddef>
#include <vector>

#include "base/error.h"
#include "cdp/page/page.h"
#include "geminiweb/store/cookie.h"

namespace geminiweb {

// The cookies the browser would send to the page's current address, HttpOnly
// ones included. Expiry is not carried over: every record has Expires 0. A
// browser or page that is gone, and one that does not answer within the
// page's deadline, fail with a plain word of what happened and what to do
// (of kind Closed and Deadline), never the transport's or the protocol's own
// words.
base::Expected<std::vector<Cookie>> GetPageCookies(const cdp::Page& page);

// The detail of SetCookiesOnPage's error when the browser took some cookies
// and refused others: the places of the refused ones in the list given.
struct RefusedCookies {
  std::vector<std::size_t> indexes;
};

// Puts `cookies` into the browser in one request. An empty list clears the
// cookies of the page's browser context (Network.clearBrowserCookies): of
// every site, but of no other context. When the browser refuses the request,
// the cookies go one at a time: those it takes stay set, and the error names
// the refused ones (RefusedCookies). Otherwise the client's error unchanged.
base::Error SetCookiesOnPage(const cdp::Page& page, const std::vector<Cookie>& cookies);

}  // namespace geminiweb
