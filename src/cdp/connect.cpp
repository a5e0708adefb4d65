// The router over the WebSocket transport. It lives apart from connection.cpp
// so that the router library (cdp_router) links without Asio and Beast.
#include "cdp/connect.h"

namespace cdp {

base::Expected<std::shared_ptr<Connection>> Connect(const std::string& wsUrl) {
  auto transport = DialWebSocket(wsUrl);
  if (!transport) return transport.error();
  return ConnectOver(std::move(*transport));
}

}  // namespace cdp
