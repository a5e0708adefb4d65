#include "geminiweb/login.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "base/terminal_text.h"

#include "geminiweb/browser.h"
#include "geminiweb/navigation.h"
#include "geminiweb/page_cookies.h"
#include "geminiweb/store/cookie_file.h"
#include "geminiweb/store/pool.h"
#include "geminiweb/store/sign_in.h"
#include "sys/clock.h"
#include "sys/console.h"
#include "sys/stop_signals.h"

namespace geminiweb {
namespace {

constexpr std::chrono::seconds kCaptureTimeout{30};

// Nobody can sign in on a display they cannot see, such as xvfb-run's.
constexpr std::string_view kSignInDisplayAdvice =
    "the sign-in needs a display you can see: run this in a desktop session or over ssh -X, or "
    "sign in on a desktop and copy the session's folder across";

// The login's browser, closed when the login leaves, however it leaves, or
// earlier by End. Ending it lets go of the launch as well, whose guard then
// ends what is left of the browser and removes its profile before End
// returns. What Close says is of no use by then.
struct BrowserUntilExit {
  Browser browser;
  void End() {
    static_cast<void>(browser.Close());  // nothing to do for an empty record
    browser = Browser{};
  }
  ~BrowserUntilExit() { End(); }
};

// Blocks until the user is done signing in and presses Ctrl+C (or the process
// is sent SIGTERM), or until the page is gone: its tab closed, or the whole
// browser (the user closed the window). Nothing could be captured after that,
// so no signal is waited for in vain; the capture then fails at once, with its
// plain word of a browser gone.
base::Error waitForStopSignal(const cdp::Page& page) {
  if (base::Error err = sys::SubscribeStopSignals()) return err;
  auto wakeup = sys::MakeWakeup();
  if (!wakeup) return wakeup.error();
  // Dropped before the wakeup it points at.
  auto watch = cdp::WhenPageGone(page, [w = &*wakeup] { sys::Wake(*w); });
  auto signo = sys::TakeStopSignal(*wakeup);
  return signo ? base::Error::Success() : signo.error();
}

}  // namespace

base::Expected<LoginOutcome> RunLogin(const env::GeminiSettings& cfg,
                                      const std::string& sessionName, cdp::LaunchOptions launch) {
  std::string name =
      sessionName.empty() ? fmt::format("session-{}", sys::NowSeconds()) : sessionName;
  // The name comes from the command line, and may hold escape sequences.
  const std::string shownName = base::TerminalSafe(name, base::LineBreaks::Escape);

  auto pool = NewSessionPool(cfg.GeminiAccountDir, cfg.GeminiMaxSessions);
  if (!pool) return base::Error::Wrap("failed to init pool: ", pool.error());
  auto session = (*pool)->CreateSession(name);
  if (!session) return base::Error::Wrap("failed to create session: ", session.error());
  // The user must never sign in for a save that cannot happen.
  if (base::Error err = CheckCookieFileWritable((*session)->CookieFile)) {
    return base::Error::Wrap("failed to save cookies: ", err);
  }

  sys::WriteOut(fmt::format("Starting browser for login. Session: {}\n", shownName));
  sys::WriteOut("Please log in to your Gemini account in the browser window.\n");
  sys::WriteOut("Press Ctrl+C when you have completed the login...\n");

  // Always with a window: the user signs in by hand.
  launch.noDisplayAdvice = kSignInDisplayAdvice;
  auto launched = NewBrowser(true, std::move(launch));
  if (!launched) return base::Error::Wrap("failed to create browser: ", launched.error());
  BrowserUntilExit browser{std::move(*launched)};

  // The page's set-up and the navigation go out as one burst: on a browser
  // still starting, waiting for each answer in turn is most of the time.
  auto opened = OpenGemini(browser.browser.browser);
  if (!opened) return base::Error::Wrap("failed to create page: ", opened.error());
  if (opened->load.Is(base::ErrorKind::Closed)) {
    // The browser or its guard died while the page loaded (or the user
    // closed the window); the protocol's words ("Page.navigate: connection to
    // the browser closed: End of file") would tell them nothing.
    return base::Error::Wrap(
        "failed to navigate: ",
        base::Error::New("the browser or its tab was closed before the Gemini page loaded; run "
                         "again and keep the browser window open until you have signed in",
                         base::ErrorKind::Closed));
  }
  if (opened->load) return base::Error::Wrap("failed to navigate: ", opened->load);
  const cdp::Page* page = &opened->page;

  if (base::Error err = waitForStopSignal(*page)) {
    return base::Error::Wrap("failed to wait for Ctrl+C: ", err);
  }
  // A closed terminal or Ctrl+\ waits for the save, as a second Ctrl+C
  // does: cut short, it would leave the temporary file that holds every
  // cookie until the session's next save.
  std::optional<sys::EndSignalsHeld> endSignalsHeld(std::in_place);

  // Bounded: from here on Ctrl+C no longer ends the process, so a browser
  // that stopped answering would otherwise hold the user here for good.
  auto cookies = GetPageCookies(cdp::WithTimeout(*page, kCaptureTimeout));
  if (!cookies) return base::Error::Wrap("failed to get cookies: ", cookies.error());
  // Ctrl+C pressed on a sign-in page, on a refusal, or after the tab went
  // elsewhere captures cookies the relay cannot use; they must not cost the
  // user a sign-in saved before.
  bool signedIn = HoldsGoogleSignIn(*cookies);
  if (!signedIn && CookieFileHoldsGoogleSignIn((*session)->CookieFile)) {
    return base::Error::Wrap(
        "failed to save cookies: ",
        base::Error::New(fmt::format(
            "the page is not signed in to Google; the earlier sign-in of session {} is kept",
            name)));
  }
  if (base::Error err = SaveCookiesToFile(*cookies, (*session)->CookieFile)) {
    return base::Error::Wrap("failed to save cookies: ", err);
  }
  endSignalsHeld.reset();
  // The save is done: the window goes before the line, which an output that
  // nobody reads (a terminal stopped with Ctrl+S, a full pipe) can hold up
  // for good, with Ctrl+C no longer ending the process.
  browser.End();
  sys::WriteOut(fmt::format("Session saved successfully: {}\n", shownName));
  return LoginOutcome{name, signedIn};
}

}  // namespace geminiweb
