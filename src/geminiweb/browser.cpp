#include "geminiweb/browser.h"

#include "cdp/connect.h"

namespace geminiweb {

base::Error Browser::Close() {
  if (!browser) return base::Error::Success();
  return cdp::CloseBrowser(*browser, cdp::Clock::now() + kCloseTimeout);
}

base::Expected<Browser> NewBrowser(bool visible, cdp::LaunchOptions launch) {
  // Overwrites what the caller set in `launch`, so `visible` alone decides.
  launch.headless = !visible;
  auto launched = cdp::Launch(launch);
  if (!launched) return base::Error::Wrap("failed to launch browser: ", launched.error());
  // Owned before connecting, so a failed connect drops the guard on return and ends the browser.
  std::shared_ptr<cdp::LaunchedBrowser> process = std::move(*launched);
  auto conn = cdp::Connect(process->WebSocketUrl());
  if (!conn) return base::Error::Wrap("failed to connect browser: ", conn.error());
  return Browser{std::move(*conn), visible, std::move(process)};
}

}  // namespace geminiweb
