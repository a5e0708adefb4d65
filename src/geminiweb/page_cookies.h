// Moving cookies between a browser page and the library's records.
#pragma once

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

// Puts `cookies` into the browser in one request. An empty list clears every
// cookie the browser holds, of every site. When the browser refuses the
// request, the cookies go one at a time: those it takes stay set, and the
// error names the refused ones. Otherwise the client's error unchanged.
base::Error SetCookiesOnPage(const cdp::Page& page, const std::vector<Cookie>& cookies);

}  // namespace geminiweb
