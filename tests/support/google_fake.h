// Google's side of an online check, on the local HTTPS server: the Gemini
// app and the accounts host answer each request by the session its cookies
// belong to, so that one server stands for Google to many sessions at once.
//
// A session is told by the value of its __Secure-1PSID cookie, "<kind>-<n>":
//   good-N     the app page with the signed-in marker, and a fresh
//              __Secure-1PSIDTS (Domain=.google.com) on every load
//   heavy-N    the same on a page as heavy as the real app's: inline
//              script of a few hundred kB, linked scripts of 3 MiB in all
//              (at addresses without `.js`), a style sheet, a font, images
//   live-N     the signed-in page whose own script, not its response,
//              rotates __Secure-1PSIDTS (by document.cookie, and by calling
//              /script-ran), as the real app's does
//   account-N  a signed-in page without SNlM0e but with the account's
//              e-mail (oPEP7c) and numeric id (S06Grb); no rotation
//   refused-N  the signed-in page without a rotation, whose RotateCookies
//              is refused (401)
//   expired-N  a 302 to accounts.google.com/ServiceLogin, which shows a
//              sign-in form
//   port-N     a 302 to the same sign-in page at accounts.google.com:444
//   sorry-N    a 302 to www.google.com/sorry/index, whose address names the
//              accounts host in its query only
//   guest-N    the app page of a visitor: a sign-in link, no marker
//   drawn-N    a visitor's page whose account keys are all empty and whose
//              sign-in link only its script draws
//   bare-N     an app page with no WIZ_global_data and no sign-in link
//   noscript-N the signed-in page with a `<noscript>` meta refresh to the
//              app's /app?noscript, which answers as for guest-N
//   hang-N     no answer at all, ever (until the server stops)
//   limited-N  a 429
//   blank-N    an app page whose only account key, SNlM0e, is empty
// Without that cookie (or with any other value) the app answers as for
// guest-N.
//
// POST accounts.google.com/RotateCookies, made as Google's own pages make it
// (Content-Type application/json, from the https://accounts.google.com
// origin, the body kRotateBody), answers good, heavy, live and account
// sessions with a new __Secure-1PSIDTS (RotationValue) and refuses every
// other with a 401; a request of another shape gets a 400. Every request is
// recorded by the server (Requests()), Cookie header included.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/https_server.h"

namespace testsupport {

inline constexpr std::string_view kAccountsHost = "accounts.google.com";
inline constexpr std::string_view kRotateBody = R"([000,"-0000000000000000000"])";

// Adds the routes above to `server`.
void ServeGoogle(HttpsServer& server);

// The value of cookie `name` in a Cookie header; "" when it has none.
std::string CookieValue(std::string_view cookieHeader, std::string_view name);

// The __Secure-1PSIDTS value the fake set for the `n`th load of the app by a
// good or heavy session (counted over the whole server, from 1).
std::string RotatedValue(int n);

// The __Secure-1PSIDTS value the fake's `n`th granted RotateCookies set
// (counted over the whole server, from 1).
std::string RotationValue(int n);

// The value the live page's own script sets; seen in a file only when the
// page's script ran.
inline constexpr std::string_view kScriptRotatedValue = "sidts-by-script";

// CHROME_FLAGS that send every host under google.com to `server`, quoted as
// ChromeFlagsFor's (the certificate names gemini.google.com only;
// --ignore-certificate-errors covers the rest).
std::string GoogleChromeFlagsFor(const HttpsServer& server);

}  // namespace testsupport
