// The online check of the program: one headless browser checks the reports'
// sessions (geminiweb::CheckOnline), and the report shows its outcomes.
#include "signport_status/online.h"

#include <fmt/format.h>

#include <utility>

#include "base/terminal_text.h"
#include "geminiweb/online_check.h"
#include "signport_status/report_output.h"
#include "sys/clock.h"
#include "sys/console.h"

namespace signportstatus {

int runOnline(const std::vector<geminiweb::SessionReport>& reports,
              const geminiweb::OnlineOptions& opts, cdp::LaunchOptions launch, bool json) {
  auto outcomes = geminiweb::CheckOnline(reports, opts, std::move(launch));
  if (!outcomes) {
    sys::WriteErr(
        fmt::format("signport-status: {}\n",
                    base::TerminalSafe(outcomes.error().Message(), base::LineBreaks::Escape)));
    return 1;
  }
  return WriteReport({&reports, &*outcomes, sys::NowMillis()}, json);
}

}  // namespace signportstatus
