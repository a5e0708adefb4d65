#include "geminiweb/navigation.h"

namespace geminiweb {

const std::map<std::string, std::string> modelSelectors = {
    {"gemini-2.0-flash", "Flash"},
    {"gemini-2.5-pro", "Pro"},
    {"gemini-2.5-pro-thinking", "Thinking"},
};

base::Error NavigateToGemini(const cdp::Page& page) {
  // One deadline for both steps: a slow navigation leaves less for the wait.
  cdp::Page bounded = cdp::WithTimeout(page, kNavigationTimeout);
  if (base::Error err = cdp::Navigate(bounded, kGeminiAppUrl)) {
    return base::Error::Wrap("failed to navigate to gemini: ", err);
  }
  return cdp::WaitLoad(bounded);
}

}  // namespace geminiweb
