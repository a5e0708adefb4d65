#include "https_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "self_signed_cert.h"
#include "tls_stream.h"

namespace testsupport {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// Every asynchronous step reports its error as a value; nothing throws
// through the coroutines.
constexpr auto kAsTuple = net::as_tuple(net::use_awaitable);

// Chromium opens a handful of connections at once and a handler may take its
// time; a few threads keep one slow connection from stalling the others.
constexpr int kThreads = 4;

// The stream is Asio's TLS stream straight over the socket, its reads and
// writes compiled once in tls_stream.cpp. Beast's ssl_stream over its
// tcp_stream put two more layers under every read and write, each
// instantiated again for every operation; the one step with a deadline of its
// own, the closing handshake, keeps it on holdTimer.
struct Connection {
  explicit Connection(tcp::socket socket, ssl::context& tls)
      : strand(socket.get_executor()), stream(std::move(socket), tls), holdTimer(strand) {}

  void Close() {
    beast::error_code ignored;
    stream.Tcp().close(ignored);
  }

  const net::any_io_executor strand;
  TlsStream stream;
  // Holds a response open until the stop, or bounds the closing handshake.
  net::steady_timer holdTimer;
  // Set on the strand when the server stops, so a coroutine that reaches a
  // wait after the stop does not start waiting at all.
  bool closing = false;
};

}  // namespace

struct HttpsServer::State {
  net::io_context ioc;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{net::make_strand(ioc)};
  std::uint16_t port = 0;
  std::vector<std::thread> threads;

  mutable std::mutex mu;
  std::map<std::string, Handler, std::less<>> routes;
  std::vector<Request> requests;
  std::set<std::shared_ptr<Connection>> live;
  bool stopping = false;

  std::mutex stopMu;  // one Stop() at a time; the second waits for the first
  bool stopped = false;
};

namespace {

using State = HttpsServer::State;

std::string headerValues(const http::request<http::string_body>& req, http::field field) {
  std::string out;
  auto [first, last] = req.equal_range(field);
  for (auto it = first; it != last; ++it) {
    if (!out.empty()) out += "; ";
    out += std::string(it->value());
  }
  return out;
}

Response answer(State& st, const Request& request) {
  std::string_view path = request.target;
  path = path.substr(0, path.find('?'));
  Handler handler;
  {
    std::lock_guard lock(st.mu);
    st.requests.push_back(request);
    auto it = st.routes.find(path);
    if (it != st.routes.end()) handler = it->second;
  }
  if (!handler) return Response{.status = 404, .headers = {}, .body = "not found\n"};
  try {
    return handler(request);
  } catch (const std::exception& e) {
    return Response{
        .status = 500, .headers = {}, .body = std::string("handler threw: ") + e.what()};
  } catch (...) {
    return Response{.status = 500, .headers = {}, .body = "handler threw"};
  }
}

http::response<http::string_body> buildResponse(const Response& r, unsigned version) {
  http::response<http::string_body> res;
  res.version(version);
  res.result(static_cast<unsigned>(r.status));
  for (const auto& [name, value] : r.headers) res.insert(name, value);
  if (!r.body.empty() && res.find(http::field::content_type) == res.end()) {
    res.set(http::field::content_type, "text/html; charset=utf-8");
  }
  res.body() = r.body;
  return res;
}

// Waits until the server stops; the stop cancels the timer.
net::awaitable<void> holdUntilStop(Connection& conn) {
  if (conn.closing) co_return;
  conn.holdTimer.expires_at(net::steady_timer::time_point::max());
  co_await conn.holdTimer.async_wait(kAsTuple);
}

// Answers requests on one connection until either side ends it.
net::awaitable<void> exchange(State& st, std::shared_ptr<Connection> conn) {
  auto& stream = conn->stream;
  auto [hsErr] = co_await stream.async_handshake(ssl::stream_base::server, kAsTuple);
  beast::flat_buffer buffer;
  bool open = !hsErr;
  while (open && !conn->closing) {
    http::request<http::string_body> req;
    auto [readErr, readBytes] = co_await http::async_read(stream, buffer, req, kAsTuple);
    if (readErr) break;

    Request request{
        .method = std::string(req.method_string()),
        .target = std::string(req.target()),
        .cookieHeader = headerValues(req, http::field::cookie),
        .host = std::string(req[http::field::host]),
        .body = req.body(),
    };
    for (const auto& field : req) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      request.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    Response r = answer(st, request);
    if (conn->closing) break;

    auto res = buildResponse(r, req.version());
    if (r.hold) {
      if (r.holdAfterBody) {
        // The head promises the whole body; only part of it ever comes.
        res.content_length(r.body.size());
        http::response_serializer<http::string_body> sr(res);
        auto [headErr, headBytes] = co_await http::async_write_header(stream, sr, kAsTuple);
        if (headErr) break;
        std::size_t n = std::min(*r.holdAfterBody, r.body.size());
        auto [bodyErr, bodyBytes] =
            co_await net::async_write(stream, net::buffer(r.body.data(), n), kAsTuple);
        if (bodyErr) break;
      }
      co_await holdUntilStop(*conn);
      break;
    }

    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    auto [writeErr, writeBytes] = co_await http::async_write(stream, res, kAsTuple);
    if (writeErr) break;
    open = res.keep_alive();
    if (!open && !conn->closing) {
      // A polite close; the deadline covers a peer that never answers it.
      // The timer's handler runs on the connection's strand, as this does,
      // and keeps the connection until it has run.
      conn->holdTimer.expires_after(std::chrono::seconds(2));
      conn->holdTimer.async_wait([conn](beast::error_code ec) {
        if (!ec) conn->Close();
      });
      auto [shutErr] = co_await stream.async_shutdown(kAsTuple);
      (void)shutErr;
      conn->holdTimer.cancel();
    }
  }
}

net::awaitable<void> serve(State& st, std::shared_ptr<Connection> conn) {
  try {
    co_await exchange(st, conn);
  } catch (const std::exception&) {
    // A response Beast refuses to build (a body on a 204, say): drop the
    // connection, as a server would on an internal error.
  }
  conn->Close();
  std::lock_guard lock(st.mu);
  st.live.erase(conn);
}

net::awaitable<void> acceptLoop(State& st) {
  for (;;) {
    auto [err, socket] = co_await st.acceptor.async_accept(net::make_strand(st.ioc), kAsTuple);
    if (err == net::error::connection_aborted) continue;
    if (err) co_return;  // closed by Stop(), or the listener is unusable

    auto conn = std::make_shared<Connection>(std::move(socket), st.tls);
    {
      std::lock_guard lock(st.mu);
      if (st.stopping) co_return;  // conn closes as it goes out of scope
      st.live.insert(conn);
    }
    net::co_spawn(conn->strand, serve(st, conn), net::detached);
  }
}

}  // namespace

base::Expected<std::unique_ptr<HttpsServer>> HttpsServer::Start() {
  auto st = std::make_unique<State>();
  if (auto err = InstallSelfSignedCertificate(st->tls.native_handle(), std::string(kGeminiHost))) {
    return base::Error::Wrap("failed to start the test server: ", err);
  }

  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  st->acceptor.open(endpoint.protocol(), ec);
  if (!ec) st->acceptor.bind(endpoint, ec);
  if (!ec) st->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (!ec) st->port = st->acceptor.local_endpoint(ec).port();
  if (ec) return base::Error::New("failed to start the test server: listen: " + ec.message());

  // The accept loop is queued before any thread runs, so run() has work from
  // the start and returns only once Stop() has ended every coroutine.
  net::co_spawn(st->acceptor.get_executor(), acceptLoop(*st), net::detached);
  for (int i = 0; i < kThreads; ++i) st->threads.emplace_back([s = st.get()] { s->ioc.run(); });
  return std::unique_ptr<HttpsServer>(new HttpsServer(std::move(st)));
}

HttpsServer::HttpsServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpsServer::~HttpsServer() {
  Stop();
}

std::uint16_t HttpsServer::Port() const {
  return state_->port;
}

void HttpsServer::Route(std::string path, Handler handler) {
  std::lock_guard lock(state_->mu);
  state_->routes[std::move(path)] = std::move(handler);
}

std::vector<Request> HttpsServer::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

void HttpsServer::Stop() {
  State& st = *state_;
  std::lock_guard stopLock(st.stopMu);
  if (st.stopped) return;

  std::set<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(st.mu);
    st.stopping = true;
    live = st.live;
  }
  // Sockets belong to their strands; close each one there. Every pending read,
  // write or hold then finishes with an error and its coroutine returns.
  net::post(st.acceptor.get_executor(), [&st] {
    beast::error_code ignored;
    st.acceptor.close(ignored);
  });
  for (const auto& conn : live) {
    net::post(conn->strand, [conn] {
      conn->closing = true;
      conn->holdTimer.cancel();
      conn->Close();
    });
  }
  live.clear();
  for (auto& t : st.threads) t.join();
  st.threads.clear();
  st.stopped = true;
}

std::string ChromeFlagsFor(const HttpsServer& server) {
  return fmt::format("--host-resolver-rules=\"MAP {} 127.0.0.1:{}\" --ignore-certificate-errors",
                     kGeminiHost, server.Port());
}

std::vector<std::string> ChromeArgsFor(const HttpsServer& server) {
  return {fmt::format("--host-resolver-rules=MAP {} 127.0.0.1:{}", kGeminiHost, server.Port()),
          "--ignore-certificate-errors"};
}

}  // namespace testsupport
