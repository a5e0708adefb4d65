#include "support/https_server.h"
#include "support/tls_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

namespace testsupport {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kAsTuple = net::as_tuple(net::use_awaitable);

// One TLS connection to the server, driven a step at a time from the test's
// thread. Every step has a deadline, so a server that hangs fails the test
// with beast::error::timeout instead of hanging it. The stream is the
// server's own kind (tls_stream.h), whose reads and writes are compiled once
// for both.
class Client {
 public:
  explicit Client(std::uint16_t port) : port_(port) {
    tls_.set_verify_mode(ssl::verify_none);
    SSL_set_tlsext_host_name(stream_.Tls().native_handle(), "gemini.google.com");
  }

  beast::error_code Connect() {
    return runStep(5s, [this]() -> net::awaitable<beast::error_code> {
      auto [connErr] = co_await stream_.Tcp().async_connect(
          tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port_), kAsTuple);
      if (connErr) co_return connErr;
      auto [hsErr] = co_await stream_.async_handshake(ssl::stream_base::client, kAsTuple);
      co_return hsErr;
    }());
  }

  beast::error_code Write(http::verb method, std::string target, std::string cookie = "",
                          bool keepAlive = true) {
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, "gemini.google.com");
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    req.keep_alive(keepAlive);
    req.prepare_payload();
    return runStep(5s, [this, &req]() -> net::awaitable<beast::error_code> {
      auto [err, n] = co_await http::async_write(stream_, req, kAsTuple);
      co_return err;
    }());
  }

  // Reads one whole response, or as much of one as arrives before the
  // connection ends or the deadline passes.
  beast::error_code Read(std::chrono::steady_clock::duration deadline = 5s) {
    parser_.emplace();
    return runStep(deadline, [this]() -> net::awaitable<beast::error_code> {
      auto [err, n] = co_await http::async_read(stream_, buffer_, *parser_, kAsTuple);
      co_return err;
    }());
  }

  // Write then Read, failing the test on either error.
  http::response<http::string_body> Fetch(http::verb method, std::string target,
                                          std::string cookie = "", bool keepAlive = true) {
    auto err = Write(method, std::move(target), std::move(cookie), keepAlive);
    EXPECT_FALSE(err) << err.message();
    if (!err) err = Read();
    EXPECT_FALSE(err) << err.message();
    return Last();
  }

  http::response<http::string_body> Last() const {
    return parser_ ? parser_->get() : http::response<http::string_body>{};
  }
  bool HeadArrived() const { return parser_ && parser_->is_header_done(); }
  bool NothingArrived() const { return !HeadArrived() && buffer_.size() == 0; }

 private:
  // Runs one step to its end on the client's own io_context. A step still
  // running at its deadline has its socket closed, as Beast's tcp_stream
  // does, and reports beast::error::timeout once it has finished.
  beast::error_code runStep(std::chrono::steady_clock::duration deadline,
                            net::awaitable<beast::error_code> step) {
    std::optional<beast::error_code> out;
    net::co_spawn(ioc_, std::move(step), [&](std::exception_ptr e, beast::error_code value) {
      if (e) std::rethrow_exception(e);
      out = value;
    });
    ioc_.restart();
    ioc_.run_for(deadline);
    if (out) return *out;
    beast::error_code ignored;
    stream_.Tcp().close(ignored);
    ioc_.restart();
    ioc_.run();
    return beast::error::timeout;
  }

  std::uint16_t port_;
  net::io_context ioc_;
  ssl::context tls_{ssl::context::tls_client};
  TlsStream stream_{tcp::socket(ioc_), tls_};
  beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::string_body>> parser_;
};

std::unique_ptr<HttpsServer> startServer() {
  auto started = HttpsServer::Start();
  if (!started) {
    ADD_FAILURE() << started.error().Message();
    return nullptr;
  }
  return std::move(*started);
}

// Stops the server from another thread once `ready` holds, ending the process
// if Stop() does not return: a hang here is exactly the fault under test.
std::thread stopWhen(HttpsServer& server, std::function<bool()> ready) {
  return std::thread([&server, ready = std::move(ready)] {
    while (!ready()) std::this_thread::sleep_for(5ms);
    std::promise<void> done;
    std::thread watchdog([f = done.get_future()] {
      if (f.wait_for(20s) != std::future_status::ready) {
        std::fprintf(stderr, "HttpsServer::Stop() did not return\n");
        std::_Exit(1);
      }
    });
    server.Stop();
    done.set_value();
    watchdog.join();
  });
}

bool received(const HttpsServer& server, std::string_view target) {
  for (const auto& r : server.Requests()) {
    if (r.target == target) return true;
  }
  return false;
}

TEST(HttpsServerTest, RoutesAnswersAndRecordsOnOneKeepAliveConnection) {
  auto server = startServer();
  ASSERT_TRUE(server);
  server->Route("/app", [](const Request& r) {
    return Response{.status = 200,
                    .headers = {{"Set-Cookie", "SID=one; Secure; Path=/"},
                                {"Set-Cookie", "HSID=two; HttpOnly"}},
                    .body = "<html>app " + r.method + "</html>"};
  });
  server->Route("/redirect", [](const Request&) {
    return Response{.status = 302,
                    .headers = {{"Location", "/app"}, {"Content-Type", "text/plain"}},
                    .body = "moved"};
  });
  server->Route("/boom", [](const Request&) -> Response { throw std::runtime_error("bad"); });

  Client client(server->Port());
  ASSERT_FALSE(client.Connect());

  auto app = client.Fetch(http::verb::get, "/app?hl=en", "a=1; b=2");
  EXPECT_EQ(app.result_int(), 200);
  EXPECT_EQ(app.body(), "<html>app GET</html>");
  EXPECT_EQ(app[http::field::content_length], std::to_string(app.body().size()));
  EXPECT_EQ(app[http::field::content_type], "text/html; charset=utf-8");
  std::vector<std::string> cookies;
  for (auto [it, end] = app.equal_range(http::field::set_cookie); it != end; ++it) {
    cookies.emplace_back(it->value());
  }
  EXPECT_EQ(cookies, (std::vector<std::string>{"SID=one; Secure; Path=/", "HSID=two; HttpOnly"}));

  const std::string kHtml = "text/html; charset=utf-8";
  struct Case {
    http::verb method;
    std::string target;
    int status;
    std::string body;
    std::string contentType;
  };
  const Case cases[] = {
      {http::verb::post, "/app", 200, "<html>app POST</html>", kHtml},
      {http::verb::get, "/redirect", 302, "moved", "text/plain"},
      {http::verb::get, "/missing", 404, "not found\n", kHtml},
      {http::verb::get, "/app/", 404, "not found\n", kHtml},  // paths match exactly
      {http::verb::get, "/boom", 500, "handler threw: bad", kHtml},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = client.Fetch(c.method, c.target);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(res.body(), c.body);
    EXPECT_EQ(res[http::field::content_length], std::to_string(c.body.size()));
    EXPECT_EQ(res[http::field::content_type], c.contentType);
  }

  auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/app?hl=en");
  EXPECT_EQ(requests[0].cookieHeader, "a=1; b=2");
  EXPECT_EQ(requests[0].host, "gemini.google.com");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].cookieHeader, "");
  EXPECT_EQ(requests[3].target, "/missing");
}

TEST(HttpsServerTest, ClosesAfterAResponseTheClientAskedToBeLast) {
  auto server = startServer();
  ASSERT_TRUE(server);
  Client client(server->Port());
  ASSERT_FALSE(client.Connect());
  auto res = client.Fetch(http::verb::get, "/", "", /*keepAlive=*/false);
  EXPECT_EQ(res.result_int(), 404);
  EXPECT_FALSE(res.keep_alive());
  // The server ends the connection itself rather than leaving it idle.
  auto err = client.Read();
  EXPECT_TRUE(err);
  EXPECT_NE(err, beast::error::timeout);
}

TEST(HttpsServerTest, ServesConnectionsSideBySide) {
  auto server = startServer();
  ASSERT_TRUE(server);
  // /slow answers only once /fast has run, so the two handlers must be able
  // to run at the same time.
  std::promise<void> fastRan;
  auto fastSeen = fastRan.get_future().share();
  server->Route("/slow", [fastSeen](const Request&) {
    bool ok = fastSeen.wait_for(10s) == std::future_status::ready;
    return Response{.status = 200, .headers = {}, .body = ok ? "after fast" : "alone"};
  });
  std::atomic<bool> once = false;
  server->Route("/fast", [&](const Request&) {
    if (!once.exchange(true)) fastRan.set_value();
    return Response{.status = 200, .headers = {}, .body = "fast"};
  });

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<Client>(server->Port()));
    ASSERT_FALSE(clients.back()->Connect());
  }
  ASSERT_FALSE(clients[0]->Write(http::verb::get, "/slow"));
  while (!received(*server, "/slow")) std::this_thread::sleep_for(1ms);
  for (int i = 5; i >= 1; --i)
    EXPECT_EQ(clients[i]->Fetch(http::verb::get, "/fast").body(), "fast");
  ASSERT_FALSE(clients[0]->Read());
  EXPECT_EQ(clients[0]->Last().body(), "after fast");
  // Every connection is still good for another request.
  for (auto& c : clients) EXPECT_EQ(c->Fetch(http::verb::get, "/fast").body(), "fast");
  EXPECT_EQ(server->Requests().size(), 12u);
}

TEST(HttpsServerTest, HeldResponsesStayOpenUntilStopWithoutBlockingOthers) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string page = "<html><head><title>never done</title></head><body>" +
                           std::string(1000, 'x') + "</body></html>";
  server->Route("/hold", [](const Request&) {
    return Response{.status = 200, .headers = {}, .body = "unused", .hold = true};
  });
  server->Route("/partial", [&page](const Request&) {
    return Response{.status = 200,
                    .headers = {{"Set-Cookie", "A=1"}},
                    .body = page,
                    .hold = true,
                    .holdAfterBody = 40};
  });
  server->Route("/app", [](const Request&) { return Response{.body = "app"}; });

  Client held(server->Port()), partial(server->Port()), other(server->Port());
  ASSERT_FALSE(held.Connect());
  ASSERT_FALSE(partial.Connect());
  ASSERT_FALSE(other.Connect());

  ASSERT_FALSE(held.Write(http::verb::get, "/hold"));
  EXPECT_EQ(held.Read(300ms), beast::error::timeout);
  EXPECT_TRUE(held.NothingArrived());

  ASSERT_FALSE(partial.Write(http::verb::get, "/partial"));
  ASSERT_FALSE(other.Write(http::verb::get, "/hold"));
  // A held connection leaves the others usable.
  Client fresh(server->Port());
  ASSERT_FALSE(fresh.Connect());
  EXPECT_EQ(fresh.Fetch(http::verb::get, "/app").body(), "app");

  // The partial response's head and first bytes are out, the rest never
  // comes; Stop() then ends the held connections from the server's side.
  auto stopper = stopWhen(*server, [&] { return server->Requests().size() >= 4; });
  auto partialErr = partial.Read(15s);
  auto otherErr = other.Read(15s);
  stopper.join();

  EXPECT_TRUE(partialErr);
  EXPECT_NE(partialErr, beast::error::timeout);
  ASSERT_TRUE(partial.HeadArrived());
  auto res = partial.Last();
  EXPECT_EQ(res[http::field::content_length], std::to_string(page.size()));
  EXPECT_EQ(res[http::field::set_cookie], "A=1");
  EXPECT_EQ(res.body(), page.substr(0, 40));

  EXPECT_TRUE(otherErr);
  EXPECT_NE(otherErr, beast::error::timeout);
  EXPECT_TRUE(other.NothingArrived());

  // The recorded requests outlive the stop; a second Stop is harmless.
  EXPECT_EQ(server->Requests().size(), 4u);
  server->Stop();
}

TEST(HttpsServerTest, StopEndsIdleAndHalfOpenConnections) {
  auto server = startServer();
  ASSERT_TRUE(server);
  // One connection between requests, one that never began its handshake.
  Client idle(server->Port());
  ASSERT_FALSE(idle.Connect());
  idle.Fetch(http::verb::get, "/");
  net::io_context ioc;
  tcp::socket raw(ioc);
  raw.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), server->Port()));

  auto stopper = stopWhen(*server, [] { return true; });
  stopper.join();
  auto err = idle.Read(15s);
  EXPECT_TRUE(err);
  EXPECT_NE(err, beast::error::timeout);
  char byte;
  beast::error_code rawErr;
  raw.read_some(net::buffer(&byte, 1), rawErr);
  EXPECT_TRUE(rawErr);

  // Nothing listens any more.
  Client late(server->Port());
  EXPECT_TRUE(late.Connect());
}

TEST(HttpsServerTest, AResponseThatCannotBeBuiltDropsOnlyItsConnection) {
  auto server = startServer();
  ASSERT_TRUE(server);
  // HTTP forbids a body on 204; the server drops the connection rather than
  // sending a broken message.
  server->Route("/bad", [](const Request&) { return Response{.status = 204, .body = "x"}; });
  server->Route("/app", [](const Request&) { return Response{.body = "app"}; });
  Client broken(server->Port()), next(server->Port());
  ASSERT_FALSE(broken.Connect());
  ASSERT_FALSE(next.Connect());
  ASSERT_FALSE(broken.Write(http::verb::get, "/bad"));
  auto err = broken.Read();
  EXPECT_TRUE(err);
  EXPECT_NE(err, beast::error::timeout);
  EXPECT_EQ(next.Fetch(http::verb::get, "/app").body(), "app");
}

TEST(HttpsServerTest, ChromeFlagsMapTheGeminiHostToThePort) {
  auto server = startServer();
  ASSERT_TRUE(server);
  std::string port = std::to_string(server->Port());
  EXPECT_EQ(ChromeFlagsFor(*server), "--host-resolver-rules=\"MAP gemini.google.com 127.0.0.1:" +
                                         port + "\" --ignore-certificate-errors");
  EXPECT_EQ(
      ChromeArgsFor(*server),
      (std::vector<std::string>{"--host-resolver-rules=MAP gemini.google.com 127.0.0.1:" + port,
                                "--ignore-certificate-errors"}));
}

}  // namespace
}  // namespace testsupport
