// What an online check of one saved session found, and how the check is run.
// Records only: the report's output is written and tested against these
// without a browser, and the check itself fills them in.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

namespace geminiweb {

enum class OnlineVerdict { SignedIn, SignedOut, Unknown };

// "signed-in", "signed-out", "unknown": the words the report prints.
constexpr std::string_view OnlineVerdictName(OnlineVerdict v) {
  switch (v) {
    case OnlineVerdict::SignedIn:
      return "signed-in";
    case OnlineVerdict::SignedOut:
      return "signed-out";
    case OnlineVerdict::Unknown:
      break;
  }
  return "unknown";
}

struct OnlineOutcome {
  // False: not checked, because there was no cookie list to check (states
  // other than saved and no-sign-in).
  bool Checked = false;
  OnlineVerdict Verdict = OnlineVerdict::Unknown;
  std::string Reason;      // plain words: why unknown or signed-out; never a cookie or marker value
  bool Refreshed = false;  // the rotated cookies were saved back
  int64_t SavedAt = 0;     // when they were, ms since 1970; 0 when not refreshed
  std::string Note;        // e.g. "changed meanwhile; not refreshed", or why a refresh failed
};

struct OnlineOptions {
  int Jobs = 4;         // sessions checked at once
  bool Refresh = true;  // false: --no-refresh
  // Each step around the app's load (a context, a page, cookies, a read of
  // the page), which a browser that is still there answers at once.
  std::chrono::milliseconds StepTimeout{10'000};
  // The app's load (geminiweb::kNavigationTimeout).
  std::chrono::seconds LoadTimeout{30};
  // Once a stop is requested no session is begun, a check under way that
  // has no verdict yet comes back unknown ("interrupted"), and a save under
  // way finishes.
  std::stop_token Stop{};
};

}  // namespace geminiweb
