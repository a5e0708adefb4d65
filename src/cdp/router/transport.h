// The wire under a DevTools connection: text messages each way, and word of
// its end. The router (connection.h) knows nothing of sockets; the transport
// knows nothing of the protocol.
#pragma once

#include <functional>
#include <string>

namespace cdp {

// What a transport tells its router. The transport calls these one at a time,
// on a thread of its own: `onMessage` for each incoming text message, then
// `onClosed` exactly once, last, with the reason the connection ended. The
// protocol is text only: a binary message ends the connection, and the reason
// says so. Handlers may call `send` and `close`.
struct TransportHandlers {
  std::function<void(std::string message)> onMessage;
  std::function<void(const std::string& reason)> onClosed;
};

// One connection's wire, as a set of functions over the implementation's own
// state. Every function may be called from any thread.
struct Transport {
  // Begins delivery to `handlers`. Called once, before anything is sent.
  std::function<void(TransportHandlers handlers)> start;
  // Queues one message; never waits for the peer. Dropped once closed.
  std::function<void(std::string message)> send;
  // Ends the connection; `onClosed` follows. Safe to call more than once.
  std::function<void()> close;
  // Closes and waits until no handler runs any more, nor ever will. Called
  // from a handler (the router's owner dropped it there), it cannot wait, and
  // only makes sure that no handler is called again. Never throws: it is
  // called from destructors.
  std::function<void()> stop;
};

}  // namespace cdp
