#include "geminiweb/navigation.h"

namespace geminiweb {

const std::map<std::string, std::string> modelSelectors = {
    {"gemini-2.0-flash", "Flash"},
    {"gemini-2.5-pro", "Pro"},
    {"gemini-2.5-pro-thinking", "Thinking"},
};

namespace {

// How long the page may take to stop loading once the deadline has passed.
// Stopping is answered at once by a browser that is still there.
constexpr std::chrono::seconds kStopTimeout{5};

}  // namespace

base::Error NavigateToGemini(const cdp::Page& page) {
  // One deadline for both steps: a slow navigation leaves less for the wait.
  cdp::Page bounded = cdp::WithTimeout(page, kNavigationTimeout);
  base::Error err = cdp::Navigate(bounded, kGeminiAppUrl);
  if (err) {
    err = base::Error::Wrap("failed to navigate to gemini: ", err);
  } else {
    err = cdp::WaitLoad(bounded);
  }
  if (err.Is(base::ErrorKind::Deadline)) {
    // The navigation we gave up on is still pending, and until it commits the
    // browser holds back the page's next script calls, so whoever works the
    // page after us would wait forever. Stopping it leaves the page with
    // whatever it shows. The expired deadline would fail this call at once,
    // so it gets a short one of its own; its failure changes nothing for the
    // caller, who gets the deadline error either way.
    static_cast<void>(cdp::StopLoading(cdp::WithTimeout(page, kStopTimeout)));
  }
  return err;
}

}  // namespace geminiweb
