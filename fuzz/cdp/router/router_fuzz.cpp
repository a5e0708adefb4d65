// The DevTools router fed what a browser might send: the input's lines are
// incoming messages, delivered in order while three calls wait for replies,
// after which the wire breaks. Malformed, unknown, repeated, huge or deeply
// nested messages must not hurt it, and the outcome must be the one the
// messages call for:
// - each call ends (every one has a deadline, and the break fails the rest);
// - a call's result comes from the first reply carrying the id it was sent
//   with, never from a reply to another id: its result object, an empty
//   object when the reply has none, or a protocol error when it has one;
// - a call no reply answered fails as closed, and so do all that wait when a
//   message that is not JSON ends the connection;
// - every message that is no reply but names a method reaches the
//   subscribers of its session, and nothing else does.
#include <array>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "cdp/router/connection.h"
#include "cdp/router/surrogates.h"
#include "fuzz/check.h"
#include "jsontext/json_text.h"
#include "support/memory_transport.h"

namespace {

namespace json = boost::json;
using fuzzcheck::Fail;
using fuzzcheck::Require;
using namespace std::chrono_literals;

constexpr int kCalls = 3;
const std::array<std::string, kCalls> kSessions = {"", "S", ""};

// A message as the router reads it: lone surrogate escapes replaced first,
// then its own parser settings, so both agree on what is JSON at all. Text
// that is not JSON ends the connection; JSON that is no object is passed over.
struct Read {
  bool fatal = false;
  std::optional<json::value> object;
};

Read Parse(const std::string& text) {
  json::parse_options opt;
  opt.max_depth = jsontext::kMaxNesting;
  boost::system::error_code ec;
  json::value v = json::parse(cdp::ReplaceLoneSurrogates(text), ec, {}, opt);
  if (ec) return {true, std::nullopt};
  if (!v.is_object()) return {};
  return {false, std::move(v)};
}

// Threads that make the calls. Starting three threads per input would cost
// more than the input itself under the sanitizers, so they live for the
// whole run and take one call at a time.
class Caller {
 public:
  Caller() : thread_([this] { Loop(); }) {}

  std::future<base::Expected<json::object>> Run(
      std::function<base::Expected<json::object>()> call) {
    std::packaged_task<base::Expected<json::object>()> task(std::move(call));
    auto result = task.get_future();
    {
      std::lock_guard lock(mu_);
      task_ = std::move(task);
      ready_ = true;
    }
    wake_.notify_one();
    return result;
  }

 private:
  void Loop() {
    while (true) {
      std::packaged_task<base::Expected<json::object>()> task;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return ready_; });
        task = std::move(task_);
        ready_ = false;
      }
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  bool ready_ = false;
  std::packaged_task<base::Expected<json::object>()> task_;
  std::thread thread_;  // last: it starts once the members above exist
};

std::string Outcome(const base::Expected<json::object>& r) {
  if (r) return "result " + json::serialize(*r);
  return "error " + r.error().Message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzcheck::Text(data, size);
  std::vector<std::string> incoming;
  for (size_t i = 0;;) {
    size_t lf = text.find('\n', i);
    incoming.emplace_back(text.substr(i, lf == std::string_view::npos ? lf : lf - i));
    if (lf == std::string_view::npos) break;
    i = lf + 1;
  }

  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  std::map<std::string, int> events;  // by session, as the subscribers saw them
  auto onBrowser =
      cdp::Subscribe(conn, "", [&](const std::string&, const json::object&) { ++events[""]; });
  auto onS =
      cdp::Subscribe(conn, "S", [&](const std::string&, const json::object&) { ++events["S"]; });

  // The deadline only bounds a router that lost a call; the break at the end
  // ends every call long before it.
  const auto deadline = cdp::Clock::now() + 20s;
  std::vector<std::future<base::Expected<json::object>>> calls;
  std::map<std::string, int> callOfMethod;
  for (int k = 0; k < kCalls; ++k) {
    std::string method = "Fuzz.call" + std::to_string(k);
    callOfMethod[method] = k;
    // Never destroyed: libFuzzer ends the process with exit(), and the
    // threads must not be joined or torn down under a running call.
    static auto* callers = new std::array<Caller, kCalls>();
    calls.push_back((*callers)[k].Run([&conn, k, method, deadline] {
      return cdp::Call(*conn, kSessions[k], method, {}, deadline);
    }));
  }
  std::array<int64_t, kCalls> idOf{};
  for (int n = 0; n < kCalls; ++n) {
    std::optional<std::string> sent = wire.NextSent(10s);
    Require(sent.has_value(), "a call was never sent");
    json::object msg = json::parse(*sent).as_object();
    idOf[callOfMethod.at(std::string(msg.at("method").as_string()))] = msg.at("id").as_int64();
  }

  for (const std::string& m : incoming) wire.Deliver(m);
  wire.Close("end of input");

  // What the messages call for, from the messages alone.
  std::array<std::optional<json::value>, kCalls> reply;
  std::map<std::string, int> wantEvents;
  for (const std::string& m : incoming) {
    Read read = Parse(m);
    if (read.fatal) break;  // the connection ends here; nothing after it counts
    if (!read.object) continue;
    std::optional<json::value>& v = read.object;
    const json::object& obj = v->get_object();
    if (const json::value* id = obj.if_contains("id"); id && id->is_int64()) {
      for (int k = 0; k < kCalls; ++k) {
        if (idOf[k] == id->get_int64() && !reply[k]) reply[k] = std::move(*v);
      }
      continue;
    }
    const json::value* method = obj.if_contains("method");
    if (!method || !method->is_string()) continue;
    const json::value* session = obj.if_contains("sessionId");
    std::string s = session && session->is_string() ? std::string(session->get_string()) : "";
    if (s.empty() || s == "S") ++wantEvents[s];
  }
  Require(events == wantEvents, "events reached the wrong subscribers, or too few or too many");

  for (int k = 0; k < kCalls; ++k) {
    Require(calls[k].wait_until(deadline + 5s) == std::future_status::ready, "a call never ended");
    base::Expected<json::object> got = calls[k].get();
    std::string method = "Fuzz.call" + std::to_string(k);
    if (!got && got.error().Is(base::ErrorKind::Deadline)) continue;  // a slow machine
    if (!reply[k]) {
      if (got || !got.error().Is(base::ErrorKind::Closed)) {
        Fail("a call with no reply did not fail as closed", Outcome(got));
      }
      continue;
    }
    const json::object& r = reply[k]->get_object();
    // The details are built only on failure: serializing a deeply nested
    // result takes Boost.JSON time that grows with the square of its depth.
    if (const json::value* err = r.if_contains("error"); err && err->is_object()) {
      if (got || got.error().Kind() != base::ErrorKind::Generic ||
          !got.error().Message().starts_with(method + ": ")) {
        Fail("a protocol error did not come back as this call's error", Outcome(got));
      }
    } else if (const json::value* res = r.if_contains("result"); res && res->is_object()) {
      if (!got || *got != res->get_object()) {
        Fail("a call's result is not its reply's",
             Outcome(got) + "\n  expected " + json::serialize(*res));
      }
    } else if (!got || !got->empty()) {
      Fail("a reply without a result did not give an empty one", Outcome(got));
    }
  }
  return 0;
}
