// Bringing a page to the Gemini web app.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "cdp/page/page.h"

namespace geminiweb {

inline constexpr const char* kGeminiHost = "gemini.google.com";
inline constexpr const char* kGeminiAppUrl = "https://gemini.google.com/app";
inline constexpr std::chrono::seconds kNavigationTimeout{30};

// Navigates `page` to the app and waits for it to load, all within one
// deadline, `timeout` from now. A failed navigation comes back as
// "failed to navigate to gemini: ..."; a failed wait as the wait's own error.
// When the deadline passes, the page's loading is stopped (within a few
// seconds more) so that the page answers again, showing whatever it had.
base::Error NavigateToGemini(const cdp::Page& page,
                             std::chrono::seconds timeout = kNavigationTimeout);

// A new page with the app loaded in it, as OpenGemini leaves it.
struct GeminiPage {
  cdp::Page page;
  // NavigateToGemini's outcome; the page is usable either way.
  base::Error load;
};

// A new page (NewPage's, in the context `options` names) with the app loaded
// in it, as NavigateToGemini loads it; but the page's set-up and the
// navigation go out to the browser as one burst, and the `timeout` starts as
// they do. Fails with NewPage's error, unchanged, when the page cannot be set
// up.
base::Expected<GeminiPage> OpenGemini(const std::shared_ptr<cdp::Connection>& conn,
                                      const cdp::PageOptions& options = {},
                                      std::chrono::seconds timeout = kNavigationTimeout);

// Model id to the label the app shows for it.
extern const std::map<std::string, std::string> modelSelectors;

}  // namespace geminiweb
