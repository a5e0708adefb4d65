// The transport over Beast's WebSocket. This is the one file of the client
// that sees Asio and Beast, which keeps their weight out of every other unit.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "cdp/connect.h"

namespace cdp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// The WebSocket runs straight over the socket, without permessage-deflate
// (which we never offer): Beast's tcp_stream between the two, and the deflate
// code, would be instantiated again for every read and write, and this unit
// is one of the slowest of the tree to build. The one deadline, the dial's,
// is a timer of its own.
using WebSocket = websocket::stream<asio::ip::tcp::socket, /*deflateSupported=*/false>;

// Everything below `ioc` is touched only on the transport's thread, once it
// runs.
struct WebSocketState {
  WebSocketState() : ws(ioc) {}
  ~WebSocketState() {
    // Only when the transport was never stopped; its thread ends with its
    // last handler and holds this state till then.
    if (thread.joinable()) thread.detach();
  }

  asio::io_context ioc;
  WebSocket ws;
  std::thread thread;
  std::once_flag joined;
  beast::flat_buffer readBuf;
  std::deque<std::string> outbox;
  bool writing = false;
  bool stopped = false;  // no handler may be called any more
  TransportHandlers handlers;

  void ReadLoop() {
    ws.async_read(readBuf, [this](beast::error_code ec, size_t size) {
      if (stopped) return;
      if (ec) {
        handlers.onClosed(ec.message());
        return;
      }
      if (!ws.got_text()) {
        // Not ours to guess at; whatever it held, the reply in it is lost.
        readBuf.consume(readBuf.size());
        CloseSocket();
        handlers.onClosed(
            fmt::format("the browser sent a binary message ({} bytes), where the protocol has "
                        "only text",
                        size));
        return;
      }
      std::string text = beast::buffers_to_string(readBuf.data());
      readBuf.consume(readBuf.size());
      handlers.onMessage(std::move(text));
      if (stopped) return;
      ReadLoop();
    });
  }
  void Send(std::string text) {
    outbox.push_back(std::move(text));
    if (!writing) WriteNext();
  }

  void WriteNext() {
    writing = true;
    ws.async_write(asio::buffer(outbox.front()), [this](beast::error_code ec, size_t) {
      outbox.pop_front();
      if (ec) {
        // The reader sees the same broken socket and reports the end.
        CloseSocket();
        outbox.clear();
        writing = false;
        return;
      }
      if (outbox.empty()) {
        writing = false;
      } else {
        WriteNext();
      }
    });
  }

  void CloseSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
  }
};

}  // namespace

base::Expected<Transport> DialWebSocket(const std::string& wsUrl,
                                        std::chrono::milliseconds timeout) {
  constexpr std::string_view scheme = "ws://";
  if (wsUrl.rfind(scheme, 0) != 0) {
    return base::Error::New(fmt::format("unsupported DevTools address \"{}\"", wsUrl));
  }
  std::string rest = wsUrl.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string hostPort = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) {
    return base::Error::New(fmt::format("no port in DevTools address \"{}\"", wsUrl));
  }
  std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);

  auto state = std::make_shared<WebSocketState>();
  enum { Connecting, Handshaking } stage = Connecting;
  beast::error_code ec;
  bool timedOut = false;
  try {
    asio::ip::tcp::resolver resolver(state->ioc);
    auto endpoints = resolver.resolve(host, port, ec);
    if (ec) return base::Error::New(fmt::format("connect to {}: {}", wsUrl, ec.message()));
    state->ws.read_message_max(256u << 20);
    state->ws.text(true);
    // One deadline bounds the connect and the handshake together: when it
    // passes first, the socket is closed under them. It ends with them, as
    // the calls over the socket keep deadlines of their own.
    asio::ip::tcp::socket& tcp = beast::get_lowest_layer(state->ws);
    asio::steady_timer deadline(state->ioc);
    bool dialed = false;
    deadline.expires_after(timeout);
    deadline.async_wait([&](beast::error_code waited) {
      if (waited || dialed) return;
      timedOut = true;
      state->CloseSocket();
    });
    auto finish = [&](beast::error_code result) {
      dialed = true;
      ec = result;
      deadline.cancel();
    };
    asio::async_connect(tcp, endpoints, [&](beast::error_code connected, const auto&) {
      if (connected) {
        finish(connected);
        return;
      }
      stage = Handshaking;
      beast::error_code ignored;
      tcp.set_option(asio::ip::tcp::no_delay(true), ignored);
      state->ws.async_handshake(hostPort, path, finish);
    });
    state->ioc.run();
    state->ioc.restart();
  } catch (const std::exception& e) {
    return base::Error::New(fmt::format("connect to {}: {}", wsUrl, e.what()));
  }
  if (timedOut) {
    std::string within = fmt::format("{:g} s", std::chrono::duration<double>(timeout).count());
    return base::Error::New(
        stage == Connecting
            ? fmt::format("connect to {}: the browser did not accept the connection within {}",
                          wsUrl, within)
            : fmt::format(
                  "connect to {}: the browser did not complete the WebSocket handshake within {}",
                  wsUrl, within));
  }
  if (ec) return base::Error::New(fmt::format("connect to {}: {}", wsUrl, ec.message()));

  Transport t;
  t.start = [state](TransportHandlers handlers) {
    state->handlers = std::move(handlers);
    state->ReadLoop();
    // The thread keeps the state alive: when the transport is stopped from
    // one of its handlers, the thread outlives the transport's owner.
    state->thread = std::thread([state] { state->ioc.run(); });
  };
  t.send = [state](std::string message) {
    asio::post(state->ioc,
               [s = state.get(), m = std::move(message)]() mutable { s->Send(std::move(m)); });
  };
  t.close = [state] { asio::post(state->ioc, [s = state.get()] { s->CloseSocket(); }); };
  t.stop = [state]() noexcept {
    try {
      std::call_once(state->joined, [&] {
        if (!state->thread.joinable()) return;
        if (state->thread.get_id() == std::this_thread::get_id()) {
          // Dropped from one of its own handlers: the thread cannot wait for
          // itself. It ends by itself once the closed socket's handlers have
          // run, and they call no handler of the router's any more.
          state->stopped = true;
          state->CloseSocket();
          state->thread.detach();
        } else {
          asio::post(state->ioc, [s = state.get()] { s->CloseSocket(); });
          state->thread.join();
        }
      });
    } catch (...) {
      // Posting can fail for memory, joining for a broken system; neither
      // is worth ending the process from a destructor. The thread holds the
      // state, so nothing it touches goes away under it.
    }
  };
  return t;
}

}  // namespace cdp
