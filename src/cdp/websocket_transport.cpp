// The transport over Beast's WebSocket. This is the one file of the client
// that sees Asio and Beast, which keeps their weight out of every other unit.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "cdp/transport.h"

namespace cdp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Everything below `ioc` is touched only on the transport's thread.
struct WebSocketState {
  WebSocketState() : ws(ioc) {}

  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws;
  std::thread thread;
  std::once_flag joined;
  beast::flat_buffer readBuf;
  std::deque<std::string> outbox;
  bool writing = false;
  TransportHandlers handlers;

  void ReadLoop() {
    ws.async_read(readBuf, [this](beast::error_code ec, size_t) {
      if (ec) {
        handlers.onClosed(ec.message());
        return;
      }
      std::string text = beast::buffers_to_string(readBuf.data());
      readBuf.consume(readBuf.size());
      handlers.onMessage(std::move(text));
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
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
};

}  // namespace

base::Expected<Transport> DialWebSocket(const std::string& wsUrl) {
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
  try {
    asio::ip::tcp::resolver resolver(state->ioc);
    auto endpoints = resolver.resolve(host, port);
    beast::get_lowest_layer(state->ws).connect(endpoints);
    beast::get_lowest_layer(state->ws).socket().set_option(asio::ip::tcp::no_delay(true));
    state->ws.read_message_max(256u << 20);
    state->ws.text(true);
    state->ws.handshake(hostPort, path);
  } catch (const boost::system::system_error& e) {
    return base::Error::New(fmt::format("connect to {}: {}", wsUrl, e.code().message()));
  } catch (const std::exception& e) {
    return base::Error::New(fmt::format("connect to {}: {}", wsUrl, e.what()));
  }

  Transport t;
  t.start = [state](TransportHandlers handlers) {
    state->handlers = std::move(handlers);
    state->ReadLoop();
    state->thread = std::thread([s = state.get()] { s->ioc.run(); });
  };
  t.send = [state](std::string message) {
    asio::post(state->ioc,
               [s = state.get(), m = std::move(message)]() mutable { s->Send(std::move(m)); });
  };
  t.close = [state] { asio::post(state->ioc, [s = state.get()] { s->CloseSocket(); }); };
  t.stop = [state] {
    asio::post(state->ioc, [s = state.get()] { s->CloseSocket(); });
    std::call_once(state->joined, [&] {
      if (!state->thread.joinable()) return;
      // Dropped from one of its own handlers: the thread ends by itself once
      // the closed socket's handlers have run, and must not wait for itself.
      if (state->thread.get_id() == std::this_thread::get_id()) {
        state->thread.detach();
      } else {
        state->thread.join();
      }
    });
  };
  return t;
}

}  // namespace cdp
