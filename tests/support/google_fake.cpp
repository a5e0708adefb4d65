/*
 * Plays two Google hosts on one local HTTPS server, choosing each answer from the request's own
 * cookies. The app route pulls the session cookie out of the Cookie header, and the text before
 * its first dash selects the page, redirect, error or silence that goes back. The one state kept
 * between requests is a counter of good loads, which numbers the rotated cookie and the page
 * token.
 */
#include "support/google_fake.h"

#include <atomic>
#include <memory>

#include <fmt/format.h>

namespace testsupport {

namespace {

// A page in the shape of the app's: the account's state is in the inline
// WIZ_global_data, other scripts and links around it.
std::string AppPage(std::string_view globals, std::string_view links) {
  // Doubled braces come out as single ones; text passed in as an argument is not parsed again, so
  // callers may hand over plain JSON. The unrelated script puts the SNlM0e key on every page, so
  // finding that key alone does not prove a sign-in.
  return fmt::format(
      "<!doctype html><html><head><title>Gemini</title>"
      "<script src=\"/static/app.js\"></script>"
      "<script>window.WIZ_global_data = {};</script></head>"
      "<body><script>var unrelated = {{\"SNlM0e\": 1}};</script>{}<main>Gemini</main>"
      "</body></html>",
      globals, links);
}

Response Answer(std::string_view psid, std::atomic<int>& loads) {
  std::string_view kind = psid.substr(0, psid.find('-'));
  if (kind == "good") {
    // Handlers may run on several threads, so the count is taken once, atomically: the first load
    // gets both sidts-rotated-1 and AKlEn5tok1.
    int n = ++loads;
    return Response{
        .headers = {{"Set-Cookie", fmt::format("__Secure-1PSIDTS={}; Domain=.google.com; Path=/; "
                                               "Secure; HttpOnly",
                                               RotatedValue(n))}},
        .body = AppPage(fmt::format("{{\"FdrFJe\":\"-42\",\"SNlM0e\" : \"AKlEn5tok{}\","
                                    "\"qwAQke\":\"BardChatUi\"}}",
                                    n),
                        "<a href=\"https://accounts.google.com/SignOutOptions\">Account</a>")};
  }
  if (kind == "expired") {
    return Response{.status = 302,
                    .headers = {{"Location",
                                 "https://accounts.google.com/ServiceLogin?continue="
                                 "https%3A%2F%2Fgemini.google.com%2Fapp&hl=en"}}};
  }
  if (kind == "hang") return Response{.hold = true};
  if (kind == "limited") {
    // The sign-in link makes this body resemble a visitor's page; only the status tells them
    // apart.
    return Response{.status = 429,
                    .body =
                        "<html><body><h1>Too many requests</h1>"
                        "<a href=\"https://accounts.google.com/ServiceLogin\">x</a>"
                        "</body></html>"};
  }
  if (kind == "blank") return Response{.body = AppPage("{\"SNlM0e\":\"\"}", "")};
  // An empty value, from a missing cookie, ends up here too.
  return Response{.body = AppPage("{\"FdrFJe\":\"-42\",\"qwAQke\":\"BardChatUi\"}",
                                  "<a href=\"https://accounts.google.com/ServiceLogin?passive=true&"
                                  "continue=https://gemini.google.com/app\">Sign in</a>")};
}

}  // namespace

std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last pair would be read forever.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    std::size_t eq = pair.find('=');
    // The whole name must match, so __Secure-1PSIDTS is not taken for __Secure-1PSID. The first
    // match wins, and a value keeps any later equals sign.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return std::string(pair.substr(eq + 1));
    }
  }
  return "";
}

std::string RotatedValue(int n) {
  return fmt::format("sidts-rotated-{}", n);
}

void ServeGoogle(HttpsServer& server) {
  // Shared ownership keeps the counter alive after this function returns and common to all copies
  // of the handler.
  auto loads = std::make_shared<std::atomic<int>>(0);
  server.Route("/app", [loads](const Request& r) {
    if (r.host != kGeminiHost) return Response{.status = 404};
    return Answer(CookieValue(r.cookieHeader, "__Secure-1PSID"), *loads);
  });
  server.Route("/ServiceLogin", [](const Request& r) {
    if (r.host != kAccountsHost) return Response{.status = 404};
    return Response{.body =
                        "<!doctype html><title>Sign in - Google Accounts</title>"
                        "<form action=\"/v3/signin/identifier\"><input name=identifier></form>"};
  });
}

std::string GoogleChromeFlagsFor(const HttpsServer& server) {
  return fmt::format(
      "--host-resolver-rules=\"MAP *.google.com 127.0.0.1:{}\" --ignore-certificate-errors",
      server.Port());
}

}  // namespace testsupport
