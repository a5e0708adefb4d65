// Stand-in for the status report's header until that branch lands: the
// records the online check reads, as agreed between the two halves. The
// status branch's own file replaces this one on merge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "geminiweb/store/cookie.h"

namespace geminiweb {

enum class SavedState { Saved, NoSignIn, NoCookies, Unreadable, NotASession, Missing };

struct SessionReport {
  std::string Name;
  SavedState State = SavedState::Missing;
  std::string Dir;
  std::string CookieFile;
  int64_t SavedAt = 0;
  int64_t Cookies = 0;
  int64_t RateLimitEnd = 0;
  std::string Detail;
  unsigned Mode = 0;
  std::string CookieText;
  std::vector<Cookie> CookieList;
};

}  // namespace geminiweb
