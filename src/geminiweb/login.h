// The interactive login: one Gemini sign-in, made by hand in a browser
// window, captured into a named session of the account pool.
#pragma once

#include <string>

#include "base/error.h"
#include "config/config.h"

namespace geminiweb {

// Creates the session `sessionName` ("session-<unix seconds>" when empty) in
// the pool at cfg.GeminiAccountDir, checks that the session's cookie file can
// be saved (a failure then ends the run before any browser or progress line),
// opens a browser window on the Gemini web app and waits, without a time
// limit, for SIGINT or SIGTERM. Then it saves the page's cookies into the
// session's cookie file. Progress goes to
// standard output; a failure comes back as one wrapped error. The browser,
// once started, is closed on every way out.
//
// Until the wait begins both signals keep their default effect, so an early
// Ctrl+C ends the process (and the launch guard ends the browser). From then
// on they never end the process again.
base::Error RunLogin(const config::BridgeConfig& cfg, const std::string& sessionName);

}  // namespace geminiweb
