// The library's browser, navigation and page cookies against real Chromium and
// a local HTTPS server answering for gemini.google.com.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "geminiweb/browser.h"
#include "geminiweb/navigation.h"
#include "geminiweb/page_cookies.h"
#include "geminiweb/sign_in_marker.h"
#include "geminiweb/store/cookie_file.h"
#include "support/https_server.h"
#include "support/launch_env.h"
#include "support/processes.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Response;

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testsupport::HttpsServer::Start();
    ASSERT_TRUE(s.ok()) << s.error().Message();
    server = std::move(*s);
    server->Route("/app", [](const auto&) { return Response{.body = "<title>Gemini</title>"}; });
    env["CHROME_FLAGS"] = testsupport::ChromeFlagsFor(*server);
  }

  geminiweb::Browser Start() {
    auto b = geminiweb::NewBrowser(false, testsupport::LaunchOptionsWith(env));
    EXPECT_TRUE(b.ok()) << b.error().Message();
    return b ? *b : geminiweb::Browser{};
  }

  cdp::Page Page(geminiweb::Browser& b) {
    auto p = cdp::NewPage(b.browser);
    EXPECT_TRUE(p.ok()) << p.error().Message();
    return p ? *p : cdp::Page{};
  }

  std::string LastCookieHeader(const std::string& target) {
    std::string header;
    for (auto& r : server->Requests()) {
      if (r.target == target) header = r.cookieHeader;
    }
    return header;
  }

  std::unique_ptr<testsupport::HttpsServer> server;
  testsupport::EnvChanges env;  // the launch's environment, on top of ours
};

TEST_F(BrowserTest, NavigatesToTheAppAndFollowsRedirects) {
  auto b = Start();
  auto page = Page(b);
  ASSERT_FALSE(geminiweb::NavigateToGemini(page));
  EXPECT_EQ(*cdp::CurrentUrl(page), geminiweb::kGeminiAppUrl);

  server->Route("/app", [](const auto&) {
    return Response{.status = 302, .headers = {{"Location", "/signin"}}};
  });
  server->Route("/signin", [](const auto&) {
    // Replaces itself before it has finished loading.
    return Response{.body =
                        "<img src=/hold><script>setTimeout(() =>"
                        " location.replace('/app/chat'), 100)</script>"};
  });
  server->Route("/hold", [](const auto&) { return Response{.hold = true}; });
  server->Route("/app/chat", [](const auto&) { return Response{.body = "chat"}; });
  ASSERT_FALSE(geminiweb::NavigateToGemini(page));
  EXPECT_EQ(*cdp::CurrentUrl(page), "https://gemini.google.com/app/chat");
  EXPECT_FALSE(b.Close());
}

// The app page's read sees the document as it is, whatever the page's own
// scripts did to the built-ins it would otherwise go through, brings back
// only the inline scripts that name WIZ_global_data, and reads no more than
// its share of elements.
TEST_F(BrowserTest, ReadAppPageSeesThroughThePagesScriptsAndStopsAtItsShare) {
  std::string links;
  for (int i = 0; i < 600; ++i) links += fmt::format("<a href=\"/l{}\">x</a>", i);
  server->Route("/app", [links](const auto&) {
    return Response{
        .body =
            "<script>var WIZ_global_data = 'first';</script>"
            "<script>var unrelated = 'WIZ_global';</script>"
            "<svg><a href=\"#svg\"><text>s</text></a></svg>" +
            links +
            "<script>"
            "Document.prototype.querySelectorAll = () => [];"
            "Object.defineProperty(Node.prototype, 'textContent', {get: () => 'forged'});"
            "Object.defineProperty(HTMLAnchorElement.prototype, 'href', {get: () => 'forged'});"
            "Array.prototype.push = function() { return 0; };"
            "window.WIZ_global_data = {};"
            "</script>"};
  });
  auto b = Start();
  auto page = Page(b);
  ASSERT_FALSE(geminiweb::NavigateToGemini(page));
  auto text = geminiweb::readAppPage(page);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  ASSERT_EQ(text->inlineScripts.size(), 2u);
  EXPECT_EQ(text->inlineScripts[0], "var WIZ_global_data = 'first';");
  EXPECT_TRUE(text->inlineScripts[1].starts_with("Document.prototype.querySelectorAll"));
  ASSERT_EQ(text->linkTargets.size(), 500u);
  EXPECT_EQ(text->linkTargets[0], "") << "an SVG link's target is no text";
  EXPECT_EQ(text->linkTargets[1], "https://gemini.google.com/l0");
  EXPECT_EQ(text->linkTargets[499], "https://gemini.google.com/l498");
  EXPECT_FALSE(b.Close());
}

TEST_F(BrowserTest, UnmappedHostGivesTheNestedNavigationError) {
  env["CHROME_FLAGS"] = "--ignore-certificate-errors";
  auto b = Start();
  auto page = Page(b);
  base::Error err = geminiweb::NavigateToGemini(page);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("failed to navigate to gemini: navigation failed: net::ERR_", 0),
            0u)
      << err.Message();
}

// openGemini's page, set up and sent to the app in one burst, ends where
// NavigateToGemini's does, in the default context and in one of its own;
// its failures read as NavigateToGemini's.
TEST_F(BrowserTest, OpenGeminiLoadsTheAppInANewPage) {
  server->Route("/app", [](const auto&) {
    return Response{.status = 302, .headers = {{"Location", "/app/chat"}}};
  });
  server->Route("/app/chat", [](const auto&) { return Response{.body = "<title>chat</title>"}; });
  auto b = Start();
  auto context = cdp::CreateBrowserContext(*b.browser);
  ASSERT_TRUE(context.ok()) << context.error().Message();
  for (const std::string& in : {std::string(), *context}) {
    auto opened = geminiweb::openGemini(b.browser, {.browserContextId = in});
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    ASSERT_FALSE(opened->load) << opened->load.Message();
    EXPECT_EQ(*cdp::CurrentUrl(opened->page), "https://gemini.google.com/app/chat");
    auto title = cdp::Evaluate(opened->page, "[document.title, document.readyState]");
    ASSERT_TRUE(title.ok()) << title.error().Message();
    EXPECT_EQ(*title, boost::json::parse(R"(["chat", "complete"])"));
  }
  EXPECT_FALSE(b.Close());

  env["CHROME_FLAGS"] = "--ignore-certificate-errors";
  auto unmapped = Start();
  auto opened = geminiweb::openGemini(unmapped.browser);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  ASSERT_TRUE(opened->load);
  EXPECT_EQ(
      opened->load.Message().rfind("failed to navigate to gemini: navigation failed: net::ERR_", 0),
      0u)
      << opened->load.Message();
  EXPECT_TRUE(cdp::Evaluate(cdp::WithTimeout(opened->page, 5s), "1").ok());
}

// These two sit out a short deadline (one of pagesurvey's tests sits out the
// real 30). Either way the page is left usable, showing what it had when the
// deadline passed. The first needs the navigation itself answered within its
// deadline, which a loaded machine can take most of a second to do.
TEST_F(BrowserTest, PageThatNeverFinishesLoadingGivesTheWaitsDeadlineError) {
  server->Route("/app", [](const auto&) {
    return Response{
        .body = "<title>half</title><p>more to come", .hold = true, .holdAfterBody = 20};
  });
  auto b = Start();
  auto page = Page(b);
  base::Error err = geminiweb::NavigateToGemini(page, 3s);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(base::ErrorKind::Deadline)) << err.Message();
  EXPECT_EQ(err.Message(), "wait for load: deadline exceeded")
      << "the wait's error comes back unwrapped";
  // Stopped where it was: the part that arrived stays on show.
  auto title = cdp::Evaluate(cdp::WithTimeout(page, 5s), "document.title");
  ASSERT_TRUE(title.ok()) << title.error().Message();
  EXPECT_EQ(*title, boost::json::value("half"));
}

TEST_F(BrowserTest, ServerThatNeverAnswersGivesTheWrappedDeadlineError) {
  server->Route("/app", [](const auto&) { return Response{.hold = true}; });
  auto b = Start();
  auto page = Page(b);
  base::Error err = geminiweb::NavigateToGemini(page, 1s);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(base::ErrorKind::Deadline)) << err.Message();
  EXPECT_EQ(err.Message(), "failed to navigate to gemini: Page.navigate: deadline exceeded");
  // The navigation given up on no longer holds the page's scripts back: the
  // page answers again, still on the blank page it started from.
  auto url = cdp::Evaluate(cdp::WithTimeout(page, 5s), "location.href");
  ASSERT_TRUE(url.ok()) << url.error().Message();
  EXPECT_EQ(*url, boost::json::value("about:blank"));
}

// Every kind of cookie a sign-in leaves must survive capture, the file and a
// fresh browser, arriving at the server exactly as it was set.
TEST_F(BrowserTest, CookieRoundTripThroughTheFileLosesNothing) {
  const std::vector<std::string> setCookies = {
      "host=h1; Path=/; Secure; HttpOnly",
      "plain=p2; Path=/",
      "dom=d3; Domain=google.com; Path=/; Secure",
      "__Secure-sec=s4; Path=/; Secure; HttpOnly",
      "__Host-hst=t5; Path=/; Secure",
      "odd=a&b<c>d; Path=/; Secure",
  };
  server->Route("/app", [&](const auto& req) {
    Response r{.body = "app"};
    if (req.cookieHeader.empty()) {
      for (auto& c : setCookies) r.headers.push_back({"Set-Cookie", c});
    }
    return r;
  });
  testsupport::TempDir dir{"roundtrip-"};
  const std::string file = dir.path("pool/session-1/cookies.json");
  {
    auto b = Start();
    auto page = Page(b);
    ASSERT_FALSE(geminiweb::NavigateToGemini(page));
    auto cookies = geminiweb::GetPageCookies(page);
    ASSERT_TRUE(cookies.ok()) << cookies.error().Message();
    ASSERT_EQ(cookies->size(), setCookies.size());
    for (auto& c : *cookies) EXPECT_EQ(c.Expires, 0);
    ASSERT_FALSE(geminiweb::SaveCookiesToFile(*cookies, file));
    (void)b.Close();
  }
  auto b = Start();
  auto page = Page(b);
  auto loaded = geminiweb::LoadCookiesFromFile(file);
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  base::Error err = geminiweb::SetCookiesOnPage(page, *loaded);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_FALSE(geminiweb::NavigateToGemini(page));

  std::string header = LastCookieHeader("/app");
  std::map<std::string, std::string> sent;
  for (size_t pos = 0; pos < header.size();) {
    size_t end = header.find("; ", pos);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(pos, end - pos);
    sent[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
    pos = end + 2;
  }
  EXPECT_EQ(sent, (std::map<std::string, std::string>{{"host", "h1"},
                                                      {"plain", "p2"},
                                                      {"dom", "d3"},
                                                      {"__Secure-sec", "s4"},
                                                      {"__Host-hst", "t5"},
                                                      {"odd", "a&b<c>d"}}))
      << header;
  // Host-only stays host-only: the cookie is not offered to a sibling host.
  auto sibling = cdp::GetCookies(page, {"https://other.google.com/"});
  ASSERT_TRUE(sibling.ok());
  for (auto& c : *sibling) EXPECT_NE(c.name, "host");
}

// Why no cookies could be read, in plain words and of a kind a caller can
// tell apart: a browser that does not answer (its process group stopped, as
// by SIGSTOP), and the page's tab closed while another keeps the browser up.
TEST_F(BrowserTest, NoCookiesReadAreExplainedInPlainWords) {
  auto b = Start();
  auto page = Page(b);
  ASSERT_FALSE(geminiweb::NavigateToGemini(page));

  pid_t group = ::getpgid(b.process->Pid());
  ASSERT_GT(group, 0);
  ASSERT_NE(group, ::getpgrp());
  ASSERT_EQ(::killpg(group, SIGSTOP), 0);
  auto silent = geminiweb::GetPageCookies(cdp::WithTimeout(page, 300ms));
  ::killpg(group, SIGCONT);
  ASSERT_FALSE(silent.ok());
  EXPECT_TRUE(silent.error().Is(base::ErrorKind::Deadline)) << silent.error().Message();
  EXPECT_EQ(silent.error().Message(),
            "failed to get cookies: the browser did not answer in time, so its cookies could not "
            "be read; run again and press Ctrl+C while the browser window still responds");

  std::atomic<bool> gone{false};
  auto watch = cdp::WhenPageGone(page, [&] { gone = true; });
  auto other = cdp::Call(*b.browser, "", "Target.createTarget", {{"url", "about:blank"}});
  ASSERT_TRUE(other.ok()) << other.error().Message();
  auto closed = cdp::Call(*b.browser, "", "Target.closeTarget", {{"targetId", page.targetId}});
  ASSERT_TRUE(closed.ok()) << closed.error().Message();
  ASSERT_TRUE(testsupport::Eventually([&] { return gone.load(); }));
  auto tabless = geminiweb::GetPageCookies(page);
  ASSERT_FALSE(tabless.ok());
  EXPECT_TRUE(tabless.error().Is(base::ErrorKind::Closed)) << tabless.error().Message();
  EXPECT_EQ(tabless.error().Message(),
            "failed to get cookies: the browser or its tab was closed before its cookies could be "
            "read; run again and press Ctrl+C while the browser window is still open");
  EXPECT_FALSE(cdp::IsClosed(*b.browser)) << "the browser stays up";
  EXPECT_FALSE(b.Close());
}

// One cookie the browser will not take costs only that cookie.
TEST_F(BrowserTest, ARefusedCookieDropsOnlyItself) {
  auto b = Start();
  auto page = Page(b);
  std::vector<geminiweb::Cookie> cookies(3);
  cookies[0] = {.Name = "A", .Value = "1", .Domain = "gemini.google.com", .Path = "/"};
  cookies[1] = {.Name = "NO DOMAIN", .Value = "secret-value", .Domain = "", .Path = "/"};
  cookies[2] = {.Name = "C", .Value = "3", .Domain = ".google.com", .Path = "/"};
  base::Error err = geminiweb::SetCookiesOnPage(page, cookies);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "the browser refused 1 of 3 cookies: \"NO DOMAIN\"");
  ASSERT_FALSE(geminiweb::NavigateToGemini(page));
  std::string sent = LastCookieHeader("/app");
  EXPECT_TRUE(sent == "A=1; C=3" || sent == "C=3; A=1") << sent;
  EXPECT_FALSE(b.Close());
}

TEST_F(BrowserTest, EmptyCookieListClearsTheBrowser) {
  server->Route("/app", [](const auto&) {
    return Response{.headers = {{"Set-Cookie", "a=1; Path=/"}}, .body = "app"};
  });
  auto b = Start();
  auto page = Page(b);
  ASSERT_FALSE(geminiweb::NavigateToGemini(page));
  ASSERT_EQ(geminiweb::GetPageCookies(page)->size(), 1u);
  ASSERT_FALSE(geminiweb::SetCookiesOnPage(page, {}));
  EXPECT_TRUE(geminiweb::GetPageCookies(page)->empty());
}

TEST_F(BrowserTest, LaunchFailureIsWrapped) {
  env["CHROME_PATH"] = "/dev/null";
  auto b = geminiweb::NewBrowser(false, testsupport::LaunchOptionsWith(env));
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().Message().rfind("failed to launch browser: ", 0), 0u) << b.error().Message();
}

TEST(BrowserRecord, CloseOnAnEmptyRecordIsFine) {
  EXPECT_FALSE(geminiweb::Browser{}.Close());
}

// What a caller holds after a failed launch or page: every use of it is an
// error, never a crash.
TEST(BrowserRecord, AnEmptyRecordAndItsEmptyPageFailEveryCall) {
  geminiweb::Browser none;
  EXPECT_FALSE(cdp::NewPage(none.browser).ok());
  cdp::Page page;
  EXPECT_TRUE(geminiweb::NavigateToGemini(page));
  EXPECT_TRUE(cdp::WaitLoad(page));
  EXPECT_FALSE(cdp::CurrentUrl(page).ok());
  EXPECT_FALSE(geminiweb::GetPageCookies(page).ok());
  EXPECT_TRUE(geminiweb::SetCookiesOnPage(page, {}));
  EXPECT_FALSE(cdp::QuerySelectorAll(page, "button").ok());
}

TEST(ModelSelectors, HoldsExactlyTheThreeModels) {
  EXPECT_EQ(geminiweb::modelSelectors.size(), 3u);
  EXPECT_EQ(geminiweb::modelSelectors.at("gemini-2.5-pro"), "Pro");
  EXPECT_EQ(geminiweb::modelSelectors.at("gemini-2.0-flash"), "Flash");
  EXPECT_EQ(geminiweb::modelSelectors.at("gemini-2.5-pro-thinking"), "Thinking");
  EXPECT_EQ(geminiweb::modelSelectors.count("gemini-1.5-pro"), 0u);
}

}  // namespace
