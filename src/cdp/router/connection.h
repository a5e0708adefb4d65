// One connection to a browser's DevTools endpoint: the router of its
// messages, over a transport (transport.h).
//
// The transport's thread hands over every incoming message: replies are
// routed to their call by `id`, events to the handlers of their `sessionId`
// (flattened sessions; the browser's own events have none). When the
// transport closes, every pending call fails at once and later calls fail
// straight away.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/error.h"
#include "cdp/router/transport.h"

namespace cdp {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // none: wait as long as it takes

class Connection;

// A connection over a transport that is already open; it is started here.
std::shared_ptr<Connection> ConnectOver(Transport transport);

// Sends `method` with `params` on `sessionId` ("" for the browser itself) and
// waits for the reply's `result`. A protocol error (its code and message on
// the error: ProtocolErrorOf), a broken connection and a passed deadline
// (ErrorKind::Deadline) come back as errors.
base::Expected<boost::json::object> Call(Connection& conn, const std::string& sessionId,
                                         const std::string& method, boost::json::object params,
                                         Deadline deadline = std::nullopt);

// One call of a burst, with the deadline of its own answer.
struct BurstCall {
  std::string method;
  boost::json::object params;
  Deadline deadline = std::nullopt;
};

// Sends every call at once, as the browser runs a session's calls in order,
// then waits for each answer, by its own deadline; returns every outcome, in
// the order sent, however the answers came. Once the connection is gone, the
// calls not yet sent fail as a Call would.
std::vector<base::Expected<boost::json::object>> CallBurst(Connection& conn,
                                                           const std::string& sessionId,
                                                           std::vector<BurstCall> calls);

// Calls `handler(method, params)` on the reader thread for every event of
// `sessionId` until the returned subscription is dropped. Handlers must not
// block or call back into the connection.
using EventHandler =
    std::function<void(const std::string& method, const boost::json::object& params)>;
struct Subscription;
std::shared_ptr<Subscription> Subscribe(const std::shared_ptr<Connection>& conn,
                                        const std::string& sessionId, EventHandler handler);

// Calls `handler()` once when the connection ends: on the reader thread as
// it ends, or on this thread before returning when it has ended already.
// Until the returned subscription is dropped; the rules of Subscribe apply.
std::shared_ptr<Subscription> WhenClosed(const std::shared_ptr<Connection>& conn,
                                         std::function<void()> handler);

// True once the connection is gone.
bool IsClosed(Connection& conn);

// Closes the socket; pending calls fail as for a broken connection.
void Disconnect(Connection& conn);

}  // namespace cdp
