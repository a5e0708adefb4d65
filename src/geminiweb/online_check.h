// The online check of saved sessions: whether Google still honours each
// one's cookies, found by loading the Gemini app with them, and the refresh
// of the cookies Google rotated meanwhile.
#pragma once

#include <vector>

#include "base/error.h"
#include "cdp/launcher.h"
#include "geminiweb/store/online_outcome.h"
#include "geminiweb/store/pool_report.h"

namespace geminiweb {

// Starts one headless browser (launcher and guard as signport's), checks each
// report that has a cookie list in a browser context of its own, up to
// opts.Jobs at once (each with the next one's context and windowless page
// made ahead), and returns one outcome per report, in the same order.
// An error only when no check could run at all (no browser). Reports
// without a cookie list (states other than saved and no-sign-in) come back
// unchecked, and when no report has one, no browser is started.
//
// A signed-in session whose cookies the browser holds changed afterwards
// (Google rotates __Secure-1PSIDTS) has them saved back unless
// opts.Refresh is false, and only while its cookies.json still holds
// exactly the report's CookieText. Other verdicts never write.
base::Expected<std::vector<OnlineOutcome>> CheckOnline(const std::vector<SessionReport>& reports,
                                                       const OnlineOptions& opts);

// The same with the launch's options taken from `launch` (its headless
// flag is set here).
base::Expected<std::vector<OnlineOutcome>> CheckOnline(const std::vector<SessionReport>& reports,
                                                       const OnlineOptions& opts,
                                                       cdp::LaunchOptions launch);

}  // namespace geminiweb
