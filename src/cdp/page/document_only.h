// A page that loads its document and nothing else (document_only.cpp): its
// own scripts off, the requests of chosen resource types failed before they
// go out, and a guard that keeps the page on the document its first
// navigation brought.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "cdp/page/page.h"

namespace cdp {

// Turns the page's own scripts off (Emulation.setScriptExecutionDisabled),
// for this document and every later one. A `<noscript>` block is then live
// markup. Calls of ours (Evaluate, the isolated reads of dom.cpp) still run.
base::Error DisableScripts(const Page& page);

struct RequestFilterOptions {
  // Resource types as the protocol names them ("Image", "Font", "Media",
  // "Stylesheet", "Script", ...): each such request fails before it goes
  // out. By type, not by address: the app's own script addresses carry no
  // `.js`.
  std::vector<std::string> blockedTypes{};
  // Keeps the page on the document its first main-frame navigation brings:
  // that navigation's redirects go on, and every later document request (a
  // meta refresh, a link followed, a frame) is aborted, which leaves the
  // page's document as it is. Requests other than documents (a fetch) are
  // not held.
  bool keepFirstDocument = false;
  // Answers every document request with an empty HTML page of status 200,
  // here and without reaching the network: a page at an address of a site
  // that fetch() can then call same-origin.
  bool answerDocumentsHere = false;
};

// What the filter did so far.
struct FilterCounts {
  int blocked = 0;   // requests of a blocked type failed
  int held = 0;      // later documents aborted by keepFirstDocument
  int answered = 0;  // documents answered here
};

// Pauses the page's requests that the options name (Fetch.enable, one
// pattern per resource type, at the request stage) and answers each on a
// thread of the filter's own, as the connection's reader may not call into
// the connection; every other request goes its way unseen. Made before the
// navigation it is for; lives as long as the page that it filters: a
// request paused after it is dropped waits until the page goes.
struct RequestFilter;
base::Expected<std::shared_ptr<RequestFilter>> FilterRequests(const Page& page,
                                                              RequestFilterOptions options);
FilterCounts CountsOf(const RequestFilter& filter);

// The resource types a page needs for neither its document nor a call of
// ours: images, fonts, media, style sheets, linked scripts. (Chromium's
// fetch filter refuses some of the protocol's other types, "TextTrack" and
// "Manifest" among them, and fails Fetch.enable with them.)
extern const std::vector<std::string> kShownTypes;

// A page that loads its document and nothing else: scripts off, every
// request of kShownTypes failed, and the first document kept. Made before
// the navigation it is for; the filter is kept as long as the page.
base::Expected<std::shared_ptr<RequestFilter>> LoadDocumentOnly(const Page& page);

}  // namespace cdp
