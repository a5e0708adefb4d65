// The client's own wire to a browser: a WebSocket, and the router over it.
// These live in the cdp library, apart from the router's (cdp_router), so
// that the router alone links without Asio and Beast.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "cdp/router/connection.h"
#include "cdp/router/transport.h"

namespace cdp {

// A WebSocket to "ws://host:port/path", with its handshake done; reads and
// writes run on a thread of the transport's own. The connection and its
// handshake must be done within `timeout`, since a browser that hangs would
// otherwise leave us waiting for ever with nothing to show. On loopback they
// take milliseconds. Later messages have no time limit of the transport's own.
base::Expected<Transport> DialWebSocket(
    const std::string& wsUrl, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A router (connection.h) over DialWebSocket's transport: what the client
// uses to reach a browser.
base::Expected<std::shared_ptr<Connection>> Connect(const std::string& wsUrl);

}  // namespace cdp
