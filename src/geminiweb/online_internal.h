// For the online check's sources alone (online_*.cpp): one session's check,
// in the two halves the scheduler runs apart, and the refresh.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdp/page/document_only.h"
#include "cdp/page/page.h"
#include "cdp/page/response_status.h"
#include "geminiweb/store/online_outcome.h"
#include "geminiweb/store/pool_report.h"

namespace geminiweb::online {

OnlineOutcome unknown(std::string reason);

// A session's own browser context and its page there, with the session's
// cookies and the watch on the responses in place before any navigation.
// The page and then the context go again with this record, on every way
// out (online_session.cpp).
struct Prepared {
  std::shared_ptr<cdp::Connection> conn;
  std::chrono::milliseconds stepTimeout;
  std::string context;  // "" when none was made
  cdp::Page page;
  std::shared_ptr<cdp::ResponseStatusWatch> status;
  std::shared_ptr<cdp::RequestFilter> filter;  // the app's document and nothing else
  std::optional<OnlineOutcome> failed;         // what stopped the preparation
  std::string note;  // cookies the browser refused, none of them a sign-in

  Prepared(std::shared_ptr<cdp::Connection> c, std::chrono::milliseconds step)
      : conn(std::move(c)), stepTimeout(step) {}
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared();
};

// The sessions the check looks at: those with a cookie list to give a page.
inline bool hasCookieList(const SessionReport& r) {
  return r.State == SavedState::Saved || r.State == SavedState::NoSignIn;
}

// The first half: everything before the app's load.
std::unique_ptr<Prepared> prepare(const std::shared_ptr<cdp::Connection>& conn,
                                  const SessionReport& r, const OnlineOptions& opts);

// The second half, on the prepared page: the app's load, the verdict, the
// refresh.
OnlineOutcome finish(const Prepared& p, const SessionReport& r, const OnlineOptions& opts);

// Saves the signed-in page's cookies `now` (as GetPageCookies read them),
// merged into the report's file, when they change it and hold the file's
// sign-in; says what came of it on `out` (online_refresh.cpp).
void refresh(const base::Expected<std::vector<Cookie>>& now, const SessionReport& r,
             OnlineOutcome& out);

}  // namespace geminiweb::online
