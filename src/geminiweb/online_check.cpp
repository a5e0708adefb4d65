// The online check as a program runs it: a browser of its own for the run.
#include "geminiweb/online_check.h"

#include <algorithm>
#include <stop_token>

#include "geminiweb/browser.h"
#include "geminiweb/online_internal.h"

namespace geminiweb {

base::Expected<std::vector<OnlineOutcome>> CheckOnline(const std::vector<SessionReport>& reports,
                                                       const OnlineOptions& opts,
                                                       cdp::LaunchOptions launch) {
  if (std::ranges::none_of(reports, online::hasCookieList))
    return std::vector<OnlineOutcome>(reports.size());

  auto browser = NewBrowser(false, std::move(launch));
  if (!browser) return base::Error::Wrap("failed to check online: ", browser.error());
  std::vector<OnlineOutcome> outcomes;
  {
    // A check under way would wait out its load otherwise; the browser is
    // ours, and nothing else needs it any more.
    std::stop_callback cut(opts.Stop, [conn = browser->browser] { cdp::Disconnect(*conn); });
    outcomes = checkOnlineOver(browser->browser, reports, opts);
  }
  (void)browser->Close();
  return outcomes;
}

}  // namespace geminiweb
