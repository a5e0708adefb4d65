// The interactive login: one Gemini sign-in, made by hand in a browser
// window, captured into a named session of the account pool.
#pragma once

#include <string>

#include "base/error.h"
#include "cdp/launcher.h"
#include "env/env.h"

namespace geminiweb {

// What a login saved.
struct LoginOutcome {
  std::string Session;    // the session's name
  bool SignedIn = false;  // the saved cookies hold a Google sign-in (HoldsGoogleSignIn)
};

// Creates the session `sessionName` ("session-<unix seconds>" when empty) in
// the pool at cfg.GeminiAccountDir, checks that the session's cookie file can
// be saved (a failure then ends the run before any browser or progress line),
// opens a browser window (launched as `launch` says) on the Gemini web app
// and waits, without a time
// limit, for SIGINT or SIGTERM. Then it saves the page's cookies into the
// session's cookie file. Progress goes to standard output, with whatever came
// from outside in it made safe for a terminal; a failure comes back as one
// wrapped error. The browser, once started, is closed on every way out, and
// its profile removed; on success before the success line, so that an output
// nobody reads never holds the window open.
//
// Cookies without a Google sign-in never replace a cookie file that holds
// one: the login then fails and keeps the file as it was. Saved over nothing
// worth keeping, they come back as an outcome that is not signed in, for the
// caller to say so.
//
// Until the wait begins both signals keep their default effect, so an early
// Ctrl+C ends the process (and the launch guard ends the browser). From then
// on they never end the process again.
//
// Of the settings it reads the pool's place and size alone, so a
// config::BridgeConfig serves as well as the tools' own settings.
base::Expected<LoginOutcome> RunLogin(const env::GeminiSettings& cfg,
                                      const std::string& sessionName, cdp::LaunchOptions launch);

}  // namespace geminiweb
