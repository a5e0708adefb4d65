#include "cdp/page.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <boost/json.hpp>

namespace cdp {

namespace json = boost::json;

const char* const kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/114.0.0.0 Safari/537.36";

namespace {

std::string StringMember(const json::object& obj, std::string_view key) {
  if (auto* v = obj.if_contains(key); v && v->is_string()) return std::string(v->as_string());
  return {};
}

}  // namespace

struct EndWatch {
  // One who asked to be told of the end (WhenPageGone).
  struct Listener {
    std::mutex mu;  // held while it is told, so that dropping it waits
    bool active = true;
    std::function<void()> told;
  };
  // Shared with the handlers, which run on the connection's reader thread.
  // A listener is added and the end is marked under one lock, so a listener
  // added as the end comes is told either way, and once.
  struct State {
    std::string targetId, sessionId;
    std::mutex mu;  // guards the two below
    bool ended = false;
    std::vector<std::shared_ptr<Listener>> listeners;

    void End() {
      std::vector<std::shared_ptr<Listener>> tell;
      {
        std::lock_guard lock(mu);
        if (ended) return;
        ended = true;
        tell.swap(listeners);
      }
      for (auto& l : tell) {
        std::lock_guard lock(l->mu);
        if (l->active) l->told();
      }
    }

    bool Ended() {
      std::lock_guard lock(mu);
      return ended;
    }
  };
  std::shared_ptr<State> state;
  std::shared_ptr<Subscription> targetEvents, connectionEnd;
};

struct GoneWatch {
  std::shared_ptr<EndWatch> own;  // for a page that NewPage did not make
  std::shared_ptr<EndWatch::State> state;
  std::shared_ptr<EndWatch::Listener> listener;

  // Locking can fail only on a broken system; the listener is then left in
  // place rather than the process ended from a destructor.
  ~GoneWatch() {
    try {
      {
        std::lock_guard lock(listener->mu);
        listener->active = false;
      }
      std::lock_guard lock(state->mu);
      std::erase(state->listeners, listener);
    } catch (...) {
    }
  }
};

namespace {

// Whether one of the browser's own events says that the page's target is
// gone. Our session detaches whenever the tab closes, with or without target
// discovery; a destroyed target is told only to a client that enabled
// discovery, but means the same.
bool EndsPage(const EndWatch::State& s, const std::string& method, const json::object& params) {
  if (method == "Target.detachedFromTarget") {
    return !s.sessionId.empty() && StringMember(params, "sessionId") == s.sessionId;
  }
  if (method == "Target.targetDestroyed") {
    return !s.targetId.empty() && StringMember(params, "targetId") == s.targetId;
  }
  return false;
}

// Made right after the attach and before any call on the new session: an end
// before this subscription would make those calls fail, and one after it is
// heard.
std::shared_ptr<EndWatch> WatchEnd(const std::shared_ptr<Connection>& conn,
                                   const std::string& targetId, const std::string& sessionId) {
  auto watch = std::make_shared<EndWatch>();
  watch->state = std::make_shared<EndWatch::State>();
  watch->state->targetId = targetId;
  watch->state->sessionId = sessionId;
  auto s = watch->state;
  watch->targetEvents =
      Subscribe(conn, "", [s](const std::string& method, const json::object& params) {
        if (EndsPage(*s, method, params)) s->End();
      });
  watch->connectionEnd = WhenClosed(conn, [s] { s->End(); });
  return watch;
}

// What a call on a page that is gone says while the connection is still up
// (another tab keeps the browser open).
base::Error PageGoneError(const std::string& method) {
  return base::Error::New(fmt::format("{}: the page is gone: its tab was closed", method),
                          base::ErrorKind::Closed);
}

// A call about the page on `sessionId`: the page's own session, or "" for the
// browser's calls about its target.
base::Expected<json::object> CallAbout(const Page& page, const std::string& sessionId,
                                       const std::string& method, json::object params) {
  // A page that was never opened (the empty record a failed NewPage leaves a
  // caller with) has nothing to call.
  if (!page.conn) return base::Error::New(fmt::format("{}: no page", method));
  if (PageGone(page) && !IsClosed(*page.conn)) return PageGoneError(method);
  auto r = Call(*page.conn, sessionId, method, std::move(params), page.deadline);
  // The browser tells of the end before it answers a call that the end made
  // fail, so the end is known by now.
  if (!r && !r.error().Is(base::ErrorKind::Closed) && !r.error().Is(base::ErrorKind::Deadline) &&
      PageGone(page) && !IsClosed(*page.conn)) {
    return PageGoneError(method);
  }
  return r;
}

base::Expected<json::object> PageCall(const Page& page, const std::string& method,
                                      json::object params = {}) {
  return CallAbout(page, page.sessionId, method, std::move(params));
}

double NumberMember(const json::object& obj, std::string_view key) {
  if (auto* v = obj.if_contains(key)) {
    if (v->is_double()) return v->as_double();
    if (v->is_int64()) return static_cast<double>(v->as_int64());
    if (v->is_uint64()) return static_cast<double>(v->as_uint64());
  }
  return 0;
}

bool BoolMember(const json::object& obj, std::string_view key) {
  auto* v = obj.if_contains(key);
  return v && v->is_bool() && v->as_bool();
}

// The text of a script exception, for an error message.
// Only its first line: the rest is a stack trace of our own helper script.
std::string ExceptionText(const json::object& details) {
  std::string text;
  if (auto* ex = details.if_contains("exception"); ex && ex->is_object()) {
    text = StringMember(ex->as_object(), "description");
  }
  if (text.empty()) text = StringMember(details, "text");
  return text.substr(0, text.find('\n'));
}

// Runtime.callFunctionOn on `objectId` with plain values as arguments.
base::Expected<json::object> CallFunction(const Page& page, const std::string& objectId,
                                          const char* function, json::array args, bool byValue) {
  json::array wrapped;
  for (auto& a : args) wrapped.push_back(json::object{{"value", a}});
  auto r = PageCall(page, "Runtime.callFunctionOn",
                    {{"objectId", objectId},
                     {"functionDeclaration", function},
                     {"arguments", std::move(wrapped)},
                     {"returnByValue", byValue},
                     {"awaitPromise", false}});
  if (!r) return r.error();
  if (auto* ex = r->if_contains("exceptionDetails"); ex && ex->is_object()) {
    return base::Error::New(fmt::format("script failed: {}", ExceptionText(ex->as_object())));
  }
  if (auto* res = r->if_contains("result"); res && res->is_object()) return res->as_object();
  return json::object();
}

// The remote object's value when returned by value, as text.
std::string ValueText(const json::object& remote) {
  const json::value* v = remote.if_contains("value");
  if (!v || v->is_null()) return StringMember(remote, "type") == "undefined" ? "" : "null";
  if (v->is_string()) return std::string(v->as_string());
  return json::serialize(*v);
}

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

// Errors that mean the document went away under a running script: a
// navigation replaced it, so the wait starts over on the new one.
bool DocumentReplaced(const base::Error& err) {
  const std::string msg = err.Message();
  for (const char* s :
       {"Execution context was destroyed", "Inspected target navigated or closed",
        "Cannot find context with specified id", "Cannot find default execution context"}) {
    if (msg.find(s) != std::string::npos) return true;
  }
  return false;
}

// A property name that is an array index: decimal digits only, within range.
// Anything else (a sign, blanks, too many digits) is no index.
std::optional<std::size_t> ArrayIndex(std::string_view name) {
  std::size_t index = 0;
  const char* end = name.data() + name.size();
  auto [stop, ec] = std::from_chars(name.data(), end, index);
  if (name.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return index;
}

// The isolated world our element scripts run in. Its globals and prototypes
// are its own, so nothing the page does to Array, Element or the rest can
// change what they see; the DOM underneath is the same.
constexpr const char* kWorldName = "cdp-utility";

bool ContextGone(const base::Error& err) {
  return err.Message().find("Cannot find context with specified id") != std::string::npos;
}

// The main document, as an object of a new isolated world on the page's main
// frame (whose frame id is the target id). Everything done through this
// object, and through the objects that calls on it return, runs in that
// world. A world lives only as long as its document, and after a cross-site
// navigation the new renderer may hand out the same context ids again, so a
// world is made for each use and never kept; when the document is replaced
// between the world's making and its first use, another is made.
base::Expected<std::string> IsolatedDocument(const Page& page) {
  base::Error gone;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto world = PageCall(page, "Page.createIsolatedWorld",
                          {{"frameId", page.targetId}, {"worldName", kWorldName}});
    if (!world) return world.error();
    const json::value* contextId = world->if_contains("executionContextId");
    if (!contextId || !(contextId->is_int64() || contextId->is_uint64())) {
      return base::Error::New("Page.createIsolatedWorld: no execution context");
    }
    auto doc =
        PageCall(page, "Runtime.evaluate", {{"expression", "document"}, {"contextId", *contextId}});
    if (!doc) {
      if (!ContextGone(doc.error())) return doc.error();
      gone = doc.error();
      continue;
    }
    if (auto* ex = doc->if_contains("exceptionDetails"); ex && ex->is_object()) {
      return base::Error::New(fmt::format("script failed: {}", ExceptionText(ex->as_object())));
    }
    std::string objectId;
    if (auto* res = doc->if_contains("result"); res && res->is_object()) {
      objectId = StringMember(res->as_object(), "objectId");
    }
    if (objectId.empty()) return base::Error::New("no document");
    return objectId;
  }
  return gone;
}

}  // namespace

struct LoadWatch {
  // Shared with the event handler, which runs on the connection's reader
  // thread. It holds no reference back to the subscription, so dropping the
  // last copy of the page ends both.
  struct State {
    std::mutex mu;
    std::condition_variable changed;
    std::string frameId;      // the main frame's; a page's is its target's id
    std::string loaderId;     // the main frame's current document; "" until seen
    bool loaded = false;      // that document's load event has fired
    bool navigating = false;  // a Navigate is under way and no document came since
    uint64_t version = 0;     // moves on every change of the above

    void Changed() {
      ++version;
      changed.notify_all();
    }

    // A document has committed in the main frame: it is the one that counts
    // now, whether it is the navigation's own or one that replaced it.
    void NewDocument(const std::string& loader) {
      if (loader != loaderId) {
        loaderId = loader;
        loaded = false;
      }
      navigating = false;
      Changed();
    }

    void OnEvent(const std::string& method, const json::object& params) {
      std::lock_guard lock(mu);
      if (method == "Page.lifecycleEvent") {
        if (StringMember(params, "frameId") != frameId) return;  // a subframe's
        const std::string name = StringMember(params, "name");
        const std::string loader = StringMember(params, "loaderId");
        if (name == "init" || name == "commit") {
          NewDocument(loader);
        } else if (name == "load" && loader == loaderId && !loaded) {
          loaded = true;
          Changed();
        }
      } else if (method == "Page.frameNavigated") {
        auto* frame = params.if_contains("frame");
        if (!frame || !frame->is_object()) return;
        const json::object& f = frame->as_object();
        if (f.contains("parentId") || StringMember(f, "id") != frameId) return;
        NewDocument(StringMember(f, "loaderId"));
      }
    }
  };

  std::shared_ptr<State> state;
  std::shared_ptr<Subscription> sub;

  void SetNavigating(bool on) {
    std::lock_guard lock(state->mu);
    if (state->navigating == on) return;
    state->navigating = on;
    state->Changed();
  }
};

namespace {

std::shared_ptr<LoadWatch> WatchLoad(const std::shared_ptr<Connection>& conn,
                                     const std::string& sessionId, const std::string& targetId) {
  auto watch = std::make_shared<LoadWatch>();
  watch->state = std::make_shared<LoadWatch::State>();
  watch->state->frameId = targetId;
  watch->sub = Subscribe(conn, sessionId,
                         [s = watch->state](const std::string& method, const json::object& params) {
                           s->OnEvent(method, params);
                         });
  return watch;
}

}  // namespace

Page WithTimeout(const Page& page, Clock::duration timeout) {
  Page p = page;
  p.deadline = Clock::now() + timeout;
  return p;
}

namespace {

// The browser's start tab while it is still a blank page that no client has
// taken, else "". Opening a tab of our own instead would keep the browser,
// still busy starting, creating one, and would leave an empty tab beside the
// page in the user's window.
base::Expected<std::string> UntakenStartTab(Connection& conn) {
  auto r = Call(conn, "", "Target.getTargets", {});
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

base::Expected<Page> NewPage(const std::shared_ptr<Connection>& conn) {
  if (!conn) return base::Error::New("no browser to open a page in");
  auto startTab = UntakenStartTab(*conn);
  if (!startTab) return startTab.error();
  const bool created = startTab->empty();
  std::string targetId = *startTab;
  if (created) {
    auto made = Call(*conn, "", "Target.createTarget", {{"url", "about:blank"}});
    if (!made) return made.error();
    targetId = StringMember(*made, "targetId");
  }
  Page page{conn, targetId, "", std::nullopt, nullptr, nullptr};

  auto setUp = [&]() -> base::Error {
    auto attached =
        Call(*conn, "", "Target.attachToTarget", {{"targetId", page.targetId}, {"flatten", true}});
    if (!attached) return attached.error();
    page.sessionId = StringMember(*attached, "sessionId");
    page.end = WatchEnd(conn, page.targetId, page.sessionId);
    // Subscribed before page events are enabled: enabling them replays the
    // blank document's own lifecycle, and a navigation's events follow.
    page.load = WatchLoad(conn, page.sessionId, page.targetId);
    return CallInOrder(
        *conn, page.sessionId,
        {{"Emulation.setDeviceMetricsOverride",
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
         {"Page.setLifecycleEventsEnabled", {{"enabled", true}}}});
  };
  if (base::Error err = setUp()) {
    // Only a tab of our own making: closing the start tab could close the
    // window, and with it the browser.
    if (created) (void)Call(*conn, "", "Target.closeTarget", {{"targetId", page.targetId}});
    return err;
  }
  return page;
}

bool PageGone(const Page& page) {
  if (page.end) return page.end->state->Ended();
  return page.conn && IsClosed(*page.conn);
}

std::shared_ptr<GoneWatch> WhenPageGone(const Page& page, std::function<void()> gone) {
  auto watch = std::make_shared<GoneWatch>();
  if (page.end) {
    watch->state = page.end->state;
  } else {
    if (!page.conn) return nullptr;  // nothing to go
    watch->own = WatchEnd(page.conn, page.targetId, page.sessionId);
    watch->state = watch->own->state;
  }
  watch->listener = std::make_shared<EndWatch::Listener>();
  watch->listener->told = std::move(gone);
  bool endedAlready = false;
  {
    std::lock_guard lock(watch->state->mu);
    endedAlready = watch->state->ended;
    if (!endedAlready) watch->state->listeners.push_back(watch->listener);
  }
  if (endedAlready) watch->listener->told();
  return watch;
}

base::Error Navigate(const Page& page, const std::string& url) {
  if (auto r = PageCall(page, "Page.stopLoading"); !r) return r.error();
  // From here until a document commits, the one the page shows is the one
  // being left, whose load must not end a wait.
  if (page.load) page.load->SetNavigating(true);
  auto r = PageCall(page, "Page.navigate", {{"url", url}});
  // A failed call, a navigation within the document (no loader) and a
  // download bring no new document.
  if (page.load && (!r || !r->contains("loaderId") || BoolMember(*r, "isDownload"))) {
    page.load->SetNavigating(false);
  }
  if (!r) return r.error();
  std::string errorText = StringMember(*r, "errorText");
  if (!errorText.empty()) {
    if (page.load) page.load->SetNavigating(false);
    return base::Error::New("navigation failed: " + errorText);
  }
  return base::Error::Success();
}

base::Error StopLoading(const Page& page) {
  auto r = PageCall(page, "Page.stopLoading");
  return r ? base::Error::Success() : r.error();
}

namespace {

// One look at the document itself: done when it reports "complete". A
// document replaced under the script is no error; the wait goes on.
base::Expected<bool> ReadyStateComplete(const Page& page, const char* expression) {
  auto r = PageCall(page, "Runtime.evaluate",
                    {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
  if (!r) {
    if (DocumentReplaced(r.error())) return false;
    return r.error();
  }
  if (auto* ex = r->if_contains("exceptionDetails"); ex && ex->is_object()) {
    const std::string text = ExceptionText(ex->as_object());
    if (DocumentReplaced(base::Error::New(text))) return false;
    return base::Error::New("wait for load: " + text);
  }
  auto* res = r->if_contains("result");
  if (!res || !res->is_object()) return false;
  auto* v = res->as_object().if_contains("value");
  return v && v->is_bool() && v->as_bool();
}

base::Error PassedDeadline(const Page& page) {
  if (page.deadline && Clock::now() >= *page.deadline) {
    return base::Error::New("wait for load: deadline exceeded", base::ErrorKind::Deadline);
  }
  return base::Error::Success();
}

// Without a LoadWatch: the document's own load promise, asked again after a
// growing pause whenever the document is replaced under it.
base::Error WaitLoadByScript(const Page& page) {
  static const char* const kWaitLoad =
      "new Promise(r => { if (document.readyState === 'complete') r(true);"
      " else window.addEventListener('load', () => r(true), {once: true}); })";
  auto pause = std::chrono::milliseconds(30);
  while (true) {
    auto done = ReadyStateComplete(page, kWaitLoad);
    if (!done) return done.error();
    if (*done) return base::Error::Success();
    if (base::Error err = PassedDeadline(page)) return err;
    auto until = Clock::now() + pause;
    if (page.deadline) until = std::min(until, *page.deadline);
    std::this_thread::sleep_until(until);
    pause = std::min(pause * 2, std::chrono::milliseconds(3000));
  }
}

}  // namespace

base::Error WaitLoad(const Page& page) {
  if (!page.load) return WaitLoadByScript(page);
  // How often a wait on events looks whether the connection and the page are
  // still there: the page's own events do not tell of either's end.
  constexpr auto kClosedCheck = std::chrono::milliseconds(100);
  // How long the page may stay silent before the document is asked itself.
  // Not shorter: the browser holds a script call until a pending navigation
  // has committed, and the page answers it only once it has loaded, so an
  // early look would keep this wait from seeing the load event as it comes.
  constexpr auto kFirstLook = std::chrono::milliseconds(1000);
  constexpr auto kLastLook = std::chrono::milliseconds(3000);
  LoadWatch::State& s = *page.load->state;
  auto silence = kFirstLook;
  while (true) {
    {
      std::unique_lock lock(s.mu);
      auto lookAt = Clock::now() + silence;
      while (true) {
        if (!s.navigating && s.loaded) return base::Error::Success();
        const uint64_t seen = s.version;
        auto now = Clock::now();
        auto until = std::min(lookAt, now + kClosedCheck);
        if (page.deadline) until = std::min(until, *page.deadline);
        if (now >= until) break;
        if (s.changed.wait_until(lock, until, [&] { return s.version != seen; })) {
          lookAt = Clock::now() + silence;  // the page is busy: its events will tell
          continue;
        }
        if (Clock::now() >= lookAt || (page.deadline && Clock::now() >= *page.deadline)) break;
        lock.unlock();
        const bool closed = !page.conn || IsClosed(*page.conn) || PageGone(page);
        lock.lock();
        if (closed) break;  // the look below fails with the connection's or page's end
      }
    }
    if (base::Error err = PassedDeadline(page)) return err;
    // The page has been silent for a while: ask the document, which answers
    // even where its events do not come, and fails for a broken connection.
    auto done = ReadyStateComplete(page, "document.readyState === 'complete'");
    if (!done) return done.error();
    if (*done) return base::Error::Success();
    silence = std::min(silence * 2, kLastLook);
  }
}

base::Expected<std::string> CurrentUrl(const Page& page) {
  auto r = CallAbout(page, "", "Target.getTargetInfo", {{"targetId", page.targetId}});
  if (!r) return r.error();
  auto* info = r->if_contains("targetInfo");
  if (!info || !info->is_object()) return base::Error::New("Target.getTargetInfo: no targetInfo");
  return StringMember(info->as_object(), "url");
}

base::Expected<std::vector<CookieParam>> GetCookies(const Page& page,
                                                    std::vector<std::string> urls) {
  if (urls.empty()) {
    auto url = CurrentUrl(page);
    if (!url) return url.error();
    urls.push_back(*url);
  }
  json::array list;
  for (auto& u : urls) list.push_back(json::string(u));
  auto r = PageCall(page, "Network.getCookies", {{"urls", std::move(list)}});
  if (!r) return r.error();
  std::vector<CookieParam> out;
  if (auto* cookies = r->if_contains("cookies"); cookies && cookies->is_array()) {
    for (auto& c : cookies->as_array()) {
      if (!c.is_object()) continue;
      const json::object& o = c.as_object();
      out.push_back({StringMember(o, "name"), StringMember(o, "value"), StringMember(o, "domain"),
                     StringMember(o, "path"), NumberMember(o, "expires"), BoolMember(o, "httpOnly"),
                     BoolMember(o, "secure")});
    }
  }
  return out;
}

base::Error SetCookies(const Page& page, const std::vector<CookieParam>& cookies) {
  json::array list;
  for (const CookieParam& c : cookies) {
    json::object o{{"name", c.name}, {"value", c.value}};
    if (!c.domain.empty()) o["domain"] = c.domain;
    if (!c.path.empty()) o["path"] = c.path;
    if (c.secure) o["secure"] = true;
    if (c.httpOnly) o["httpOnly"] = true;
    if (c.expires > 0) o["expires"] = c.expires;
    list.push_back(std::move(o));
  }
  auto r = PageCall(page, "Network.setCookies", {{"cookies", std::move(list)}});
  return r ? base::Error::Success() : r.error();
}

base::Error ClearBrowserCookies(const Page& page) {
  auto r = PageCall(page, "Network.clearBrowserCookies");
  return r ? base::Error::Success() : r.error();
}

base::Expected<std::vector<Element>> QuerySelectorAll(const Page& page,
                                                      const std::string& selector) {
  auto docId = IsolatedDocument(page);
  if (!docId) return docId.error();
  // The selector travels as an argument, never as script text.
  auto arr =
      CallFunction(page, *docId, "function(s) { return Array.from(this.querySelectorAll(s)); }",
                   {json::string(selector)}, false);
  if (!arr) return arr.error();
  auto props = PageCall(page, "Runtime.getProperties",
                        {{"objectId", StringMember(*arr, "objectId")}, {"ownProperties", true}});
  if (!props) return props.error();
  std::vector<std::pair<std::size_t, Element>> found;
  if (auto* list = props->if_contains("result"); list && list->is_array()) {
    for (auto& p : list->as_array()) {
      if (!p.is_object()) continue;
      std::optional<std::size_t> index = ArrayIndex(StringMember(p.as_object(), "name"));
      if (!index) continue;  // "length", or nothing an array of ours would hold
      auto* value = p.as_object().if_contains("value");
      if (!value || !value->is_object()) continue;
      found.emplace_back(*index, Element{page, StringMember(value->as_object(), "objectId")});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Element> out;
  for (auto& [i, el] : found) out.push_back(std::move(el));
  return out;
}

base::Expected<std::string> Property(const Element& el, const std::string& name) {
  auto r = CallFunction(el.page, el.objectId, "function(n) { return this[n]; }",
                        {json::string(name)}, true);
  if (!r) return r.error();
  return ValueText(*r);
}

base::Expected<std::optional<std::string>> Attribute(const Element& el, const std::string& name) {
  auto r = CallFunction(el.page, el.objectId, "function(n) { return this.getAttribute(n); }",
                        {json::string(name)}, true);
  if (!r) return r.error();
  const json::value* v = r->if_contains("value");
  if (!v || !v->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(v->as_string()));
}

base::Expected<std::string> DisplayText(const Element& el) {
  static const char* const kText =
      "function() {"
      " switch (this.tagName) {"
      "  case 'INPUT': case 'TEXTAREA': return this.value || this.placeholder || '';"
      "  case 'SELECT': return Array.from(this.selectedOptions).map(o => o.innerText).join(',');"
      "  default: return this.innerText === undefined ? '' : this.innerText;"
      " } }";
  auto r = CallFunction(el.page, el.objectId, kText, {}, true);
  if (!r) return r.error();
  return ValueText(*r);
}

base::Expected<json::value> Evaluate(const Page& page, const std::string& expression) {
  auto r = PageCall(page, "Runtime.evaluate",
                    {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  if (!r) return r.error();
  if (auto* ex = r->if_contains("exceptionDetails"); ex && ex->is_object()) {
    return base::Error::New(fmt::format("script failed: {}", ExceptionText(ex->as_object())));
  }
  if (auto* res = r->if_contains("result"); res && res->is_object()) {
    if (auto* v = res->as_object().if_contains("value")) return *v;
  }
  return json::value();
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
