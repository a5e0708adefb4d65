/*
 * Hands the handshake, shutdown, reads and writes that the header's templates have type-erased to
 * Asio's TLS stream.
 */
#include "tls_stream.h"

namespace testsupport {

TlsStream::TlsStream(Socket socket, boost::asio::ssl::context& tls)
    : tls_(std::move(socket), tls) {}

void TlsStream::Handshake(boost::asio::ssl::stream_base::handshake_type type, DoneHandler handler) {
  tls_.async_handshake(type, std::move(handler));
}

void TlsStream::Shutdown(DoneHandler handler) {
  tls_.async_shutdown(std::move(handler));
}

void TlsStream::ReadSome(boost::asio::mutable_buffer buffer, Handler handler) {
  tls_.async_read_some(buffer, std::move(handler));
}

void TlsStream::WriteSome(boost::asio::const_buffer buffer, Handler handler) {
  // May send only part of the buffer; its bytes, perhaps in writeCopy_, must stay untouched until
  // the handler runs.
  tls_.async_write_some(buffer, std::move(handler));
}

}  // namespace testsupport
