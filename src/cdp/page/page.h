// Pages (tabs) of a connected browser, and the operations the library uses;
// made one concern to a source: page.cpp, page_end.cpp, load_wait.cpp,
// dom.cpp, evaluate.cpp, cookies.cpp, browser_context.cpp; and, with a
// header of its own, document_only.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>

#include "base/error.h"
#include "cdp/router/connection.h"

namespace cdp {

// What the page's own events tell of its main frame's document: which one is
// current and whether its load event has fired. Kept by NewPage from before
// the first navigation, so that no event is missed; load_wait.cpp's own.
struct LoadWatch;

// What tells of the page's end: the browser's word that our session with its
// target detached (as it does when the tab closes) or that the target was
// destroyed, and the connection's own end. Kept by NewPage from the attach on,
// so that an end is known whenever it came; page_end.cpp's own.
struct EndWatch;

// A page target attached through a flattened session. Copies share the
// target; `deadline` applies to every operation made through this copy.
struct Page {
  std::shared_ptr<Connection> conn;
  std::string targetId;
  std::string sessionId;
  Deadline deadline;
  // Set by NewPage; without it WaitLoad asks the document itself.
  std::shared_ptr<LoadWatch> load;
  // Set by NewPage; without it only a connection gone shows the page gone.
  std::shared_ptr<EndWatch> end;
};

// The same page with every operation bounded by `timeout` from now.
Page WithTimeout(const Page& page, Clock::duration timeout);

// The fixed identity every page presents: a laptop with Chrome 114 on macOS.
extern const char* const kUserAgent;

// Where NewPage opens its page.
struct PageOptions {
  // A browser context of CreateBrowserContext's, whose cookies and storage
  // are its own; "" for the browser's default context.
  std::string browserContextId;
  // In a context of its own only: the page gets no window (a hidden
  // target), and lives no longer than the connection. A context's first
  // window costs the browser a renderer of its own for the window's frame
  // and most of its busy main thread's time for a page; a page that nobody
  // looks at needs none.
  bool windowless = false;
};

// In the default context, takes the browser's start tab while it is still a
// blank page no client has attached to, else creates a target at
// about:blank; in a context of its own, always creates one there. Attaches
// to it, applies the laptop emulation (1280x800, scale 1, landscape, no
// touch, the fixed user agent with matching platform and client hints,
// accept-language "en") and enables page and lifecycle events, which the
// page's LoadWatch follows from then on. A target it created is closed again
// when a later step fails.
//
// `deadline` bounds every answer of the opening and the set-up; none: as long
// as it takes. A tab of our own that a bounded opening made is closed again
// when the deadline passes.
base::Expected<Page> NewPage(const std::shared_ptr<Connection>& conn,
                             const PageOptions& options = {}, Deadline deadline = std::nullopt);

// A page as NewPageAt leaves it: set up, and sent on its first navigation.
struct OpenedPage {
  Page page;
  // That navigation's failure, as Navigate's; the page is usable either way.
  base::Error navigation;
};

// NewPage, with Navigate(page, url) sent in the same burst right behind the
// set-up: the browser starts loading without waiting for its answers to the
// set-up to be read, and the emulation, user agent and client hints are in
// force before the navigation's first request. Returns once every answer is
// in, each no later than `deadline`, the set-up's as the navigation's. Fails
// as NewPage does, with the first failure of the set-up in the order sent; a
// WaitLoad on the page then waits for the navigation's own document.
base::Expected<OpenedPage> NewPageAt(const std::shared_ptr<Connection>& conn,
                                     const std::string& url, Deadline deadline,
                                     const PageOptions& options = {});

// Closes the page's tab (Target.closeTarget) and waits, within the page's
// deadline, for the browser's word that it is gone. A page gone already, or
// one that goes during the call, is closed: success. A windowless page must
// be closed so before its context is disposed: disposing of the context
// leaves its hidden target, and the target's renderer, alive.
base::Error ClosePage(const Page& page);

// A new browser context (Target.createBrowserContext): pages opened in it
// share no cookies, storage or cache with any other context
// (browser_context.cpp).
base::Expected<std::string> CreateBrowserContext(Connection& conn,
                                                 Deadline deadline = std::nullopt);
// Disposes of a context of CreateBrowserContext's, closing its tabs: each
// such page is gone (PageGone) from then on. Its windowless pages stay, and
// can no longer be closed: ClosePage them first.
base::Error DisposeBrowserContext(Connection& conn, const std::string& id,
                                  Deadline deadline = std::nullopt);

// True once the page is gone: its tab closed (the browser detached our
// session from its target, or destroyed the target) or the connection ended.
// From then on every operation on the page fails at once, and one that fails
// because the page went meanwhile says so; either way with ErrorKind::Closed,
// as for a connection gone, never with the browser's words for an unknown
// target or session.
bool PageGone(const Page& page);

// Calls `gone()` once when the page goes, on the connection's reader thread,
// or at once on this thread when it is gone already; never after the returned
// watch is dropped. It must not block or call into the connection. Null for
// an empty page record.
struct GoneWatch;
std::shared_ptr<GoneWatch> WhenPageGone(const Page& page, std::function<void()> gone);

// Navigates, in place of any navigation still pending; the browser's
// errorText becomes the error "navigation failed: <errorText>". A WaitLoad
// after it waits for the document this navigation brings (by its loader), or
// for one that replaced it since, never for the one it replaced.
base::Error Navigate(const Page& page, const std::string& url);

// Stops the page's loading (Page.stopLoading). A navigation given up on is
// still pending in the browser, which holds back the page's next Runtime
// calls until it commits; stopping it makes the page usable again at once.
base::Error StopLoading(const Page& page);

// Waits until the page's document has loaded: at once when its ready state
// is "complete", else when its load event fires; when the document is
// replaced meanwhile (a redirect, a navigation by script), the wait goes on
// with the new one. After a Navigate, the document that counts is the one it
// brought or one that came after it, never the one it replaced.
//
// With the page's LoadWatch the wait ends on the main frame's own load event
// as it arrives. When the page stays silent for a second (then up to 3 s),
// the document's ready state is read as well, so that the wait ends even
// without events; a connection or page gone is noticed within 0.1 s.
base::Error WaitLoad(const Page& page);

// The page's current address, from its target information.
base::Expected<std::string> CurrentUrl(const Page& page);

// The cookie record as the protocol knows it, with the members we use.
struct CookieParam {
  std::string name, value, domain, path;
  double expires = 0;  // seconds since 1970; 0 or less: not sent (a session cookie)
  bool httpOnly = false, secure = false;
};

// The cookies the browser would send to `urls` (the current URL when empty).
base::Expected<std::vector<CookieParam>> GetCookies(const Page& page,
                                                    std::vector<std::string> urls = {});
// Empty strings and false flags are left out of the request.
base::Error SetCookies(const Page& page, const std::vector<CookieParam>& cookies);
// Clears every cookie of the page's browser context, of every site; other
// contexts keep theirs.
base::Error ClearBrowserCookies(const Page& page);

// A handle on one element of the page's main document, in an isolated world
// of ours: reads through it use that world's own built-ins, which the page's
// scripts cannot reach. It is good until the document is replaced.
struct Element {
  Page page;
  std::string objectId;
};

// All elements matching `selector` in document order (no frames or shadow
// trees); an error when the page rejects the selector. Each call runs in a new
// isolated world on the main frame.
base::Expected<std::vector<Element>> QuerySelectorAll(const Page& page,
                                                      const std::string& selector);

// Calls `function` (a JavaScript function declaration) with `this` the main
// document, in a new isolated world on the main frame, with `args` as plain
// values, and returns what it returns, by value: a whole read of the
// document in one round trip. A script that throws is an error.
base::Expected<boost::json::value> CallOnIsolatedDocument(const Page& page,
                                                          const std::string& function,
                                                          boost::json::array args = {});

// A DOM property, as text ("<nil>"-free: the caller decides how to show none).
base::Expected<std::string> Property(const Element& el, const std::string& name);
// An attribute's text; none when the element lacks it.
base::Expected<std::optional<std::string>> Attribute(const Element& el, const std::string& name);
// INPUT/TEXTAREA: value, else placeholder; SELECT: selected options' texts
// joined with ","; anything else: innerText.
base::Expected<std::string> DisplayText(const Element& el);

// Evaluates `expression` in the page's own (main) world, where the page's
// changes to built-ins apply, and returns its value as JSON.
base::Expected<boost::json::value> Evaluate(const Page& page, const std::string& expression);

// Asks the browser to shut down (Browser.close), waiting for its answer no
// later than `deadline`.
base::Error CloseBrowser(Connection& conn, Deadline deadline = std::nullopt);

}  // namespace cdp
