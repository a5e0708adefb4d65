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
#include <thread>

#include "cdp/router/transport.h"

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
    t.stop = [s]() noexcept {
      s->Close("closed by the client");
      std::lock_guard lock(s->mu);
      s->handlers = {};
    };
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
  // thread before this returns. When the router closes the transport while
  // it handles the message, `onClosed` follows once it has returned, as a
  // real transport's next read would fail.
  void Deliver(std::string message) {
    std::lock_guard turn(s_->handlerTurn);
    cdp::TransportHandlers h;
    {
      std::lock_guard lock(s_->mu);
      if (s_->closed) return;
      h = s_->handlers;
      s_->delivering = std::this_thread::get_id();
    }
    h.onMessage(std::move(message));
    std::optional<std::string> reason;
    {
      std::lock_guard lock(s_->mu);
      s_->delivering = {};
      reason.swap(s_->closeAfterDelivery);
      h = s_->handlers;  // none once stopped
    }
    if (reason && h.onClosed) h.onClosed(*reason);
  }

  // True once the router's end has been closed, by either side.
  bool Closed() const {
    std::lock_guard lock(s_->mu);
    return s_->closed;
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
    std::thread::id delivering;  // the thread inside onMessage, if any
    std::optional<std::string> closeAfterDelivery;

    void Close(const std::string& reason) {
      {
        // From within onMessage: the handler's turn is already taken.
        std::lock_guard lock(mu);
        if (delivering == std::this_thread::get_id()) {
          if (!closed) {
            closed = true;
            closeAfterDelivery = reason;
          }
          return;
        }
      }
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
