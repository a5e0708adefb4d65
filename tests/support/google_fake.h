// Google's side of an online check, on the local HTTPS server: the Gemini
// app and the accounts host answer each request by the session its cookies
// belong to, so that one server stands for Google to many sessions at once.
//
// A session is told by the value of its __Secure-1PSID cookie, "<kind>-<n>":
//   good-N     the app page with the signed-in marker, and a fresh
//              __Secure-1PSIDTS (Domain=.google.com) on every load
//   expired-N  a 302 to accounts.google.com/ServiceLogin, which shows a
//              sign-in form
//   guest-N    the app page of a visitor: a sign-in link, no marker
//   hang-N     no answer at all, ever (until the server stops)
//   limited-N  a 429
//   blank-N    an app page that shows neither marker nor sign-in link
// Without that cookie (or with any other value) the app answers as for
// guest-N. Every request is recorded by the server (Requests()), Cookie
// header included.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/https_server.h"

namespace testsupport {

inline constexpr std::string_view kAccountsHost = "accounts.google.com";

// Adds the routes above to `server`.
void ServeGoogle(HttpsServer& server);

// The value of cookie `name` in a Cookie header; "" when it has none.
std::string CookieValue(std::string_view cookieHeader, std::string_view name);

// The __Secure-1PSIDTS value the fake set for the `n`th load of the app by a
// good session (counted over the whole server, from 1).
std::string RotatedValue(int n);

// CHROME_FLAGS that send every host under google.com to `server`, quoted as
// ChromeFlagsFor's (the certificate names gemini.google.com only;
// --ignore-certificate-errors covers the rest).
std::string GoogleChromeFlagsFor(const HttpsServer& server);

}  // namespace testsupport
