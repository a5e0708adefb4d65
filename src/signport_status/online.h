// Where the online check plugs into the program.
#pragma once

#include <string>
#include <vector>

#include "geminiweb/store/online_outcome.h"
#include "geminiweb/store/pool_report.h"

namespace signportstatus {

// Checks `reports` online, writes the report (JSON when `json`) and returns
// the exit status.
int runOnline(const std::vector<geminiweb::SessionReport>& reports,
              const geminiweb::OnlineOptions& opts, bool json);

}  // namespace signportstatus
