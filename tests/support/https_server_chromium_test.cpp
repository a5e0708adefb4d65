// The server as a real Chromium sees it: the host mapping, the certificate,
// cookies set on one response and sent back on the next, and a held page.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/browser_tmp.h"
#include "support/https_server.h"
#include "support/scratch.h"
#include "sys/fs.h"

namespace testsupport {
namespace {

struct DumpResult {
  int status = -1;
  std::string dom;     // standard output: the page's DOM
  std::string stderr;  // the browser's own chatter, for failure messages
};

// Loads `url` in a headless Chromium whose switches include `flags` and
// returns the DOM it prints. The flags go through a real shell, which is what
// proves ChromeFlagsFor quotes them right.
DumpResult dumpDom(const std::string& flags, const std::string& url) {
  DumpResult result;
  // The browser's temporary files (its sockets) go in there too, which a
  // long TMPDIR would make too long a path for it to start.
  BrowserTmpDir dir{"hsc-"};
  std::string errFile = dir.path("stderr");
  std::string command = "TMPDIR='" + dir.path() +
                        "' timeout 90 /usr/bin/chromium --headless=new --no-sandbox --disable-gpu "
                        "--no-first-run --user-data-dir='" +
                        dir.path("profile") + "' " + flags + " --dump-dom '" + url + "' 2>'" +
                        errFile + "'";
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) result.dom.append(buf, n);
    result.status = ::pclose(out);
  }
  if (auto text = sys::ReadFile(errFile)) result.stderr = *text;
  return result;
}

TEST(HttpsServerChromiumTest, ChromiumReachesTheServerAsGemini) {
  auto started = HttpsServer::Start();
  ASSERT_TRUE(started) << started.error().Message();
  HttpsServer& server = **started;
  server.Route("/app", [](const Request&) {
    return Response{.status = 302,
                    .headers = {{"Location", "/app/next"},
                                {"Set-Cookie", "SID=abc; Secure; HttpOnly; Path=/"},
                                {"Set-Cookie", "NID=xyz; Path=/"}},
                    .body = ""};
  });
  server.Route("/app/next", [](const Request& r) {
    return Response{.body = "<html><body><p id=marker>served locally for " + r.host +
                            "</p></body></html>"};
  });

  auto result = dumpDom(ChromeFlagsFor(server), std::string(kGeminiAppUrl));
  ASSERT_EQ(result.status, 0) << result.stderr;
  EXPECT_NE(result.dom.find("served locally for gemini.google.com"), std::string::npos)
      << result.dom << "\n"
      << result.stderr;

  std::string nextCookies = "(not requested)";
  for (const auto& r : server.Requests()) {
    EXPECT_EQ(r.host, "gemini.google.com");
    if (r.target == "/app/next") nextCookies = r.cookieHeader;
  }
  EXPECT_EQ(nextCookies, "SID=abc; NID=xyz");
}

TEST(HttpsServerChromiumTest, APartlySentPageShowsButNeverFinishesLoading) {
  auto started = HttpsServer::Start();
  ASSERT_TRUE(started) << started.error().Message();
  HttpsServer& server = **started;
  const std::string head = "<html><head><title>partial</title></head><body><p>first part</p>";
  server.Route("/app", [&head](const Request&) {
    return Response{.body = head + std::string(5000, ' ') + "<p>the rest</p></body></html>",
                    .hold = true,
                    .holdAfterBody = head.size()};
  });
  // Without --timeout Chromium would wait for the load forever; with it, it
  // gives up and prints what it has. The limit leaves a slow machine time to
  // get the first part on screen.
  auto result = dumpDom(ChromeFlagsFor(server) + " --timeout=5000", std::string(kGeminiAppUrl));
  ASSERT_EQ(result.status, 0) << result.stderr;
  EXPECT_NE(result.dom.find("<p>first part</p>"), std::string::npos) << result.dom;
  EXPECT_EQ(result.dom.find("the rest"), std::string::npos) << result.dom;
}

}  // namespace
}  // namespace testsupport
