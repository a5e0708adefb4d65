// Whether cookies hold a Google sign-in: the difference between a session the
// relay can use and the cookies of a sign-in page.
#pragma once

#include <string>
#include <vector>

#include "geminiweb/store/cookie.h"

namespace geminiweb {

// True when at least one cookie is named "__Secure-1PSID" or "SID", has a
// value that is not empty and belongs to the domain google.com ("google.com"
// or ".google.com").
bool HoldsGoogleSignIn(const std::vector<Cookie>& cookies);

// Whether `c` is one such cookie.
bool IsGoogleSignInCookie(const Cookie& c);

// True when the cookie file at `cookieFile` holds a Google sign-in. A file
// that is missing, unreadable or no cookie list holds none.
bool CookieFileHoldsGoogleSignIn(const std::string& cookieFile);

}  // namespace geminiweb
