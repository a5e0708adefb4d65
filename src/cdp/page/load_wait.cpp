// Waiting for a page's document to load: the main frame's own events as they
// come, and the document's ready state when the page stays silent.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/json.hpp>

#include "cdp/page/page_internal.h"
#include "cdp/page/document_gone.h"

namespace cdp {

namespace json = boost::json;

struct LoadWatch {
  // Shared with the event handler, which runs on the connection's reader
  // thread. It holds no reference back to the subscription, so dropping the
  // last copy of the page ends both.
  struct State {
    // How many documents committed while a navigation awaits its answer are
    // remembered: one that replaces ours before the answer is read, and the
    // blank one or two before it, are enough; the rest only bounds a page
    // that commits without end.
    static constexpr std::size_t kCommittedKept = 16;

    std::mutex mu;
    std::condition_variable changed;
    std::string frameId;      // the main frame's; a page's is its target's id
    std::string loaderId;     // the main frame's current document; "" until seen
    bool loaded = false;      // that document's load event has fired
    bool navigating = false;  // a navigation was sent and its answer is not yet read
    // The document the last navigation brought, by its loader, once its
    // answer is read; "" when it brought none, or none was made.
    std::string awaited;
    bool arrived = false;               // the awaited document, or one after it, has committed
    std::deque<std::string> committed;  // loaders committed while navigating
    uint64_t version = 0;               // moves on every change of the above

    void Changed() {
      ++version;
      changed.notify_all();
    }

    // A document has committed in the main frame: it is the one that counts
    // now, once the navigation's own has come; before that, whatever commits
    // (the blank document's own events, replayed as events are enabled) is
    // only the page being left.
    void NewDocument(const std::string& loader) {
      if (loader != loaderId) {
        loaderId = loader;
        loaded = false;
      }
      if (navigating) {
        committed.push_back(loader);
        if (committed.size() > kCommittedKept) committed.pop_front();
      } else if (!awaited.empty() && loader == awaited) {
        arrived = true;
      }
      Changed();
    }

    // The wait is over: the document that counts has loaded.
    bool Done() const { return !navigating && (awaited.empty() || arrived) && loaded; }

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
};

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

void NavigationSent(LoadWatch& watch) {
  LoadWatch::State& s = *watch.state;
  std::lock_guard lock(s.mu);
  s.navigating = true;
  s.awaited.clear();
  s.arrived = false;
  s.committed.clear();
  s.Changed();
}

void NavigationAnswered(LoadWatch& watch, const std::string& loaderId) {
  LoadWatch::State& s = *watch.state;
  std::lock_guard lock(s.mu);
  s.navigating = false;
  s.awaited = loaderId;
  // Its document may have committed before the answer was read, and others
  // after it since; the current one then counts.
  s.arrived = !loaderId.empty() && std::ranges::find(s.committed, loaderId) != s.committed.end();
  s.committed.clear();
  s.Changed();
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
  if (const json::object* ex = ExceptionDetails(*r)) {
    if (TextSaysDocumentReplaced(ExceptionText(*ex))) return false;
    return base::Error::New("wait for load: " + ExceptionText(*ex));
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
        if (s.Done()) return base::Error::Success();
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

}  // namespace cdp
