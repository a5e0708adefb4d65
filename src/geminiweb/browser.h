// The library's grip on one launched and connected browser.
#pragma once

#include <chrono>
#include <memory>

#include "base/error.h"
#include "cdp/launcher.h"
#include "cdp/page/page.h"
#include "cdp/router/connection.h"

namespace geminiweb {

inline constexpr std::chrono::seconds kCloseTimeout{5};

struct Browser {
  std::shared_ptr<cdp::Connection> browser;  // absent in an empty record
  bool visible = false;
  // Keeps the browser's process guard: when the last copy goes, the browser's
  // process group is ended and its profile removed.
  std::shared_ptr<cdp::LaunchedBrowser> process;

  // Asks the browser to shut down; nothing to do for an empty record. A
  // browser that does not answer within kCloseTimeout is left to the launch
  // guard, which ends it when the last copy of `process` goes.
  base::Error Close();
};

// Launches a browser as `launch` says, with a window when `visible`, and
// connects to it.
base::Expected<Browser> NewBrowser(bool visible, cdp::LaunchOptions launch);

}  // namespace geminiweb
