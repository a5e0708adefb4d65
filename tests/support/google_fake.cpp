#include "support/google_fake.h"

#include <atomic>
#include <memory>

#include <fmt/format.h>

namespace testsupport {

namespace {

constexpr std::string_view kAccountLink =
    "<a href=\"https://accounts.google.com/SignOutOptions\">Account</a>";
constexpr std::string_view kSignInLink =
    "<a href=\"https://accounts.google.com/ServiceLogin?passive=true&"
    "continue=https://gemini.google.com/app\">Sign in</a>";

// A page in the shape of the app's: the account's state is in the inline
// WIZ_global_data, other scripts and links around it; `extra` goes at the
// head's end.
std::string AppPage(std::string_view globals, std::string_view links, std::string_view extra = "") {
  return fmt::format(
      "<!doctype html><html><head><title>Gemini</title>"
      "<script src=\"/static/app.js\"></script>"
      "<script>window.WIZ_global_data = {};</script>{}</head>"
      "<body><script>var unrelated = {{\"SNlM0e\": 1}};</script>{}<main>Gemini</main>"
      "</body></html>",
      globals, extra, links);
}

// What the heavy page pulls in besides its document, at addresses without a
// file extension, as the app's are.
constexpr int kHeavyScripts = 3;  // of kHeavyScriptBytes each
constexpr std::size_t kHeavyScriptBytes = 1u << 20;
constexpr int kHeavyImages = 6;

// Code, as the app's is: functions the engine must parse, and a start that
// draws a few thousand elements, as the app draws its interface.
const std::string& HeavyScript() {
  static const std::string text = [] {
    std::string s;
    for (int i = 0; s.size() < kHeavyScriptBytes - 256; ++i) {
      s += fmt::format(
          "function w{0}(a, b) {{ const o = {{k: a, v: [b, {0}, 'x{0}']}}; "
          "return o.v.map(x => String(x) + a).join(','); }}\n",
          i);
    }
    return s +
           "(() => { const root = document.createElement('div');"
           " for (let i = 0; i < 3000; ++i) { const e = document.createElement('span');"
           " e.textContent = w1(i, i); e.style.padding = (i % 7) + 'px'; root.append(e); }"
           " document.documentElement.append(root); })();";
  }();
  return text;
}

// Of the size the app's inline scripts have together.
const std::string& HeavyInline() {
  static const std::string text = [] {
    std::string s = "<script>var inlineData=[";
    while (s.size() < (300u << 10)) s += "\"AF1QpN-abcdefgh\",";
    return s + "0];</script>";
  }();
  return text;
}

std::string HeavyExtra() {
  std::string extra = HeavyInline();
  for (int i = 0; i < kHeavyScripts; ++i) {
    extra += fmt::format("<script src=\"/_/heavy/js?part={}\"></script>", i);
  }
  extra +=
      "<link rel=\"stylesheet\" href=\"/_/heavy/css\">"
      "<script>fetch('/script-ran');</script>";
  for (int i = 0; i < kHeavyImages; ++i) {
    extra += fmt::format("<link rel=\"preload\" as=\"image\" href=\"/_/heavy/img?i={}\">", i);
  }
  return extra;
}

std::string Signed(int n) {
  return fmt::format(R"({{"FdrFJe":"-42","SNlM0e" : "AKlEn5tok{}","qwAQke":"BardChatUi"}})", n);
}

Response Rotating(int n, std::string body) {
  return Response{
      .headers = {{"Set-Cookie", fmt::format("__Secure-1PSIDTS={}; Domain=.google.com; Path=/; "
                                             "Secure; HttpOnly",
                                             RotatedValue(n))}},
      .body = std::move(body)};
}

// The kind of the session whose cookies `r` carries.
std::string KindOf(const Request& r) {
  std::string psid = CookieValue(r.cookieHeader, "__Secure-1PSID");
  return psid.substr(0, psid.find('-'));
}

Response Answer(const Request& r, std::atomic<int>& loads) {
  std::string kind = KindOf(r);
  if (r.target != "/app") kind = "guest";  // /app?noscript, and any other query
  if (kind == "good") {
    int n = ++loads;
    return Rotating(n, AppPage(Signed(n), kAccountLink));
  }
  if (kind == "heavy") {
    int n = ++loads;
    return Rotating(n, AppPage(Signed(n), kAccountLink, HeavyExtra()));
  }
  if (kind == "live") {
    return Response{.body = AppPage(Signed(0), kAccountLink,
                                    "<script>fetch('/script-ran', {credentials: 'include'});"
                                    "</script>")};
  }
  if (kind == "refused") return Response{.body = AppPage(Signed(0), kAccountLink)};
  if (kind == "noscript") {
    return Response{.body = AppPage(Signed(0), kAccountLink,
                                    "<noscript><meta http-equiv=\"refresh\" "
                                    "content=\"0;url=/app?noscript\"></noscript>")};
  }
  if (kind == "account") {
    return Response{
        .body = AppPage(R"({"FdrFJe":"-42","oPEP7c":"someone@example.com","S06Grb":"1098765432"})",
                        kAccountLink)};
  }
  if (kind == "expired" || kind == "port") {
    return Response{
        .status = 302,
        .headers = {{"Location", fmt::format("https://accounts.google.com{}/"
                                             "ServiceLogin?continue="
                                             "https%3A%2F%2Fgemini.google.com%2Fapp&hl=en",
                                             kind == "port" ? ":444" : "")}}};
  }
  if (kind == "sorry") {
    return Response{.status = 302,
                    .headers = {{"Location",
                                 "https://www.google.com/sorry/index?continue="
                                 "https://accounts.google.com/ServiceLogin"}}};
  }
  if (kind == "hang") return Response{.hold = true};
  if (kind == "limited") {
    return Response{.status = 429,
                    .body =
                        "<html><body><h1>Too many requests</h1>"
                        "<a href=\"https://accounts.google.com/ServiceLogin\">x</a>"
                        "</body></html>"};
  }
  if (kind == "blank") return Response{.body = AppPage("{\"SNlM0e\":\"\"}", "")};
  if (kind == "drawn") {
    return Response{.body = AppPage(R"({"SNlM0e":"","oPEP7c":"","S06Grb":""})", "",
                                    "<script>document.addEventListener('DOMContentLoaded', () => {"
                                    " const a = document.createElement('a');"
                                    " a.href = 'https://accounts.google.com/ServiceLogin';"
                                    " a.textContent = 'Sign in'; document.body.append(a); });"
                                    "</script>")};
  }
  if (kind == "bare") {
    return Response{.body =
                        "<!doctype html><title>Gemini</title><script>var x = 1;</script>"
                        "<main>Gemini</main>"};
  }
  return Response{.body = AppPage(R"({"FdrFJe":"-42","qwAQke":"BardChatUi"})", kSignInLink)};
}

std::string HeaderOf(const Request& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

Response Rotate(const Request& r, std::atomic<int>& granted) {
  if (r.method != "POST" || HeaderOf(r, "content-type") != "application/json" ||
      HeaderOf(r, "origin") != "https://accounts.google.com" || r.body != kRotateBody) {
    return Response{.status = 400, .body = "bad request"};
  }
  std::string kind = KindOf(r);
  if (kind != "good" && kind != "heavy" && kind != "live" && kind != "account") {
    return Response{.status = 401, .body = "unauthorized"};
  }
  return Response{
      .headers = {{"Set-Cookie", fmt::format("__Secure-1PSIDTS={}; Domain=.google.com; Path=/; "
                                             "Secure; HttpOnly",
                                             RotationValue(++granted))},
                  {"Content-Type", "application/json"}},
      .body = "[\"identity.hfcr\",600]"};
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

std::string RotationValue(int n) {
  return fmt::format("sidts-rotation-{}", n);
}

void ServeGoogle(HttpsServer& server) {
  auto loads = std::make_shared<std::atomic<int>>(0);
  auto granted = std::make_shared<std::atomic<int>>(0);
  server.Route("/app", [loads](const Request& r) {
    if (r.host != kGeminiHost) return Response{.status = 404};
    return Answer(r, *loads);
  });
  server.Route("/ServiceLogin", [](const Request& r) {
    if (r.host != kAccountsHost && r.host != "accounts.google.com:444") {
      return Response{.status = 404};
    }
    return Response{.body =
                        "<!doctype html><title>Sign in - Google Accounts</title>"
                        "<form action=\"/v3/signin/identifier\"><input name=identifier></form>"};
  });
  server.Route("/RotateCookies", [granted](const Request& r) {
    if (r.host != kAccountsHost) return Response{.status = 404};
    return Rotate(r, *granted);
  });
  server.Route("/sorry/index", [](const Request& r) {
    if (r.host != "www.google.com") return Response{.status = 404};
    return Response{.body = "<!doctype html><title>Sorry</title>unusual traffic"};
  });
  server.Route("/script-ran", [](const Request&) {
    return Response{
        .headers = {{"Set-Cookie", fmt::format("__Secure-1PSIDTS={}; Domain=.google.com; Path=/; "
                                               "Secure; HttpOnly",
                                               kScriptRotatedValue)}}};
  });
  server.Route("/_/heavy/js", [](const Request&) {
    return Response{.headers = {{"Content-Type", "text/javascript"}}, .body = HeavyScript()};
  });
  server.Route("/_/heavy/css", [](const Request&) {
    return Response{.headers = {{"Content-Type", "text/css"}},
                    .body =
                        "@font-face{font-family:GoogleSans;src:url(/_/heavy/font) format('woff2')}"
                        "body{font-family:GoogleSans;background:url(/_/heavy/img?i=bg)}"};
  });
  server.Route("/_/heavy/font", [](const Request&) {
    return Response{.headers = {{"Content-Type", "font/woff2"}},
                    .body = std::string(100u << 10, 'F')};
  });
  server.Route("/_/heavy/img", [](const Request&) {
    return Response{.headers = {{"Content-Type", "image/png"}},
                    .body = std::string(50u << 10, 'P')};
  });
}

std::string GoogleChromeFlagsFor(const HttpsServer& server) {
  return fmt::format(
      "--host-resolver-rules=\"MAP *.google.com 127.0.0.1:{}\" --ignore-certificate-errors",
      server.Port());
}

}  // namespace testsupport
