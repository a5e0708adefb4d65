// Asking Google to rotate a session's __Secure-1PSIDTS, which the app's own
// script does in a browser, and which the online check's pages, with their
// scripts off, no longer do by themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cdp/page/page.h"
#include "cdp/router/connection.h"
#include "geminiweb/store/cookie.h"

namespace geminiweb {

// The request and the rule of when it is made, in one place.
//
// The request is the one that community clients of the app and Google's
// accounts pages make: a POST to https://accounts.google.com/RotateCookies,
// Content-Type application/json, as from the https://accounts.google.com
// origin, with this body. It relies on what those clients see Google do:
// a jar that still holds a sign-in is answered with a Set-Cookie of a new
// __Secure-1PSIDTS for .google.com, anything else with a 401 or 403, and a
// storm of rotations with 429s; Google binds no key to the machine for
// Chromium on Linux, so the cookies alone are enough. The body's meaning is
// Google's own; it is sent as those clients send it.
inline constexpr std::string_view kRotateCookiesOrigin = "https://accounts.google.com";
inline constexpr std::string_view kRotateCookiesPath = "/RotateCookies";
inline constexpr std::string_view kRotateCookiesBody = R"([000,"-0000000000000000000"])";
// The rule: once per session and check, after a signed-in verdict and only
// while refreshing (--no-refresh skips it); only when the app's load brought
// no new __Secure-1PSIDTS of its own; and never for a cookies.json saved
// less than this long ago, so that no pace of runs makes a storm.
inline constexpr std::chrono::seconds kRotationQuietTime{60};

// Whether a signed-in session whose file holds `saved` (written at
// `savedAtMs`, ms since 1970) and whose page holds `page` after the load is
// to be rotated at `nowMs`, by the rule above.
bool rotationDue(const std::vector<Cookie>& page, const std::vector<Cookie>& saved,
                 int64_t savedAtMs, int64_t nowMs);

// Makes the request in the browser context `context` of `conn`, with that
// context's cookies, all within `deadline`: from a second windowless page
// there, at an accounts.google.com address that is answered here and never
// reaches Google, an evaluated fetch() posts same-origin, whose answer can
// then be read and whose Set-Cookie lands in the context's jar. The page is
// closed again before this returns, on every way out, as a windowless page
// must be before its context is disposed of. Google's refusal comes back as
// "Google refused the rotation (HTTP 401)", a request that did not reach it
// as "the rotation did not reach Google".
base::Error rotateCookies(const std::shared_ptr<cdp::Connection>& conn, const std::string& context,
                          cdp::Deadline deadline);

}  // namespace geminiweb
