// The browser's own error reply to a call, kept on the error the call fails
// with. What the client does about a failed call is decided on these fields;
// the error's text, which each layer above extends, is only for reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace cdp {

// The members of a reply's "error" that tell failures apart, as chromedp
// compares them. Its "data" is free text (often the offending parameter) and
// appears only in the error's text.
struct ProtocolError {
  int64_t code = 0;     // 0 when the reply has no integer code
  std::string message;  // as sent, "" when the reply has none

  friend bool operator==(const ProtocolError&, const ProtocolError&) = default;
};

// JSON-RPC's "server error", the code Chromium gives nearly every call that
// the page's state made fail.
inline constexpr int64_t kServerError = -32000;

// The browser's error reply behind `err`, on any layer of its chain; none for
// an error of the client's own (a connection gone, a deadline passed) and
// for success.
inline std::optional<ProtocolError> ProtocolErrorOf(const base::Error& err) {
  if (const ProtocolError* p = err.Detail<ProtocolError>()) return *p;
  return std::nullopt;
}

// True when `err` is the browser's error reply `code` with exactly `message`.
inline bool IsProtocolError(const base::Error& err, int64_t code, std::string_view message) {
  const ProtocolError* p = err.Detail<ProtocolError>();
  return p && p->code == code && p->message == message;
}

}  // namespace cdp
