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

namespace {

// The rest of a load of the app once its navigation has been answered, under
// the deadline of `bounded`: the navigation's failure wrapped, else the wait.
base::Error FinishLoad(const cdp::Page& bounded, const base::Error& navigation) {
  base::Error err = navigation ? base::Error::Wrap("failed to navigate to gemini: ", navigation)
                               : cdp::WaitLoad(bounded);
  if (err.Is(base::ErrorKind::Deadline)) {
    // The navigation we gave up on is still pending, and until it commits the
    // browser holds back the page's next script calls, so whoever works the
    // page after us would wait forever. Stopping it leaves the page with
    // whatever it shows. The expired deadline would fail this call at once,
    // so it gets a short one of its own; its failure changes nothing for the
    // caller, who gets the deadline error either way.
    static_cast<void>(cdp::StopLoading(cdp::WithTimeout(bounded, kStopTimeout)));
  }
  return err;
}

}  // namespace

base::Error NavigateToGemini(const cdp::Page& page, std::chrono::seconds timeout) {
  // One deadline for both steps: a slow navigation leaves less for the wait.
  cdp::Page bounded = cdp::WithTimeout(page, timeout);
  return FinishLoad(bounded, cdp::Navigate(bounded, kGeminiAppUrl));
}

base::Expected<GeminiPage> OpenGemini(const std::shared_ptr<cdp::Connection>& conn,
                                      const cdp::PageOptions& options,
                                      std::chrono::seconds timeout) {
  // The deadline starts as the navigation goes out, behind the set-up.
  const cdp::Clock::time_point deadline = cdp::Clock::now() + timeout;
  auto opened = cdp::NewPageAt(conn, kGeminiAppUrl, deadline, options);
  if (!opened) return opened.error();
  cdp::Page bounded = opened->page;
  bounded.deadline = deadline;
  return GeminiPage{opened->page, FinishLoad(bounded, opened->navigation)};
}

}  // namespace geminiweb
