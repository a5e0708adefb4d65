// The page itself: opening it with the fixed emulation, navigating, where it
// is, how long its calls may take, the gate every call about it passes; and
// closing the browser.
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "cdp/page/page_internal.h"

namespace cdp {

namespace json = boost::json;

const char* const kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/114.0.0.0 Safari/537.36";

namespace {

// How long a bounded opening waits to close the tab it made, once its own
// deadline may be spent: a browser that is still there answers at once.
constexpr std::chrono::seconds kCloseTargetTimeout{5};

json::object UserAgentMetadata() {
  json::array brands = {
      json::object{{"brand", "Not.A/Brand"}, {"version", "8"}},
      json::object{{"brand", "Chromium"}, {"version", "114"}},
      json::object{{"brand", "Google Chrome"}, {"version", "114"}},
  };
  json::array fullVersions = {
      json::object{{"brand", "Not.A/Brand"}, {"version", "8.0.0.0"}},
      json::object{{"brand", "Chromium"}, {"version", "114.0.0.0"}},
      json::object{{"brand", "Google Chrome"}, {"version", "114.0.0.0"}},
  };
  return {{"brands", std::move(brands)},
          {"fullVersionList", std::move(fullVersions)},
          {"fullVersion", "114.0.0.0"},
          {"platform", "macOS"},
          {"platformVersion", "10.15.7"},
          {"architecture", "x86"},
          {"model", ""},
          {"mobile", false},
          {"bitness", "64"},
          {"wow64", false}};
}

// The browser's start tab while it is still a blank page that no client has
// taken, else "". Opening a tab of our own instead would keep the browser,
// still busy starting, creating one, and would leave an empty tab beside the
// page in the user's window.
base::Expected<std::string> UntakenStartTab(Connection& conn, Deadline deadline) {
  auto r = Call(conn, "", "Target.getTargets", {}, deadline);
  if (!r) return r.error();
  if (auto* infos = r->if_contains("targetInfos"); infos && infos->is_array()) {
    for (const json::value& t : infos->as_array()) {
      if (!t.is_object()) continue;
      const json::object& info = t.as_object();
      if (StringMember(info, "type") == "page" && StringMember(info, "url") == "about:blank" &&
          !BoolMember(info, "attached")) {
        return StringMember(info, "targetId");
      }
    }
  }
  return std::string();
}

}  // namespace

Page WithTimeout(const Page& page, Clock::duration timeout) {
  Page p = page;
  p.deadline = Clock::now() + timeout;
  return p;
}

// The gate every call about a page passes: a page never opened or gone
// fails at once, and one that went during the call says so.

namespace {

// What a call on a page that is gone says while the connection is still up
// (another tab keeps the browser open).
base::Error PageGoneError(const std::string& method) {
  return base::Error::New(fmt::format("{}: the page is gone: its tab was closed", method),
                          base::ErrorKind::Closed);
}

}  // namespace

base::Expected<json::object> CallAbout(const Page& page, const std::string& sessionId,
                                       const std::string& method, json::object params) {
  // A page that was never opened (the empty record a failed NewPage leaves a
  // caller with) has nothing to call.
  if (!page.conn) return base::Error::New(fmt::format("{}: no page", method));
  if (PageGone(page) && !IsClosed(*page.conn)) return PageGoneError(method);
  return AnswerAbout(page, method,
                     Call(*page.conn, sessionId, method, std::move(params), page.deadline));
}

base::Expected<json::object> AnswerAbout(const Page& page, const std::string& method,
                                         base::Expected<json::object> r) {
  // The browser tells of the end before it answers a call that the end made
  // fail, so the end is known by now.
  if (!r && !r.error().Is(base::ErrorKind::Closed) && !r.error().Is(base::ErrorKind::Deadline) &&
      PageGone(page) && !IsClosed(*page.conn)) {
    return PageGoneError(method);
  }
  return r;
}

base::Expected<json::object> PageCall(const Page& page, const std::string& method,
                                      json::object params) {
  return CallAbout(page, page.sessionId, method, std::move(params));
}

namespace {

// The page's emulation and events, in the order the browser applies them.
std::vector<BurstCall> SetUpCalls() {
  return {
      {"Emulation.setDeviceMetricsOverride",
       {{"width", 1280},
        {"height", 800},
        {"deviceScaleFactor", 1},
        {"mobile", false},
        {"screenOrientation", {{"angle", 90}, {"type", "landscapePrimary"}}}}},
      {"Emulation.setTouchEmulationEnabled", {{"enabled", false}, {"maxTouchPoints", 5}}},
      // Platform and client hints agree with the user agent; a Linux
      // platform behind a macOS user agent is a tell of automation.
      {"Network.setUserAgentOverride",
       {{"userAgent", kUserAgent},
        {"acceptLanguage", "en"},
        {"platform", "MacIntel"},
        {"userAgentMetadata", UserAgentMetadata()}}},
      {"Page.enable", {}},
      {"Page.setLifecycleEventsEnabled", {{"enabled", true}}},
  };
}

// What a navigation's answer means: the document it brings, for the page's
// load wait, and its failure.
base::Error NavigationAnswer(const Page& page, const base::Expected<json::object>& r) {
  std::string errorText = r ? StringMember(*r, "errorText") : "";
  // A failed call, a navigation within the document (no loader) and a
  // download bring no new document.
  std::string loader;
  if (r && errorText.empty() && !BoolMember(*r, "isDownload"))
    loader = StringMember(*r, "loaderId");
  if (page.load) NavigationAnswered(*page.load, loader);
  if (!r) return r.error();
  if (!errorText.empty()) return base::Error::New("navigation failed: " + errorText);
  return base::Error::Success();
}

// NewPage, and NewPageAt when `url` is given: the set-up and the navigation
// go out as one burst.
base::Expected<OpenedPage> Open(const std::shared_ptr<Connection>& conn, const PageOptions& options,
                                Deadline setUpDeadline, const std::string* url, Deadline deadline) {
  if (!conn) return base::Error::New("no browser to open a page in");
  // The start tab belongs to the default context.
  std::string targetId;
  if (options.browserContextId.empty()) {
    auto startTab = UntakenStartTab(*conn, setUpDeadline);
    if (!startTab) return startTab.error();
    targetId = *startTab;
  }
  const bool created = targetId.empty();
  if (created) {
    json::object params{{"url", "about:blank"}};
    if (!options.browserContextId.empty()) {
      params["browserContextId"] = options.browserContextId;
      if (options.windowless) params["hidden"] = true;
    }
    auto made = Call(*conn, "", "Target.createTarget", std::move(params), setUpDeadline);
    if (!made) return made.error();
    targetId = StringMember(*made, "targetId");
  }
  OpenedPage opened{Page{conn, targetId, "", std::nullopt, nullptr, nullptr}, {}};
  Page& page = opened.page;

  auto setUp = [&]() -> base::Error {
    auto attached = Call(*conn, "", "Target.attachToTarget",
                         {{"targetId", page.targetId}, {"flatten", true}}, setUpDeadline);
    if (!attached) return attached.error();
    page.sessionId = StringMember(*attached, "sessionId");
    page.end = WatchEnd(conn, page.targetId, page.sessionId);
    // Subscribed before page events are enabled: enabling them replays the
    // blank document's own lifecycle, and a navigation's events follow.
    page.load = WatchLoad(conn, page.sessionId, page.targetId);
    std::vector<BurstCall> burst = SetUpCalls();
    for (BurstCall& call : burst) call.deadline = setUpDeadline;
    const std::size_t setUpCalls = burst.size();
    if (url) {
      NavigationSent(*page.load);
      burst.push_back({"Page.navigate", {{"url", *url}}, deadline});
    }
    auto outcomes = CallBurst(*conn, page.sessionId, std::move(burst));
    for (std::size_t i = 0; i < setUpCalls; ++i) {
      if (!outcomes[i]) return outcomes[i].error();
    }
    if (url) {
      opened.navigation =
          NavigationAnswer(page, AnswerAbout(page, "Page.navigate", std::move(outcomes.back())));
    }
    return base::Error::Success();
  };
  if (base::Error err = setUp()) {
    // Only a tab of our own making: closing the start tab could close the
    // window, and with it the browser.
    if (created) {
      (void)Call(*conn, "", "Target.closeTarget", {{"targetId", page.targetId}},
                 setUpDeadline ? std::optional(Clock::now() + kCloseTargetTimeout) : std::nullopt);
    }
    return err;
  }
  return opened;
}

}  // namespace

base::Expected<Page> NewPage(const std::shared_ptr<Connection>& conn, const PageOptions& options,
                             Deadline deadline) {
  auto opened = Open(conn, options, deadline, nullptr, std::nullopt);
  if (!opened) return opened.error();
  return std::move(opened->page);
}

base::Expected<OpenedPage> NewPageAt(const std::shared_ptr<Connection>& conn,
                                     const std::string& url, Deadline deadline,
                                     const PageOptions& options) {
  // The set-up is bounded by the same deadline: the load's promise of a
  // bounded wait holds from the first call on.
  return Open(conn, options, deadline, &url, deadline);
}

base::Error Navigate(const Page& page, const std::string& url) {
  if (page.load) NavigationSent(*page.load);
  return NavigationAnswer(page, PageCall(page, "Page.navigate", {{"url", url}}));
}

base::Error StopLoading(const Page& page) {
  auto r = PageCall(page, "Page.stopLoading");
  return r ? base::Error::Success() : r.error();
}

base::Error ClosePage(const Page& page) {
  if (!page.conn || PageGone(page)) return base::Error::Success();
  // Told on the reader thread, or here when the page is gone already; the
  // promise is kept until both sides are done with it.
  auto told = std::make_shared<std::promise<void>>();
  std::future<void> ended = told->get_future();
  auto watch = WhenPageGone(page, [told] { told->set_value(); });
  auto r = CallAbout(page, "", "Target.closeTarget", {{"targetId", page.targetId}});
  if (!r) {
    // Gone meanwhile, by this close or another: closed all the same.
    if (r.error().Is(base::ErrorKind::Closed) && !IsClosed(*page.conn)) {
      return base::Error::Success();
    }
    return r.error();
  }
  if (auto* success = r->if_contains("success");
      success && success->is_bool() && !success->as_bool()) {
    return base::Error::New("Target.closeTarget: the browser did not close the page");
  }
  // The browser answers before it lets go of the target; its end is what
  // makes the next step (disposing of the context) safe.
  Clock::time_point until = page.deadline.value_or(Clock::now() + kCloseTargetTimeout);
  if (ended.wait_until(until) != std::future_status::ready) {
    return base::Error::New("Target.closeTarget: the page was still there at the deadline",
                            base::ErrorKind::Deadline);
  }
  return base::Error::Success();
}

base::Expected<std::string> CurrentUrl(const Page& page) {
  auto r = CallAbout(page, "", "Target.getTargetInfo", {{"targetId", page.targetId}});
  if (!r) return r.error();
  auto* info = r->if_contains("targetInfo");
  if (!info || !info->is_object()) return base::Error::New("Target.getTargetInfo: no targetInfo");
  return StringMember(info->as_object(), "url");
}

base::Error CloseBrowser(Connection& conn, Deadline deadline) {
  const bool wasClosed = IsClosed(conn);
  auto r = Call(conn, "", "Browser.close", {}, deadline);
  // The browser may go before its answer does; it was told to close all the
  // same. A connection that was gone beforehand is a real failure.
  if (!r && (wasClosed || !r.error().Is(base::ErrorKind::Closed))) return r.error();
  return base::Error::Success();
}

}  // namespace cdp
