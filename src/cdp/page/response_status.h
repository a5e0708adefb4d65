// The HTTP status of the page's main document, from the browser's network
// events (response_status.cpp): what tells a page the server refused (a 429,
// a 500) from one it served.
#pragma once

#include <memory>

#include "base/error.h"
#include "cdp/page/page.h"

namespace cdp {

// Follows the responses to the page's main-frame document requests from now
// on; made before the navigation whose answer is wanted. Enables the
// page's network events (Network.enable).
struct ResponseStatusWatch;
base::Expected<std::shared_ptr<ResponseStatusWatch>> WatchResponseStatus(const Page& page);

// The HTTP status of the last main-frame document response seen; 0 before
// any (and for a document that came from no server, such as an error page
// of the browser's own). A redirect's own status is never the last one.
int LastResponseStatus(const ResponseStatusWatch& watch);

}  // namespace cdp
