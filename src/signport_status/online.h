// Where the online check plugs into the program.
#pragma once

#include <string>
#include <vector>

#include "cdp/launcher.h"
#include "geminiweb/store/online_outcome.h"
#include "geminiweb/store/pool_report.h"

namespace signportstatus {

// Checks `reports` online in a browser launched as `launch` says, writes the report (JSON when
// `json`) and returns the exit status.
int runOnline(const std::vector<geminiweb::SessionReport>& reports,
              const geminiweb::OnlineOptions& opts, cdp::LaunchOptions launch, bool json);

}  // namespace signportstatus
