// The WebSocket transport against peers on loopback that misbehave as a
// broken browser would: one that never completes the handshake, one that
// answers slowly, one that sends what the client cannot read.
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include "cdp/connect.h"
#include "cdp/router/connection.h"
#include "cdp/router/transport.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The browser's side of a WebSocket; like the client, it offers no
// permessage-deflate, and leaving its code out halves what this unit builds
// of Beast.
using PeerSocket = websocket::stream<tcp::socket&, /*deflateSupported=*/false>;

// A listener on 127.0.0.1 whose one connection is served by `serve` on a
// thread of its own.
class Peer {
 public:
  explicit Peer(std::function<void(tcp::socket&)> serve)
      : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, serve = std::move(serve)] {
      beast::error_code ec;
      tcp::socket socket(ioc_);
      acceptor_.accept(socket, ec);
      if (!ec) serve(socket);
    });
  }
  ~Peer() {
    beast::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }

  std::string Url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) +
           "/devtools/browser/x";
  }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// Takes the connection, then waits until the client goes away without ever
// sending a byte back.
void NeverAnswer(tcp::socket& socket) {
  char buf[512];
  beast::error_code ec;
  while (!ec) socket.read_some(asio::buffer(buf), ec);
}

TEST(WebSocketTransport, AHandshakeThatNeverCompletesTimesOut) {
  Peer peer(NeverAnswer);
  auto t = cdp::DialWebSocket(peer.Url(), 200ms);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "connect to " + peer.Url() +
                                     ": the browser did not complete the WebSocket handshake "
                                     "within 0.2 s");
}

// The handshake's bound is gone once it is done: a reply that takes longer
// than the bound still arrives.
TEST(WebSocketTransport, CallsAfterTheHandshakeHaveNoBoundOfTheTransport) {
  Peer peer([](tcp::socket& socket) {
    PeerSocket ws(socket);
    beast::error_code ec;
    ws.accept(ec);
    beast::flat_buffer buf;
    ws.read(buf, ec);
    if (ec) return;
    auto id = boost::json::parse(beast::buffers_to_string(buf.data())).as_object().at("id");
    std::this_thread::sleep_for(400ms);
    ws.write(asio::buffer(R"({"id":)" + boost::json::serialize(id) + R"(,"result":{"v":1}})"), ec);
    ws.read(buf, ec);  // until the client closes
  });
  auto t = cdp::DialWebSocket(peer.Url(), 200ms);
  ASSERT_TRUE(t) << t.error().Message();
  auto conn = cdp::ConnectOver(std::move(*t));
  auto r = cdp::Call(*conn, "", "Slow", {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(boost::json::serialize(*r), R"({"v":1})");
}

struct FaultCase {
  const char* name;
  bool binary;
  std::string reply;
  std::string error;  // of the call waiting for the reply
};

void PrintTo(const FaultCase& tc, std::ostream* os) {
  *os << tc.name;
}

class WebSocketFaultTest : public ::testing::TestWithParam<FaultCase> {};

// What the client cannot read fails the waiting call at once, and the
// connection is closed on the browser's side too.
TEST_P(WebSocketFaultTest, EndsTheConnection) {
  const FaultCase& tc = GetParam();
  bool peerSawTheEnd = false;
  {
    Peer peer([&](tcp::socket& socket) {
      PeerSocket ws(socket);
      beast::error_code ec;
      ws.accept(ec);
      beast::flat_buffer buf;
      ws.read(buf, ec);
      if (ec) return;
      ws.binary(tc.binary);
      ws.write(asio::buffer(tc.reply), ec);
      buf.consume(buf.size());
      ws.read(buf, ec);
      peerSawTheEnd = static_cast<bool>(ec);
    });
    auto t = cdp::DialWebSocket(peer.Url());
    ASSERT_TRUE(t) << t.error().Message();
    auto conn = cdp::ConnectOver(std::move(*t));
    auto r = cdp::Call(*conn, "", "Runtime.evaluate", {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(base::ErrorKind::Closed));
    EXPECT_EQ(r.error().Message(), tc.error);
    // The peer is left waiting for a next message until the socket ends.
  }
  EXPECT_TRUE(peerSawTheEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WebSocketFaultTest,
    ::testing::Values(
        FaultCase{"ABinaryMessage", true, R"({"id":1,"result":{}})",
                  "Runtime.evaluate: connection to the browser closed: the browser sent a binary "
                  "message (20 bytes), where the protocol has only text"},
        FaultCase{"TextThatIsNotJSON", false, R"({"id":1,"result":{"value":"secret")",
                  "Runtime.evaluate: connection to the browser closed: the browser sent a message "
                  "that is not JSON (34 bytes): incomplete JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
