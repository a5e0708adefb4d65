// The automation client against real Chromium and a local HTTPS server that
// answers for gemini.google.com.
#include <signal.h>
#include <stdlib.h>

#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "cdp/connect.h"
#include "cdp/launcher.h"
#include "cdp/page/page.h"
#include "cdp/router/connection.h"
#include "cdp/router/protocol_error.h"
#include "support/display.h"
#include "support/hostile_page.h"
#include "support/https_server.h"
#include "support/launch_env.h"
#include "support/processes.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using testsupport::Response;

const std::string kApp = "https://gemini.google.com/app";

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { StartServerAndBrowser(true); }

  void StartServerAndBrowser(bool headless) {
    auto s = testsupport::HttpsServer::Start();
    ASSERT_TRUE(s.ok()) << s.error().Message();
    server = std::move(*s);
    server->Route("/app", [](const auto&) { return Response{.body = "<title>app</title>hello"}; });
    env["CHROME_FLAGS"] = testsupport::ChromeFlagsFor(*server);
    cdp::LaunchOptions options = testsupport::LaunchOptionsWith(env);
    options.headless = headless;
    auto b = cdp::Launch(options);
    ASSERT_TRUE(b.ok()) << b.error().Message();
    browser = std::move(*b);
    auto c = cdp::Connect(browser->WebSocketUrl());
    ASSERT_TRUE(c.ok()) << c.error().Message();
    conn = *c;
    auto p = cdp::NewPage(conn);
    ASSERT_TRUE(p.ok()) << p.error().Message();
    page = *p;
  }

  json::value Eval(const std::string& expr) {
    auto v = cdp::Evaluate(page, expr);
    EXPECT_TRUE(v.ok()) << v.error().Message();
    return v ? *v : json::value();
  }

  void Open(const std::string& url) {
    base::Error err = cdp::Navigate(page, url);
    ASSERT_FALSE(err) << err.Message();
    err = cdp::WaitLoad(cdp::WithTimeout(page, 20s));
    ASSERT_FALSE(err) << err.Message();
  }

  testsupport::EnvChanges env;  // the launch's environment, on top of ours
  std::unique_ptr<testsupport::HttpsServer> server;
  std::unique_ptr<cdp::LaunchedBrowser> browser;
  std::shared_ptr<cdp::Connection> conn;
  cdp::Page page;
};

TEST_F(ClientTest, NewPageLooksLikeAnOrdinaryLaptopBrowser) {
  Open(kApp);
  json::value v = Eval(
      "[innerWidth, innerHeight, devicePixelRatio, navigator.userAgent, navigator.webdriver,"
      " navigator.platform, navigator.userAgentData.platform, navigator.userAgentData.mobile,"
      " navigator.language, screen.orientation.type, navigator.maxTouchPoints]");
  EXPECT_EQ(v,
            json::parse(R"([1280, 800, 1, ")" + std::string(cdp::kUserAgent) +
                        R"(", false, "MacIntel", "macOS", false, "en", "landscape-primary", 0])"));
}

TEST_F(ClientTest, TheFirstPageIsTheStartTabAndLaterOnesAreNewTabs) {
  auto pageTargets = [&] {
    std::vector<std::string> ids;
    auto r = cdp::Call(*conn, "", "Target.getTargets", {});
    EXPECT_TRUE(r.ok()) << r.error().Message();
    if (!r) return ids;
    for (auto& t : r->at("targetInfos").as_array()) {
      if (t.at("type") == "page") ids.emplace_back(t.at("targetId").as_string());
    }
    return ids;
  };
  EXPECT_EQ(pageTargets(), std::vector<std::string>{page.targetId});
  auto second = cdp::NewPage(conn);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_NE(second->targetId, page.targetId);
  EXPECT_EQ(pageTargets().size(), 2u);
  for (const cdp::Page& p : {page, *second}) {
    auto v = cdp::Evaluate(p, "[location.href, innerWidth, innerHeight, navigator.userAgent]");
    ASSERT_TRUE(v.ok()) << v.error().Message();
    EXPECT_EQ(*v, json::parse(R"(["about:blank", 1280, 800, ")" + std::string(cdp::kUserAgent) +
                              R"("])"));
  }

  // A tab no client has taken, but showing a page (the user's, say), is no
  // start tab: a page of our own is opened beside it.
  auto other = cdp::Call(*conn, "", "Target.createTarget", {{"url", kApp}});
  ASSERT_TRUE(other.ok()) << other.error().Message();
  const std::string otherId(other->at("targetId").as_string());
  ASSERT_TRUE(testsupport::Eventually([&] {
    auto r = cdp::Call(*conn, "", "Target.getTargetInfo", {{"targetId", otherId}});
    return r && r->at("targetInfo").at("url") == json::value(kApp);
  }));
  auto third = cdp::NewPage(conn);
  ASSERT_TRUE(third.ok()) << third.error().Message();
  EXPECT_NE(third->targetId, otherId);
  EXPECT_EQ(pageTargets().size(), 4u);
}

TEST_F(ClientTest, CookiesSetByTheServerComeBackForThePageAddress) {
  server->Route("/app", [](const auto&) {
    return Response{.headers = {{"Set-Cookie", "host=1; Path=/; Secure; HttpOnly"},
                                {"Set-Cookie", "dom=2; Domain=google.com; Path=/; Secure"},
                                {"Set-Cookie", "__Secure-s=3; Path=/; Secure"},
                                {"Set-Cookie", "__Host-h=4; Path=/; Secure"},
                                {"Set-Cookie", "other=5; Path=/elsewhere; Secure"}},
                    .body = "ok"};
  });
  Open(kApp);
  auto got = cdp::GetCookies(page);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  std::map<std::string, cdp::CookieParam> byName;
  for (auto& c : *got) byName[c.name] = c;
  ASSERT_EQ(byName.size(), 4u);  // the /elsewhere cookie does not apply to /app
  EXPECT_EQ(byName["host"].domain, "gemini.google.com");
  EXPECT_TRUE(byName["host"].httpOnly);
  EXPECT_TRUE(byName["host"].secure);
  EXPECT_EQ(byName["dom"].domain, ".google.com");
  EXPECT_FALSE(byName["dom"].httpOnly);
  EXPECT_EQ(byName["__Secure-s"].value, "3");
  EXPECT_EQ(byName["__Host-h"].path, "/");
}

TEST_F(ClientTest, SetAndClearCookies) {
  Open(kApp);
  // Within the 400 days that Chromium allows, with a fraction.
  const double expires = static_cast<double>(::time(nullptr) + 86400) + 0.5;
  ASSERT_FALSE(cdp::SetCookies(page, {{"a", "x&<>y", "gemini.google.com", "/", 0, true, true},
                                      {"b", "2", ".google.com", "/", expires, false, true}}));
  auto got = cdp::GetCookies(page);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  for (auto& c : *got) {
    if (c.name == "a") {
      EXPECT_EQ(c.value, "x&<>y");
      EXPECT_LE(c.expires, 0);  // a session cookie
    } else {
      EXPECT_DOUBLE_EQ(c.expires, expires);
    }
  }
  ASSERT_FALSE(cdp::ClearBrowserCookies(page));
  got = cdp::GetCookies(page, {kApp});
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
}

TEST_F(ClientTest, NavigationErrorCarriesTheBrowsersText) {
  base::Error err = cdp::Navigate(page, "https://unmapped.example.invalid/");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("navigation failed: net::ERR_", 0), 0u) << err.Message();
}

TEST_F(ClientTest, WaitFollowsRedirects) {
  server->Route("/http-redirect", [](const auto&) {
    return Response{.status = 302, .headers = {{"Location", "/final"}}};
  });
  // The first document never finishes loading and replaces itself by script,
  // so the wait has to start over on the new document.
  server->Route("/script-redirect", [](const auto&) {
    return Response{.body =
                        "<img src=/hold><script>setTimeout(() => location.href = '/final',"
                        " 200)</script>"};
  });
  server->Route("/hold", [](const auto&) { return Response{.hold = true}; });
  server->Route("/final", [](const auto&) { return Response{.body = "<title>final</title>"}; });
  // With the page's own events, and by asking the document alone (a page
  // made by hand, without NewPage's watch on its events).
  for (bool byEvents : {true, false}) {
    cdp::Page waited = page;
    if (!byEvents) waited.load = nullptr;
    for (const char* start : {"/http-redirect", "/script-redirect"}) {
      ASSERT_FALSE(cdp::Navigate(waited, "https://gemini.google.com" + std::string(start)));
      base::Error err = cdp::WaitLoad(cdp::WithTimeout(waited, 20s));
      ASSERT_FALSE(err) << err.Message();
      auto url = cdp::CurrentUrl(page);
      ASSERT_TRUE(url.ok()) << url.error().Message();
      EXPECT_EQ(*url, "https://gemini.google.com/final") << start << " by events " << byEvents;
      EXPECT_EQ(Eval("[document.title, document.readyState]"),
                json::parse(R"(["final", "complete"])"))
          << start << " by events " << byEvents;
    }
  }
}

// Answers after `delay`, from one of the server's own threads.
testsupport::Handler Late(std::chrono::milliseconds delay, Response response) {
  return [=](const auto&) {
    std::this_thread::sleep_for(delay);
    return response;
  };
}

TEST_F(ClientTest, WaitEndsOnTheMainDocumentsLoadAlone) {
  // A frame that loads at once and a picture that comes late: neither the
  // frame's load nor the document's DOMContentLoaded may end the wait.
  server->Route("/late-load", [](const auto&) {
    return Response{.body = "<title>late</title><iframe srcdoc='<p>frame'></iframe><img src=/pic>"};
  });
  // Not a picture at all: an image that fails to decode still holds up
  // the load until it has come.
  server->Route("/pic",
                Late(800ms, Response{.headers = {{"Content-Type", "text/plain"}}, .body = "x"}));
  auto started = std::chrono::steady_clock::now();
  Open("https://gemini.google.com/late-load");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);
  EXPECT_EQ(Eval("[document.title, document.readyState, document.images[0].complete]"),
            json::parse(R"(["late", "complete", true])"));
}

TEST_F(ClientTest, WaitAfterANavigationIsForTheNewDocument) {
  // The page being left has loaded long before the new one answers; its
  // state must not end the wait.
  server->Route("/first", [](const auto&) { return Response{.body = "<title>first</title>"}; });
  server->Route("/slow", Late(600ms, Response{.body = "<title>slow</title>"}));
  Open("https://gemini.google.com/first");
  Open("https://gemini.google.com/slow");
  EXPECT_EQ(Eval("[document.title, document.readyState]"), json::parse(R"(["slow", "complete"])"));

  // A document that replaces a loaded one by script: a wait begun once the
  // new one is there waits for the new one's load. The script waits a second,
  // so that even a loaded machine reads the first title before it moves on.
  server->Route("/moves-on", [](const auto&) {
    return Response{.body =
                        "<title>moves on</title><script>addEventListener('load', () =>"
                        " setTimeout(() => location.href = '/late-final', 1000))</script>"};
  });
  server->Route("/late-final", [](const auto&) {
    return Response{.body = "<title>late final</title><img src=/pic>"};
  });
  server->Route("/pic",
                Late(600ms, Response{.headers = {{"Content-Type", "text/plain"}}, .body = "x"}));
  Open("https://gemini.google.com/moves-on");
  EXPECT_EQ(Eval("document.title"), json::value("moves on"));
  ASSERT_TRUE(testsupport::Eventually([&] {
    auto url = cdp::CurrentUrl(page);
    return url && *url == "https://gemini.google.com/late-final";
  })) << "the page never moved on";
  base::Error err = cdp::WaitLoad(cdp::WithTimeout(page, 20s));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Eval("[document.title, document.readyState]"),
            json::parse(R"(["late final", "complete"])"));
}

TEST_F(ClientTest, DeadlineFiresWhileThePageNeverFinishesLoading) {
  server->Route("/slow", [](const auto&) { return Response{.body = "<img src=/hold>"}; });
  server->Route("/hold", [](const auto&) { return Response{.hold = true}; });
  ASSERT_FALSE(cdp::Navigate(page, "https://gemini.google.com/slow"));
  base::Error err = cdp::WaitLoad(cdp::WithTimeout(page, 1500ms));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(base::ErrorKind::Deadline)) << err.Message();
  // The connection is still good after a call was given up.
  EXPECT_EQ(Eval("1 + 1"), json::value(2));
}

TEST_F(ClientTest, KillingTheBrowserFailsThePendingCallAtOnce) {
  server->Route("/slow", [](const auto&) { return Response{.body = "<img src=/hold>"}; });
  server->Route("/hold", [](const auto&) { return Response{.hold = true}; });
  ASSERT_FALSE(cdp::Navigate(page, "https://gemini.google.com/slow"));
  auto waiting = std::async(std::launch::async, [&] { return cdp::WaitLoad(page); });
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(::kill(-browser->Pid(), SIGKILL), 0);
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready) << "the call hung";
  base::Error err = waiting.get();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(base::ErrorKind::Closed)) << err.Message();
  // Later calls fail straight away too.
  EXPECT_TRUE(cdp::Evaluate(page, "1").error().Is(base::ErrorKind::Closed));
}

TEST_F(ClientTest, EventsAreRoutedToTheirSession) {
  std::mutex mu;
  std::vector<std::string> pageEvents, browserEvents;
  auto onPage = cdp::Subscribe(conn, page.sessionId, [&](const std::string& m, const auto&) {
    std::lock_guard lock(mu);
    pageEvents.push_back(m);
  });
  auto onBrowser = cdp::Subscribe(conn, "", [&](const std::string& m, const auto&) {
    std::lock_guard lock(mu);
    browserEvents.push_back(m);
  });
  Open(kApp);
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(mu);
  EXPECT_NE(std::find(pageEvents.begin(), pageEvents.end(), "Page.loadEventFired"),
            pageEvents.end());
  EXPECT_EQ(std::find(browserEvents.begin(), browserEvents.end(), "Page.loadEventFired"),
            browserEvents.end());
}

TEST_F(ClientTest, ElementsPropertiesAttributesAndText) {
  server->Route("/app", [](const auto&) {
    return Response{.body = R"(<body>
      <button class="b1" aria-label="Send">Go<br>now</button><div role="button" data-x="">Div</div>
      <input id=i value="typed" placeholder="ph"><input id=j placeholder="only ph">
      <textarea placeholder="ask"></textarea>
      <select multiple><option selected>one</option><option>two</option><option selected>three</option></select>
      <iframe srcdoc="<button>inner</button>"></iframe></body>)"};
  });
  Open(kApp);
  auto buttons = cdp::QuerySelectorAll(page, "button, [role=button]");
  ASSERT_TRUE(buttons.ok()) << buttons.error().Message();
  ASSERT_EQ(buttons->size(), 2u);  // nothing from the frame
  EXPECT_EQ(*cdp::Property((*buttons)[0], "tagName"), "BUTTON");
  EXPECT_EQ(*cdp::Property((*buttons)[1], "tagName"), "DIV");
  EXPECT_EQ(*cdp::Attribute((*buttons)[0], "class"), std::optional<std::string>("b1"));
  EXPECT_EQ(*cdp::Attribute((*buttons)[0], "aria-label"), std::optional<std::string>("Send"));
  EXPECT_EQ(*cdp::Attribute((*buttons)[1], "class"), std::nullopt);
  EXPECT_EQ(*cdp::Attribute((*buttons)[1], "data-x"), std::optional<std::string>(""));
  EXPECT_EQ(*cdp::DisplayText((*buttons)[0]), "Go\nnow");

  auto texts = [&](const std::string& sel) {
    std::vector<std::string> out;
    auto els = cdp::QuerySelectorAll(page, sel);
    EXPECT_TRUE(els.ok()) << els.error().Message();
    for (auto& e : *els) out.push_back(*cdp::DisplayText(e));
    return out;
  };
  EXPECT_EQ(texts("input"), (std::vector<std::string>{"typed", "only ph"}));
  EXPECT_EQ(texts("textarea"), (std::vector<std::string>{"ask"}));
  EXPECT_EQ(texts("select"), (std::vector<std::string>{"one,three"}));
  EXPECT_TRUE(texts("[data-none]").empty());

  auto bad = cdp::QuerySelectorAll(page, "[[nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Message().find("not a valid selector"), std::string::npos)
      << bad.error().Message();
}

// Chromium hands a lone UTF-16 surrogate over as a bare escape, from page
// text set by script and from a cookie whose bytes decode to one; the
// client reads each as U+FFFD and keeps everything beside it. (The HTML
// parser already turns the entity &#xD800; into U+FFFD itself.)
TEST_F(ClientTest, LoneSurrogatesComeThroughAsReplacementCharacters) {
  server->Route("/app", [](const auto&) {
    return Response{
        .headers = {{"Set-Cookie", "bad=a\xED\xA0\x80z; Path=/; Secure"},
                    {"Set-Cookie", "good=1; Path=/; Secure"}},
        .body =
            "<button aria-label='x&#xD800;y'>p&#xDC00;q</button><button id=b>t</button>"
            "<script>const b = document.getElementById('b');"
            "b.setAttribute('aria-label', 'x\\uD800y'); b.textContent = 'p\\uDC00q';</script>"};
  });
  Open(kApp);
  const std::string fffd = "\xEF\xBF\xBD";
  auto buttons = cdp::QuerySelectorAll(page, "button");
  ASSERT_TRUE(buttons.ok()) << buttons.error().Message();
  ASSERT_EQ(buttons->size(), 2u);
  for (const cdp::Element& b : *buttons) {
    EXPECT_EQ(*cdp::Attribute(b, "aria-label"), std::optional<std::string>("x" + fffd + "y"));
    EXPECT_EQ(*cdp::DisplayText(b), "p" + fffd + "q");
  }
  EXPECT_EQ(Eval(R"(["\ud83d\ude00", "\ude00\ud83d", "\\ud800"])"),
            json::parse(R"(["\ud83d\ude00", "\ufffd\ufffd", "\\ud800"])"));

  auto got = cdp::GetCookies(page);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  std::map<std::string, std::string> values;
  for (auto& c : *got) values[c.name] = c.value;
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"bad", "a" + fffd + "z"}, {"good", "1"}}));
}

// A page that replaces the built-ins our element scripts would use. Reads go
// through a world of their own, so they see the real DOM all the same, and
// one world per query keeps them right after a cross-site navigation, which
// may reuse the old context ids in the new renderer.
TEST_F(ClientTest, ElementReadsIgnoreAPagesChangesToBuiltIns) {
  server->Route("/app", [](const auto&) {
    return Response{.body = std::string(testsupport::kBuiltInsReplacedScript) +
                            R"(<button class="b1" aria-label="Send">Go<br>now</button>
      <select multiple><option selected>one</option><option selected>two</option></select>)"};
  });
  server->Route("/other", [](const auto&) {
    return Response{.body = "<button class=\"o\">Other</button><button>Second</button>"};
  });
  Open(kApp);
  ASSERT_EQ(Eval("document.querySelectorAll('button').length"), json::value(0))
      << "the page's own world sees its replacements";

  struct Seen {
    std::string tag;
    std::optional<std::string> cls;
    std::string text;
    bool operator==(const Seen&) const = default;
  };
  auto survey = [&](const std::string& selector) {
    std::vector<Seen> out;
    auto els = cdp::QuerySelectorAll(page, selector);
    EXPECT_TRUE(els.ok()) << els.error().Message();
    if (!els) return out;
    for (auto& e : *els) {
      auto tag = cdp::Property(e, "tagName");
      auto cls = cdp::Attribute(e, "class");
      auto text = cdp::DisplayText(e);
      EXPECT_TRUE(tag && cls && text);
      out.push_back({tag ? *tag : "", cls ? *cls : "?", text ? *text : ""});
    }
    return out;
  };
  EXPECT_EQ(survey("button, select"),
            (std::vector<Seen>{{"BUTTON", "b1", "Go\nnow"}, {"SELECT", std::nullopt, "one,two"}}));

  // Another site: another renderer, where context ids start over.
  Open(fmt::format("https://127.0.0.1:{}/other", server->Port()));
  EXPECT_EQ(survey("button"),
            (std::vector<Seen>{{"BUTTON", "o", "Other"}, {"BUTTON", std::nullopt, "Second"}}));
  Open(kApp);
  EXPECT_EQ(survey("button"), (std::vector<Seen>{{"BUTTON", "b1", "Go\nnow"}}));
}

// The replies that tell the pages' code of a document replaced under a call
// come with the code and message it looks for (page_errors_test.cpp plays
// them), and read as they always have.
TEST_F(ClientTest, ADocumentReplacedUnderACallIsToldByCodeAndMessage) {
  Open(kApp);
  auto unknown = cdp::Call(*conn, page.sessionId, "Runtime.evaluate",
                           {{"expression", "1"}, {"contextId", 987654}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(),
            "Runtime.evaluate: Cannot find context with specified id (-32000)");
  EXPECT_EQ(cdp::ProtocolErrorOf(unknown.error()),
            (cdp::ProtocolError{cdp::kServerError, "Cannot find context with specified id"}));

  auto pending = std::async(std::launch::async, [&] {
    return cdp::Call(*conn, page.sessionId, "Runtime.evaluate",
                     {{"expression", "window.pendingCall = true, new Promise(() => {})"},
                      {"awaitPromise", true}},
                     cdp::Clock::now() + 10s);
  });
  // The promise is pending in this document once the page has run the
  // call's expression: a later call of ours may have gone out first, and a
  // call that went out after the navigation would wait in the new document
  // for its deadline.
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return Eval("window.pendingCall === true") == json::value(true); }));
  ASSERT_TRUE(cdp::Call(*conn, page.sessionId, "Page.navigate", {{"url", kApp}}));
  auto replaced = pending.get();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().Message(),
            "Runtime.evaluate: Inspected target navigated or closed (-32000)");
  EXPECT_EQ(cdp::ProtocolErrorOf(replaced.error()),
            (cdp::ProtocolError{cdp::kServerError, "Inspected target navigated or closed"}));
}

// The page's set-up and its navigation go out in one burst, yet the
// navigation's very first request already carries the page's identity; and
// the wait after it is for the app's document, not the blank one.
TEST_F(ClientTest, ABurstsNavigationGoesOutWithThePagesIdentity) {
  auto context = cdp::CreateBrowserContext(*conn);
  ASSERT_TRUE(context.ok()) << context.error().Message();
  for (const std::string& in : {std::string(), *context}) {
    SCOPED_TRACE(in.empty() ? "default context" : "a context of its own");
    const std::size_t before = server->Requests().size();
    auto opened = cdp::NewPageAt(conn, kApp, cdp::Clock::now() + 20s, {.browserContextId = in});
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    ASSERT_FALSE(opened->navigation) << opened->navigation.Message();
    base::Error err = cdp::WaitLoad(cdp::WithTimeout(opened->page, 20s));
    ASSERT_FALSE(err) << err.Message();
    auto v = cdp::Evaluate(opened->page, "[document.title, document.readyState]");
    ASSERT_TRUE(v.ok()) << v.error().Message();
    EXPECT_EQ(*v, json::parse(R"(["app", "complete"])"));

    // The first request for the app since the page was opened; the page
    // before may still be asking for its icon.
    auto requests = server->Requests();
    auto app = std::find_if(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                            [](const testsupport::Request& r) { return r.target == "/app"; });
    ASSERT_NE(app, requests.end());
    const testsupport::Request& first = *app;
    std::map<std::string, std::string> headers(first.headers.begin(), first.headers.end());
    EXPECT_EQ(headers["user-agent"], cdp::kUserAgent);
    EXPECT_EQ(headers["accept-language"], "en");
    EXPECT_EQ(headers["sec-ch-ua-platform"], "\"macOS\"");
    EXPECT_EQ(headers["sec-ch-ua-mobile"], "?0");
    EXPECT_NE(headers["sec-ch-ua"].find("\"Google Chrome\";v=\"114\""), std::string::npos)
        << headers["sec-ch-ua"];
  }
}

// Each context keeps its own cookies, and its pages are set up as any other;
// disposing of a context ends its pages.
TEST_F(ClientTest, BrowserContextsKeepTheirCookiesApart) {
  auto first = cdp::CreateBrowserContext(*conn);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  auto second = cdp::CreateBrowserContext(*conn);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  ASSERT_NE(*first, *second);
  std::vector<cdp::Page> pages;
  for (const std::string& context : {*first, *second}) {
    auto p = cdp::NewPage(conn, {.browserContextId = context});
    ASSERT_TRUE(p.ok()) << p.error().Message();
    auto info = cdp::Call(*conn, "", "Target.getTargetInfo", {{"targetId", p->targetId}});
    ASSERT_TRUE(info.ok()) << info.error().Message();
    EXPECT_EQ(info->at("targetInfo").at("browserContextId"), json::value(context));
    ASSERT_FALSE(cdp::Navigate(*p, kApp));
    ASSERT_FALSE(cdp::WaitLoad(cdp::WithTimeout(*p, 20s)));
    auto v = cdp::Evaluate(*p, "[innerWidth, innerHeight, navigator.userAgent]");
    ASSERT_TRUE(v.ok()) << v.error().Message();
    EXPECT_EQ(*v, json::parse(R"([1280, 800, ")" + std::string(cdp::kUserAgent) + R"("])"));
    pages.push_back(*p);
  }
  ASSERT_FALSE(cdp::SetCookies(pages[0], {{"sid", "1", "gemini.google.com", "/", 0, true, true}}));
  auto names = [&](const cdp::Page& p) {
    std::vector<std::string> out;
    auto got = cdp::GetCookies(p, {kApp});
    EXPECT_TRUE(got.ok()) << got.error().Message();
    if (got) {
      for (auto& c : *got) out.push_back(c.name);
    }
    return out;
  };
  EXPECT_EQ(names(pages[0]), std::vector<std::string>{"sid"});
  EXPECT_TRUE(names(pages[1]).empty());
  EXPECT_TRUE(names(page).empty());  // nor in the default context

  ASSERT_FALSE(cdp::DisposeBrowserContext(*conn, *first));
  EXPECT_TRUE(testsupport::Eventually([&] { return cdp::PageGone(pages[0]); }));
  EXPECT_TRUE(cdp::Evaluate(pages[0], "1").error().Is(base::ErrorKind::Closed));
  EXPECT_FALSE(cdp::PageGone(pages[1]));
  EXPECT_FALSE(cdp::PageGone(page));
  EXPECT_EQ(Eval("1 + 1"), json::value(2));
}

// A windowless page outlives its disposed context: the browser still lists
// its hidden target, attached, and a close after the dispose no longer takes
// it away. Closed first, the page is gone and listed no more, and closing it
// again is no failure.
TEST_F(ClientTest, AWindowlessPageMustBeClosedBeforeItsContextIsDisposed) {
  auto listed = [&](const std::string& targetId) {
    auto r = cdp::Call(*conn, "", "Target.getTargets", {});
    EXPECT_TRUE(r.ok()) << r.error().Message();
    if (!r) return false;
    for (const json::value& t : r->at("targetInfos").as_array()) {
      if (t.at("targetId") == json::value(targetId)) return true;
    }
    return false;
  };
  for (bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "closed first" : "disposed alone");
    auto context = cdp::CreateBrowserContext(*conn);
    ASSERT_TRUE(context.ok()) << context.error().Message();
    auto p = cdp::NewPage(conn, {.browserContextId = *context, .windowless = true},
                          cdp::Clock::now() + 10s);
    ASSERT_TRUE(p.ok()) << p.error().Message();
    ASSERT_FALSE(cdp::Navigate(*p, kApp));
    ASSERT_FALSE(cdp::WaitLoad(cdp::WithTimeout(*p, 20s)));
    if (closeFirst) {
      base::Error closed = cdp::ClosePage(cdp::WithTimeout(*p, 10s));
      ASSERT_FALSE(closed) << closed.Message();
      EXPECT_TRUE(cdp::PageGone(*p));
    }
    ASSERT_FALSE(cdp::DisposeBrowserContext(*conn, *context, cdp::Clock::now() + 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(listed(p->targetId), !closeFirst);
    EXPECT_EQ(cdp::PageGone(*p), closeFirst);
    if (closeFirst) {
      EXPECT_FALSE(cdp::ClosePage(cdp::WithTimeout(*p, 10s)));
    }
  }
}

// Network.clearBrowserCookies, called on a page of a context of its own,
// clears that context's cookies, of every site, and no other context's.
TEST_F(ClientTest, ClearingCookiesClearsThePagesContextOnly) {
  auto first = cdp::CreateBrowserContext(*conn);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  auto second = cdp::CreateBrowserContext(*conn);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  std::vector<cdp::Page> pages = {page};
  for (const std::string& context : {*first, *second}) {
    auto p = cdp::NewPage(conn, {.browserContextId = context, .windowless = true},
                          cdp::Clock::now() + 10s);
    ASSERT_TRUE(p.ok()) << p.error().Message();
    pages.push_back(*p);
  }
  for (const cdp::Page& p : pages) {
    ASSERT_FALSE(cdp::SetCookies(p, {{"a", "1", "gemini.google.com", "/", 0, false, true},
                                     {"b", "2", "accounts.google.com", "/", 0, false, true}}));
  }
  ASSERT_FALSE(cdp::ClearBrowserCookies(pages[1]));
  auto count = [&](const cdp::Page& p) {
    auto got = cdp::GetCookies(p, {kApp, "https://accounts.google.com/"});
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got ? got->size() : 0u;
  };
  EXPECT_EQ(count(pages[1]), 0u);
  EXPECT_EQ(count(pages[2]), 2u);
  EXPECT_EQ(count(pages[0]), 2u) << "the default context's cookies went too";
  for (std::size_t i = 1; i < pages.size(); ++i) ASSERT_FALSE(cdp::ClosePage(pages[i]));
}

TEST_F(ClientTest, CloseBrowserEndsTheConnection) {
  ASSERT_FALSE(cdp::CloseBrowser(*conn));
  for (int i = 0; i < 100 && !cdp::IsClosed(*conn); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(cdp::IsClosed(*conn));
  EXPECT_TRUE(cdp::CloseBrowser(*conn));  // nothing left to close
}

class WindowedClientTest : public ClientTest {
 protected:
  void SetUp() override {
    auto display = testsupport::EnsureDisplay();
    ASSERT_TRUE(display.ok()) << display.error().Message();
    env["DISPLAY"] = *display;
    StartServerAndBrowser(false);
  }
};

TEST_F(WindowedClientTest, WindowedPageHasTheSameEmulation) {
  Open(kApp);
  EXPECT_EQ(Eval("[innerWidth, innerHeight, navigator.webdriver]"),
            json::parse("[1280, 800, false]"));
}

}  // namespace
