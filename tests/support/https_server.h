// A local HTTPS server that browser tests reach under the real Gemini host
// name. Chromium is pointed at it with ChromeFlagsFor(server) in CHROME_FLAGS:
// the host resolver maps gemini.google.com to our port and certificate errors
// are ignored, so https://gemini.google.com/app lands here.
//
// The server listens on 127.0.0.1 with a fresh self-signed certificate for
// gemini.google.com, speaks HTTP/1.1 with keep-alive, serves every connection
// on its own strand and runs on threads of its own until Stop().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace testsupport {

inline constexpr std::string_view kGeminiHost = "gemini.google.com";
inline constexpr std::string_view kGeminiAppUrl = "https://gemini.google.com/app";

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;        // path and query, as sent
  std::string cookieHeader;  // the Cookie header; "" when there is none
  std::string host;          // the Host header
  Headers headers{};         // every header, in the order sent, names in lower case
  std::string body{};        // as sent
};

struct Response {
  int status = 200;
  // Sent in order; a name may repeat (several Set-Cookie). Content-Length is
  // always set from the body; Content-Type defaults to HTML when the body is
  // not empty and none is given.
  Headers headers{};
  std::string body{};
  // Keep the connection open without finishing the response until the server
  // stops. Without holdAfterBody nothing at all is sent; with it, the head
  // (whose Content-Length counts the whole body) and that many leading bytes
  // of the body go out first, which makes a page whose load never completes.
  bool hold = false;
  std::optional<std::size_t> holdAfterBody{};
};

using Handler = std::function<Response(const Request&)>;

class HttpsServer {
 public:
  // Listening on 127.0.0.1 at a port the system picks, serving 404 for every
  // path until routes are added.
  static base::Expected<std::unique_ptr<HttpsServer>> Start();

  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t Port() const;

  // Answers requests whose path (the target without its query) is exactly
  // `path`. A later route for the same path replaces the earlier one. Handlers
  // run on the server's threads, possibly several at once, and must not call
  // Stop().
  void Route(std::string path, Handler handler);

  // Every request received so far, in order of arrival, unrouted ones included.
  std::vector<Request> Requests() const;

  // Closes the listener and every connection, held ones included, and joins
  // the server's threads. Safe to call more than once; the destructor calls it.
  void Stop();

  struct State;  // https_server.cpp's own

 private:
  explicit HttpsServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The CHROME_FLAGS value that sends gemini.google.com to `server`, quoted as a
// shell would need: --host-resolver-rules="MAP gemini.google.com
// 127.0.0.1:PORT" --ignore-certificate-errors
std::string ChromeFlagsFor(const HttpsServer& server);

// The same switches as separate words, for starting a browser directly.
std::vector<std::string> ChromeArgsFor(const HttpsServer& server);

}  // namespace testsupport
