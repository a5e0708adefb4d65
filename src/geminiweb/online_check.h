// The online check of saved sessions: whether Google still honours each
// one's cookies, found by loading the Gemini app with them, and the refresh
// of the cookies Google rotated meanwhile.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "base/hook_guard.h"
#include "cdp/launcher.h"
#include "cdp/router/connection.h"
#include "geminiweb/store/online_outcome.h"
#include "geminiweb/store/pool_report.h"

namespace geminiweb {

// Checks each report that has a cookie list (states saved and no-sign-in)
// over `conn`, a connected browser that it never launches or closes: each
// session in a browser context of its own, with a windowless page there.
// Up to opts.Jobs sessions load at once, and as many more are made ready
// ahead (context, page, cookies), each taken by whichever worker is free
// first. Returns one outcome per report, in the same order; reports without
// a cookie list come back unchecked. When fewer threads can be had than the
// jobs want, it runs with those it got, down to the calling thread alone.
//
// A signed-in session's file is refreshed (unless opts.Refresh is false)
// when the page's cookies changed a value of the file's or added one, only
// while each Google sign-in cookie that the file holds has the same value
// in the page (never another account's cookies, never a jar that lost the
// sign-in), and only while its cookies.json still holds exactly the
// report's CookieText. The file's cookies that the page does not send keep
// their values and expiry. Other verdicts never write.
//
// Once opts.Stop is requested, no session is begun; a session under way
// comes back with the verdict it had, or unknown ("interrupted"), and so do
// the sessions never begun. Calls on `conn` may still wait out their
// deadlines; whoever requests the stop and owns the connection ends it too.
//
// Only CheckOnline calls it here, so its name is the library's own (lower
// camel case); a program that brings its own browser would make it public.
std::vector<OnlineOutcome> checkOnlineOver(const std::shared_ptr<cdp::Connection>& conn,
                                           const std::vector<SessionReport>& reports,
                                           const OnlineOptions& opts);

// Starts one headless browser (launcher and guard as signport's, its other
// options from `launch`), checks the reports over it as checkOnlineOver
// does, and closes it. A stop requested on opts.Stop ends the browser's
// connection, so that the checks under way end at once. An error only when
// no check could run at all (no browser). When no report has a cookie list,
// no browser is started.
base::Expected<std::vector<OnlineOutcome>> CheckOnline(const std::vector<SessionReport>& reports,
                                                       const OnlineOptions& opts,
                                                       cdp::LaunchOptions launch);

// For tests: the online check makes at most `limit` threads of its own in a
// run (none: -1), as a process short of threads would.
using ThreadLimitGuard = base::HookGuard<int>;
[[nodiscard]] ThreadLimitGuard SetThreadLimitForTesting(int limit);

}  // namespace geminiweb
