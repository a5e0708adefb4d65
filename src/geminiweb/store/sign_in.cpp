#include "geminiweb/store/sign_in.h"

#include <string_view>

#include "geminiweb/store/cookie_file.h"

namespace geminiweb {
namespace {

// Host names are compared without regard to ASCII case, as DNS does.
bool isGoogleDomain(std::string_view domain) {
  if (domain.starts_with('.')) domain.remove_prefix(1);
  constexpr std::string_view kGoogle = "google.com";
  if (domain.size() != kGoogle.size()) return false;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    char c = domain[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kGoogle[i]) return false;
  }
  return true;
}

}  // namespace

// SID and __Secure-1PSID are Google's account session cookies. Google sets
// them once a sign-in has gone through, on the domain google.com, so that
// every Google service, Gemini's web app among them, sees the signed-in
// account (the app's own requests are signed in by __Secure-1PSID). A sign-in
// page, a refusal page or the signed-out app hold other cookies only (NID,
// AEC, consent cookies and the like). A cookie of the same name that belongs
// to a single host, such as gemini.google.com, is no account cookie of
// Google's. Nor is one without a value: a site clears a cookie by setting it
// empty, and an empty SID signs nobody in.
bool IsGoogleSignInCookie(const Cookie& c) {
  return (c.Name == "__Secure-1PSID" || c.Name == "SID") && !c.Value.empty() &&
         isGoogleDomain(c.Domain);
}

bool HoldsGoogleSignIn(const std::vector<Cookie>& cookies) {
  for (const Cookie& c : cookies) {
    if (IsGoogleSignInCookie(c)) return true;
  }
  return false;
}

bool CookieFileHoldsGoogleSignIn(const std::string& cookieFile) {
  auto cookies = LoadCookiesFromFile(cookieFile);
  return cookies && HoldsGoogleSignIn(*cookies);
}

}  // namespace geminiweb
