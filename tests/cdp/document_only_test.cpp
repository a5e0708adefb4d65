// A page that loads its document and nothing else, on real Chromium and the
// local HTTPS server: what reaches the server tells what the page fetched.
#include "cdp/page/document_only.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "cdp/connect.h"
#include "cdp/launcher.h"
#include "cdp/page/page.h"
#include "cdp/router/connection.h"
#include "support/https_server.h"
#include "support/launch_env.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Response;

// Everything a heavy page pulls in, each kind at an address without a file
// extension, as the app's are; a script that would call home; a frame; and
// the `<noscript>` refresh that goes live with scripts off.
constexpr const char* kPage =
    "<!doctype html><html><head><title>app</title>"
    "<script src=\"/s/app\"></script>"
    "<link rel=\"stylesheet\" href=\"/s/css\">"
    "<style>@font-face { font-family: F; src: url(/s/font) format('woff2'); }"
    " body { font-family: F; }</style>"
    "<noscript><meta http-equiv=\"refresh\" content=\"0;url=/elsewhere\"></noscript>"
    "<script>fetch('/ran-script'); document.title = 'ran';</script>"
    "</head><body>text<img src=\"/s/img\"><video src=\"/s/video\" autoplay></video>"
    "<iframe src=\"/frame\"></iframe></body></html>";

const std::vector<std::string> kLeanTypes = {"Image", "Font", "Media", "Stylesheet", "Script"};

class DocumentOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testsupport::HttpsServer::Start();
    ASSERT_TRUE(s.ok()) << s.error().Message();
    server = std::move(*s);
    server->Route("/start", [](const auto&) {
      return Response{.status = 302, .headers = {{"Location", "/app"}}};
    });
    server->Route("/app", [](const auto&) { return Response{.body = kPage}; });
    for (const char* path : {"/elsewhere", "/frame", "/api"}) {
      server->Route(path, [](const auto&) { return Response{.body = "<title>other</title>"}; });
    }
    env["CHROME_FLAGS"] = testsupport::ChromeFlagsFor(*server);
    auto b = cdp::Launch(testsupport::LaunchOptionsWith(env));
    ASSERT_TRUE(b.ok()) << b.error().Message();
    browser = std::move(*b);
    auto c = cdp::Connect(browser->WebSocketUrl());
    ASSERT_TRUE(c.ok()) << c.error().Message();
    conn = *c;
  }

  std::vector<std::string> PathsRequested() const {
    std::vector<std::string> out;
    for (const auto& r : server->Requests()) out.push_back(r.target);
    return out;
  }

  testsupport::EnvChanges env;  // the launch's environment, on top of ours
  std::unique_ptr<testsupport::HttpsServer> server;
  std::unique_ptr<cdp::LaunchedBrowser> browser;
  std::shared_ptr<cdp::Connection> conn;
};

// With scripts off and the lean filter, only the documents of the first
// navigation (a redirect and the page) reach the server, the page stays on
// its document after the `<noscript>` refresh's time, and calls of ours
// (an evaluation, a fetch from it) still run. Without the guard the same
// page leaves, so the guard is what keeps it.
TEST_F(DocumentOnlyTest, FetchesOnlyTheFirstDocumentAndStaysOnIt) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    auto context = cdp::CreateBrowserContext(*conn, cdp::Clock::now() + 10s);
    ASSERT_TRUE(context.ok()) << context.error().Message();
    auto opened = cdp::NewPage(conn, {.browserContextId = *context, .windowless = true},
                               cdp::Clock::now() + 10s);
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    const cdp::Page page = cdp::WithTimeout(*opened, 20s);
    ASSERT_FALSE(cdp::DisableScripts(page));
    auto filter =
        cdp::FilterRequests(page, {.blockedTypes = kLeanTypes, .keepFirstDocument = keep});
    ASSERT_TRUE(filter.ok()) << filter.error().Message();
    const std::size_t before = server->Requests().size();

    ASSERT_FALSE(cdp::Navigate(page, "https://gemini.google.com/start"));
    ASSERT_FALSE(cdp::WaitLoad(page));
    std::this_thread::sleep_for(1500ms);  // the refresh's 0 s, after the load
    auto url = cdp::CurrentUrl(page);
    ASSERT_TRUE(url.ok()) << url.error().Message();
    if (!keep) {
      EXPECT_EQ(*url, "https://gemini.google.com/elsewhere");
    } else {
      EXPECT_EQ(*url, "https://gemini.google.com/app");
      auto title = cdp::Evaluate(page, "fetch('/api').then(r => r.status + ' ' + document.title)");
      ASSERT_TRUE(title.ok()) << title.error().Message();
      EXPECT_EQ(*title, "200 app") << "an evaluation and its fetch must run; the page's must not";
      std::vector<std::string> paths = PathsRequested();
      paths.erase(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(before));
      EXPECT_EQ(paths, (std::vector<std::string>{"/start", "/app", "/api"}));
      cdp::FilterCounts counts = cdp::CountsOf(**filter);
      EXPECT_GE(counts.blocked, 4) << "script, style sheet, font or image not blocked";
      EXPECT_GE(counts.held, 2) << "the frame and the refresh";
    }
    ASSERT_FALSE(cdp::ClosePage(page));
    ASSERT_FALSE(cdp::DisposeBrowserContext(*conn, *context, cdp::Clock::now() + 10s));
  }
}

}  // namespace
