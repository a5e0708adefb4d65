// Knowing when a page is gone: its tab closed (our session detached, or its
// target destroyed) or the connection ended.
#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include <boost/json.hpp>

#include "cdp/page/page_internal.h"

namespace cdp {

namespace json = boost::json;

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

}  // namespace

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

}  // namespace cdp
