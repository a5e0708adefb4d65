// The test server's and its test client's TLS stream: Asio's TLS stream over
// a TCP socket, behind reads and writes of one buffer each with a type-erased
// completion handler.
//
// Asio's TLS stream reads into and writes from the first non-empty buffer of
// a sequence and nothing more, and its operation (ssl::detail::io_op) is
// instantiated again for every distinct buffer sequence and handler that
// Beast's HTTP code hands it: in the server's unit that was more than a third
// of its code. Here it is instantiated once per direction and handshake, in
// tls_stream.cpp. Writes coalesce a sequence into one buffer first, as
// Beast's ssl_stream did, so what reaches the wire is the same.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <utility>
#include <vector>

namespace testsupport {

class TlsStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Socket = boost::asio::ip::tcp::socket;
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  TlsStream(Socket socket, boost::asio::ssl::context& tls);

  executor_type get_executor() { return tls_.get_executor(); }
  // For the host name that the client sends.
  boost::asio::ssl::stream<Socket>& Tls() { return tls_; }
  Socket& Tcp() { return tls_.next_layer(); }

  template <typename Token>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler, boost::asio::ssl::stream_base::handshake_type t) {
          Handshake(t, DoneHandler(std::move(handler)));
        },
        token, type);
  }

  // The closing handshake.
  template <typename Token>
  auto async_shutdown(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) { Shutdown(DoneHandler(std::move(handler))); }, token);
  }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer buffer) {
          ReadSome(buffer, Handler(std::move(handler)));
        },
        token, First<boost::asio::mutable_buffer>(buffers));
  }

  // A sequence of several buffers (an HTTP header and its body) goes out as
  // one TLS record, copied into one buffer as Beast's ssl_stream does: written
  // one buffer at a time, the second small record would wait on the peer's
  // delayed acknowledgement of the first (Nagle), some 40 ms a response.
  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::const_buffer buffer) {
          WriteSome(buffer, Handler(std::move(handler)));
        },
        token, Coalesced(buffers));
  }

 private:
  // The buffer of a sequence that Asio's TLS stream would read into or write
  // from: the first that is not empty, else an empty one.
  template <typename Buffer, typename Buffers>
  static Buffer First(const Buffers& buffers) {
    auto end = boost::asio::buffer_sequence_end(buffers);
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end; ++it) {
      Buffer buffer(*it);
      if (buffer.size() != 0) return buffer;
    }
    return Buffer();
  }

  // Up to this many bytes of a sequence are copied into one buffer; beyond
  // it the first buffer goes alone, as a record is at most 16 kB anyway.
  static constexpr std::size_t kCoalesceLimit = 64 * 1024;

  template <typename ConstBuffers>
  boost::asio::const_buffer Coalesced(const ConstBuffers& buffers) {
    const std::size_t total = boost::asio::buffer_size(buffers);
    const auto first = First<boost::asio::const_buffer>(buffers);
    if (first.size() == total || total > kCoalesceLimit) return first;
    writeCopy_.resize(total);
    boost::asio::buffer_copy(boost::asio::buffer(writeCopy_), buffers);
    return boost::asio::buffer(writeCopy_);
  }

  void Handshake(boost::asio::ssl::stream_base::handshake_type type, DoneHandler handler);
  void Shutdown(DoneHandler handler);
  void ReadSome(boost::asio::mutable_buffer buffer, Handler handler);
  void WriteSome(boost::asio::const_buffer buffer, Handler handler);

  boost::asio::ssl::stream<Socket> tls_;
  std::vector<char> writeCopy_;  // one write is in flight at a time
};

}  // namespace testsupport
