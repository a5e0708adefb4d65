// A transport in memory: the test stands in for the browser, reads what the
// router sends and scripts what comes back, with no socket and no browser.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cdp/transport.h"

namespace cdptest {

class MemoryWire {
 public:
  MemoryWire() : s_(std::make_shared<State>()) {}

  // The router's end. Closing it (Disconnect, or the connection's end) tells
  // the router at once, as a broken socket would.
  cdp::Transport Transport() {
    cdp::Transport t;
    auto s = s_;
    t.start = [s](cdp::TransportHandlers h) {
      std::lock_guard lock(s->mu);
      s->handlers = std::move(h);
    };
    t.send = [s](std::string message) {
      std::lock_guard lock(s->mu);
      if (s->closed) return;
      s->sent.push_back(std::move(message));
      s->changed.notify_all();
    };
    t.close = [s] { s->Close("closed by the client"); };
    t.stop = [s] { s->Close("closed by the client"); };
    return t;
  }

  // The next message the router sent, waiting up to `timeout` for it.
  std::optional<std::string> NextSent(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(s_->mu);
    if (!s_->changed.wait_for(lock, timeout, [&] { return !s_->sent.empty(); })) {
      return std::nullopt;
    }
    std::string m = std::move(s_->sent.front());
    s_->sent.pop_front();
    return m;
  }

  // As if the browser had sent `message`; the router handles it on this
  // thread before this returns.
  void Deliver(std::string message) {
    std::lock_guard turn(s_->handlerTurn);
    cdp::TransportHandlers h;
    {
      std::lock_guard lock(s_->mu);
      if (s_->closed) return;
      h = s_->handlers;
    }
    h.onMessage(std::move(message));
  }

  // As if the socket had broken with `reason`.
  void Close(const std::string& reason) { s_->Close(reason); }

 private:
  struct State {
    std::mutex handlerTurn;  // one handler at a time, as a real transport
    std::mutex mu;
    std::condition_variable changed;
    std::deque<std::string> sent;
    cdp::TransportHandlers handlers;
    bool closed = false;

    void Close(const std::string& reason) {
      std::lock_guard turn(handlerTurn);
      cdp::TransportHandlers h;
      {
        std::lock_guard lock(mu);
        if (closed) return;
        closed = true;
        h = handlers;
      }
      if (h.onClosed) h.onClosed(reason);
    }
  };
  std::shared_ptr<State> s_;
};

}  // namespace cdptest
