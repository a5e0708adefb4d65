#include "cdp/router/connection.h"

#include <future>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "cdp/router/protocol_error.h"
#include "cdp/router/surrogates.h"
#include "jsontext/json_text.h"

namespace cdp {

namespace json = boost::json;

namespace {

struct Pending {
  std::string method;
  std::promise<base::Expected<json::object>> promise;
};

// Protocol messages can nest deeper than Boost's default of 32 (script values
// returned by value).
json::parse_options ParseOptions() {
  json::parse_options opt;
  opt.max_depth = jsontext::kMaxNesting;
  return opt;
}

// A call's error reply: its code and message kept as sent, for callers to
// decide on, and the text "<method>: <message>[: <data>] (<code>)" to read.
base::Error ReplyError(const std::string& method, const json::object& err) {
  ProtocolError reply;
  if (auto* m = err.if_contains("message"); m && m->is_string()) reply.message = m->as_string();
  if (auto* c = err.if_contains("code"); c && c->is_int64()) reply.code = c->as_int64();
  // The text stops at a NUL, as it always has; the kept message does not.
  std::string text = reply.message.c_str();
  if (auto* d = err.if_contains("data"); d && d->is_string() && !d->as_string().empty()) {
    text += fmt::format(": {}", d->as_string().c_str());
  }
  return base::Error::WithDetail(fmt::format("{}: {} ({})", method, text, reply.code),
                                 std::move(reply));
}

}  // namespace

struct Subscription {
  std::shared_ptr<Connection> conn;
  uint64_t id = 0;
  // Guards `handler` against being called while or after the subscription is
  // dropped on another thread.
  struct State {
    std::mutex mu;
    bool active = true;
    EventHandler handler;
  };
  std::shared_ptr<State> state;
  ~Subscription();
};

class Connection {
 public:
  explicit Connection(Transport t) : transport(std::move(t)) {}
  // The transport promises not to throw when it stops; should it still, a
  // destructor is no place to report it.
  ~Connection() {
    try {
      transport.stop();
    } catch (...) {
    }
  }

  Transport transport;

  std::mutex mu;  // guards everything below
  bool closed = false;
  std::string closeReason;
  int64_t nextId = 0;
  std::map<int64_t, std::shared_ptr<Pending>> pending;
  uint64_t nextSub = 0;
  std::multimap<std::string, std::pair<uint64_t, std::shared_ptr<Subscription::State>>> subs;
  // Told of the end; by the same ids as `subs`.
  std::map<uint64_t, std::shared_ptr<Subscription::State>> closeSubs;

  void Dispatch(std::string text) {
    const std::size_t size = text.size();
    boost::system::error_code ec;
    json::value msg = json::parse(ReplaceLoneSurrogates(std::move(text)), ec, {}, ParseOptions());
    if (ec) {
      // A reply in it would be lost, and its call would wait for ever: end
      // the connection instead, so that every call fails now. The message
      // itself stays out of the error, as it can hold cookie values.
      FailAll(fmt::format("the browser sent a message that is not JSON ({} bytes): {}", size,
                          ec.message()));
      transport.close();
      return;
    }
    if (!msg.is_object()) return;  // nothing to route it to
    json::object& obj = msg.as_object();
    if (auto* id = obj.if_contains("id"); id && id->is_int64()) {
      std::shared_ptr<Pending> p;
      {
        std::lock_guard lock(mu);
        auto it = pending.find(id->as_int64());
        if (it == pending.end()) return;  // its caller gave up waiting
        p = std::move(it->second);
        pending.erase(it);
      }
      if (auto* err = obj.if_contains("error"); err && err->is_object()) {
        p->promise.set_value(ReplyError(p->method, err->as_object()));
      } else if (auto* res = obj.if_contains("result"); res && res->is_object()) {
        p->promise.set_value(std::move(res->as_object()));
      } else {
        p->promise.set_value(json::object());
      }
      return;
    }
    auto* method = obj.if_contains("method");
    if (!method || !method->is_string()) return;
    std::string sessionId;
    if (auto* s = obj.if_contains("sessionId"); s && s->is_string()) sessionId = s->as_string();
    json::object params;
    if (auto* p = obj.if_contains("params"); p && p->is_object())
      params = std::move(p->as_object());
    std::vector<std::shared_ptr<Subscription::State>> targets;
    {
      std::lock_guard lock(mu);
      auto [b, e] = subs.equal_range(sessionId);
      for (auto it = b; it != e; ++it) targets.push_back(it->second.second);
    }
    std::string name(method->as_string());
    for (auto& t : targets) {
      std::lock_guard lock(t->mu);
      if (t->active) t->handler(name, params);
    }
  }

  void FailAll(const std::string& reason) {
    std::map<int64_t, std::shared_ptr<Pending>> failed;
    std::map<uint64_t, std::shared_ptr<Subscription::State>> told;
    {
      std::lock_guard lock(mu);
      if (!closed) {
        closed = true;
        closeReason = reason;
        told.swap(closeSubs);
      }
      failed.swap(pending);
    }
    for (auto& [id, p] : failed) {
      p->promise.set_value(base::Error::New(
          fmt::format("{}: connection to the browser closed: {}", p->method, closeReason),
          base::ErrorKind::Closed));
    }
    for (auto& [id, t] : told) Tell(*t);
  }

  // Calls a close handler, unless its subscription is being dropped.
  static void Tell(Subscription::State& s) {
    std::lock_guard lock(s.mu);
    if (s.active) s.handler("", {});
  }
};

Subscription::~Subscription() {
  // Locking can fail only on a broken system; the handler is then left
  // registered rather than the process ended from a destructor.
  try {
    {
      std::lock_guard lock(state->mu);
      state->active = false;
    }
    std::lock_guard lock(conn->mu);
    for (auto it = conn->subs.begin(); it != conn->subs.end(); ++it) {
      if (it->second.first == id) {
        conn->subs.erase(it);
        break;
      }
    }
    conn->closeSubs.erase(id);
  } catch (...) {
  }
}

std::shared_ptr<Connection> ConnectOver(Transport transport) {
  auto conn = std::make_shared<Connection>(std::move(transport));
  Connection* c = conn.get();
  c->transport.start({
      [c](std::string message) { c->Dispatch(std::move(message)); },
      [c](const std::string& reason) { c->FailAll(reason); },
  });
  return conn;
}

namespace {

// A call that has been sent and whose answer is not yet taken.
struct Sent {
  std::string method;
  int64_t id = 0;
  std::future<base::Expected<json::object>> result;
};

base::Expected<Sent> Start(Connection& conn, const std::string& sessionId,
                           const std::string& method, json::object params) {
  auto p = std::make_shared<Pending>();
  p->method = method;
  Sent sent{method, 0, p->promise.get_future()};
  {
    std::lock_guard lock(conn.mu);
    if (conn.closed) {
      return base::Error::New(
          fmt::format("{}: connection to the browser closed: {}", method, conn.closeReason),
          base::ErrorKind::Closed);
    }
    sent.id = ++conn.nextId;
    conn.pending[sent.id] = p;
  }
  json::object msg;
  msg["id"] = sent.id;
  msg["method"] = method;
  msg["params"] = std::move(params);
  if (!sessionId.empty()) msg["sessionId"] = sessionId;
  conn.transport.send(json::serialize(msg));
  return sent;
}

base::Expected<json::object> Await(Connection& conn, Sent& sent, Deadline deadline) {
  if (deadline && sent.result.wait_until(*deadline) != std::future_status::ready) {
    std::lock_guard lock(conn.mu);
    if (conn.pending.erase(sent.id) == 1) {
      return base::Error::New(fmt::format("{}: deadline exceeded", sent.method),
                              base::ErrorKind::Deadline);
    }
    // The answer arrived just as the deadline passed: take it.
  }
  return sent.result.get();
}

}  // namespace

base::Expected<json::object> Call(Connection& conn, const std::string& sessionId,
                                  const std::string& method, json::object params,
                                  Deadline deadline) {
  auto sent = Start(conn, sessionId, method, std::move(params));
  if (!sent) return sent.error();
  return Await(conn, *sent, deadline);
}

std::vector<base::Expected<json::object>> CallBurst(Connection& conn, const std::string& sessionId,
                                                    std::vector<BurstCall> calls) {
  std::vector<base::Expected<Sent>> sent;
  sent.reserve(calls.size());
  for (BurstCall& c : calls) sent.push_back(Start(conn, sessionId, c.method, std::move(c.params)));
  std::vector<base::Expected<json::object>> outcomes;
  outcomes.reserve(calls.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (!sent[i]) {
      outcomes.push_back(sent[i].error());
    } else {
      outcomes.push_back(Await(conn, *sent[i], calls[i].deadline));
    }
  }
  return outcomes;
}

std::shared_ptr<Subscription> Subscribe(const std::shared_ptr<Connection>& connPtr,
                                        const std::string& sessionId, EventHandler handler) {
  Connection& conn = *connPtr;
  auto sub = std::make_shared<Subscription>();
  sub->conn = connPtr;
  sub->state = std::make_shared<Subscription::State>();
  sub->state->handler = std::move(handler);
  std::lock_guard lock(conn.mu);
  sub->id = ++conn.nextSub;
  conn.subs.emplace(sessionId, std::make_pair(sub->id, sub->state));
  return sub;
}

std::shared_ptr<Subscription> WhenClosed(const std::shared_ptr<Connection>& connPtr,
                                         std::function<void()> handler) {
  Connection& conn = *connPtr;
  auto sub = std::make_shared<Subscription>();
  sub->conn = connPtr;
  sub->state = std::make_shared<Subscription::State>();
  sub->state->handler = [h = std::move(handler)](const std::string&, const json::object&) { h(); };
  bool closedAlready = false;
  {
    std::lock_guard lock(conn.mu);
    sub->id = ++conn.nextSub;
    closedAlready = conn.closed;
    if (!closedAlready) conn.closeSubs.emplace(sub->id, sub->state);
  }
  if (closedAlready) Connection::Tell(*sub->state);
  return sub;
}

bool IsClosed(Connection& conn) {
  std::lock_guard lock(conn.mu);
  return conn.closed;
}

void Disconnect(Connection& conn) {
  conn.transport.close();
}

}  // namespace cdp
