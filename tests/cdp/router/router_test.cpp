// The client's message router over a transport in memory: the browser's side
// is a script of messages, so every order and fault can be played at will and
// in milliseconds. What only a real browser shows is in client_test.cpp.
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "cdp/router/connection.h"
#include "cdp/router/protocol_error.h"
#include "support/memory_transport.h"

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// What a call came back with: "ok <result>" or "error <message>".
std::string Outcome(const base::Expected<json::object>& r) {
  if (r) return "ok " + json::serialize(*r);
  return std::string(r.error().Is(base::ErrorKind::Closed) ? "closed " : "error ") +
         r.error().Message();
}

struct Script {
  const char* name;
  int calls;                             // calls M1..Mn, each sent before the next is made
  std::vector<std::string> peer;         // what the browser sends then, in order; "close" breaks it
  std::vector<std::string> outcomes;     // of M1..Mn
  std::vector<std::string> events = {};  // "method params" seen by a subscriber to session "S"
  bool wireClosed = false;               // the transport is closed at the end
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Script& sc, std::ostream* os) {
  *os << sc.name;
}

// A reply whose result nests `depth` arrays deep.
std::string NestedReply(int id, int depth) {
  return R"({"id":)" + std::to_string(id) + R"(,"result":{"v":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}}";
}

class RouterScriptTest : public ::testing::TestWithParam<Script> {};

TEST_P(RouterScriptTest, RoutesTheScript) {
  const Script& sc = GetParam();
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  std::vector<std::string> events;
  auto sub = cdp::Subscribe(conn, "S", [&](const std::string& method, const json::object& p) {
    events.push_back(method + " " + json::serialize(p));
  });

  std::vector<std::future<base::Expected<json::object>>> calls;
  for (int i = 1; i <= sc.calls; ++i) {
    std::string method = "M" + std::to_string(i);
    calls.push_back(std::async(std::launch::async, [&conn, method] {
      return cdp::Call(*conn, "S", method, {{"n", 1}});
    }));
    auto sent = wire.NextSent();
    ASSERT_TRUE(sent) << "call " << i << " was not sent";
    EXPECT_EQ(json::parse(*sent), json::parse(R"({"id":)" + std::to_string(i) + R"(,"method":")" +
                                              method + R"(","params":{"n":1},"sessionId":"S"})"));
  }
  for (const std::string& m : sc.peer) {
    if (m == "close") {
      wire.Close("End of file");
    } else {
      wire.Deliver(m);
    }
  }
  std::vector<std::string> outcomes;
  for (auto& c : calls) {
    if (c.wait_for(5s) != std::future_status::ready) {
      outcomes.push_back("still waiting");
      wire.Close("test over");
    }
    outcomes.push_back(Outcome(c.get()));
  }
  EXPECT_EQ(outcomes, sc.outcomes);
  EXPECT_EQ(events, sc.events);
  EXPECT_EQ(wire.Closed(), sc.wireClosed);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, RouterScriptTest,
    ::testing::Values(
        Script{"RepliesOutOfOrder",
               3,
               {R"({"id":3,"result":{"v":3}})", R"({"id":1,"result":{"v":1}})",
                R"({"id":2,"result":{"v":2}})"},
               {R"(ok {"v":1})", R"(ok {"v":2})", R"(ok {"v":3})"}},
        Script{
            "EventsBetweenReplies",
            2,
            {R"({"method":"Page.loadEventFired","params":{"t":1},"sessionId":"S"})",
             R"({"id":2,"result":{}})",
             R"({"method":"Page.loadEventFired","params":{"t":2},"sessionId":"other"})",
             R"({"method":"Target.targetCreated","params":{}})",
             R"({"method":"Page.frameNavigated","sessionId":"S"})", R"({"id":1,"result":{"v":1}})"},
            {R"(ok {"v":1})", "ok {}"},
            {R"(Page.loadEventFired {"t":1})", "Page.frameNavigated {}"}},
        Script{"UnknownIdsAndMessagesThatAreNoObjectsArePassedOver",
               1,
               {R"({"id":99,"result":{"v":99}})", R"({"id":"1","result":{"v":"text id"}})", "[1,2]",
                R"("text")", "17", R"({"id":1.5,"result":{}})", R"({"id":1,"result":{"v":1}})"},
               {R"(ok {"v":1})"}},
        Script{"AReplyWithoutAResultObjectIsAnEmptyResult",
               2,
               {R"({"id":1})", R"({"id":2,"result":[1]})"},
               {"ok {}", "ok {}"}},
        Script{
            "AProtocolErrorNamesTheMethod",
            2,
            {R"({"id":1,"error":{"code":-32000,"message":"No target with given id","data":"x"}})",
             R"({"id":2,"error":{"code":-32601,"message":"'M2' wasn't found"}})"},
            {"error M1: No target with given id: x (-32000)",
             "error M2: 'M2' wasn't found (-32601)"}},
        Script{"TheTransportClosingFailsEveryCallInFlight",
               3,
               {R"({"id":2,"result":{"v":2}})", "close", R"({"id":1,"result":{"v":1}})"},
               {"closed M1: connection to the browser closed: End of file", R"(ok {"v":2})",
                "closed M3: connection to the browser closed: End of file"},
               {},
               true},
        // Chromium escapes a lone UTF-16 surrogate as it is; it reads as U+FFFD,
        // while an escaped backslash before "u" stays text.
        Script{"LoneSurrogatesReadAsReplacementCharacters",
               2,
               {R"({"method":"E","params":{"v":"a\udc00b"},"sessionId":"S"})",
                R"({"id":2,"result":{"v":"x\ud800y","w":"\\ud800"}})",
                R"({"id":1,"result":{"\ud83d\ude00\ud83d":1}})"},
               {"ok {\"\xF0\x9F\x98\x80\xEF\xBF\xBD\":1}",
                "ok {\"v\":\"x\xEF\xBF\xBDy\",\"w\":\"\\\\ud800\"}"},
               {"E {\"v\":\"a\xEF\xBF\xBD"
                "b\"}"}},
        // What cannot be read at all may have been any call's reply: every
        // call fails at once, with the fault and the size but none of the
        // text, and the transport is closed.
        Script{"MalformedJSONEndsTheConnection",
               3,
               {R"({"id":2,"result":{"v":2}})", R"({"id":1,"result":{"cookie":"secret",}})",
                R"({"id":3,"result":{"v":3}})"},
               {"closed M1: connection to the browser closed: the browser sent a message that is "
                "not JSON (38 bytes): syntax error",
                R"(ok {"v":2})",
                "closed M3: connection to the browser closed: the browser sent a message that is "
                "not JSON (38 bytes): syntax error"},
               {},
               true},
        Script{"ACutMessageEndsTheConnection",
               1,
               {R"({"id":1,"result":{"v":"se)"},
               {"closed M1: connection to the browser closed: the browser sent a message that is "
                "not JSON (25 bytes): incomplete JSON"},
               {},
               true},
        Script{"BytesThatAreNotUTF8EndTheConnection",
               1,
               {"{\"id\":1,\"result\":{\"v\":\"\xED\xA0\x80\"}}"},
               {"closed M1: connection to the browser closed: the browser sent a message that is "
                "not JSON (29 bytes): syntax error"},
               {},
               true},
        Script{"NestingAsDeepAsTheLimitIsRead",
               1,
               {NestedReply(1, 9990)},
               {"ok {\"v\":" + std::string(9990, '[') + std::string(9990, ']') + "}"}},
        Script{"NestingBeyondTheLimitEndsTheConnection",
               1,
               {NestedReply(1, 10001)},
               {"closed M1: connection to the browser closed: the browser sent a message that is "
                "not JSON (20026 bytes): too deep"},
               {},
               true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Router, CallsAfterTheCloseFailAtOnce) {
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  wire.Close("End of file");
  EXPECT_TRUE(cdp::IsClosed(*conn));
  EXPECT_EQ(Outcome(cdp::Call(*conn, "", "Browser.getVersion", {})),
            "closed Browser.getVersion: connection to the browser closed: End of file");
  EXPECT_FALSE(wire.NextSent(50ms)) << "nothing is sent on a closed connection";
}

// After a message that cannot be read, the connection stays closed with
// the reason, and nothing more is sent or routed.
TEST(Router, CallsAfterAnUnreadableMessageFailAtOnce) {
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  int heard = 0;
  auto sub = cdp::Subscribe(conn, "", [&](const std::string&, const json::object&) { ++heard; });
  wire.Deliver("{]");
  EXPECT_TRUE(cdp::IsClosed(*conn));
  EXPECT_EQ(Outcome(cdp::Call(*conn, "", "Next", {})),
            "closed Next: connection to the browser closed: the browser sent a message that is "
            "not JSON (2 bytes): syntax error");
  EXPECT_FALSE(wire.NextSent(50ms)) << "nothing is sent on a closed connection";
  wire.Deliver(R"({"method":"E","params":{}})");
  EXPECT_EQ(heard, 0);
}

// A reply that comes after its call gave up is dropped, and the connection
// goes on serving the calls after it.
TEST(Router, AReplyJustAfterItsDeadlineIsDropped) {
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  auto late = cdp::Call(*conn, "", "Slow", {}, cdp::Clock::now() + 30ms);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(base::ErrorKind::Deadline));
  EXPECT_EQ(late.error().Message(), "Slow: deadline exceeded");
  ASSERT_TRUE(wire.NextSent());
  wire.Deliver(R"({"id":1,"result":{"late":true}})");

  auto next = std::async(std::launch::async, [&] { return cdp::Call(*conn, "", "Next", {}); });
  auto sent = wire.NextSent();
  ASSERT_TRUE(sent);
  EXPECT_EQ(json::parse(*sent).as_object().at("id"), 2);
  wire.Deliver(R"({"id":2,"result":{"v":2}})");
  EXPECT_EQ(Outcome(next.get()), R"(ok {"v":2})");
}

// A burst has every call on the wire before it waits for any answer, and
// gives the outcomes in the order of the calls, whatever the answers' order.
TEST(Router, ABurstSendsAllThenGivesTheOutcomesInOrder) {
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  auto done = std::async(std::launch::async, [&] {
    return cdp::CallBurst(*conn, "S", {{"A", {}}, {"B", {}}, {"C", {}}});
  });
  std::vector<std::string> methods;
  for (int i = 0; i < 3; ++i) {
    auto sent = wire.NextSent();
    ASSERT_TRUE(sent) << "call " << i << " was not sent before any answer";
    methods.push_back(std::string(json::parse(*sent).as_object().at("method").as_string()));
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"A", "B", "C"}));
  wire.Deliver(R"({"id":3,"error":{"code":1,"message":"third"}})");
  wire.Deliver(R"({"id":2,"error":{"code":1,"message":"second"}})");
  wire.Deliver(R"({"id":1,"result":{}})");
  std::vector<std::string> outcomes;
  for (auto& r : done.get()) outcomes.push_back(Outcome(r));
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{"ok {}", "error B: second (1)", "error C: third (1)"}));
}

// In a burst each call waits for its answer by its own deadline: one that
// never comes fails that call alone, and the answers after it still count.
TEST(Router, ABurstsCallsKeepTheirOwnDeadlines) {
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  auto done = std::async(std::launch::async, [&] {
    return cdp::CallBurst(*conn, "S",
                          {{"A", {}}, {"B", {}, cdp::Clock::now() + 50ms}, {"C", {{"n", 1}}}});
  });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(wire.NextSent()) << "call " << i << " was not sent";
  wire.Deliver(R"({"id":3,"result":{"v":3}})");
  wire.Deliver(R"({"id":1,"result":{"v":1}})");
  std::vector<std::string> outcomes;
  for (auto& r : done.get()) outcomes.push_back(Outcome(r));
  EXPECT_EQ(outcomes, (std::vector<std::string>{R"(ok {"v":1})", "error B: deadline exceeded",
                                                R"(ok {"v":3})"}));
  wire.Deliver(R"({"id":2,"result":{}})");  // too late: dropped
}

// An error reply keeps its code and message as sent, found through any layer
// wrapped around it, while its text reads as it always has; errors of the
// client's own carry none.
TEST(Router, AProtocolErrorKeepsItsCodeAndMessage) {
  struct Case {
    std::string error;  // the reply's "error"
    std::string text;
    cdp::ProtocolError kept;
  };
  const Case cases[] = {
      {R"({"code":-32000,"message":"Cannot find context with specified id"})",
       "M: Cannot find context with specified id (-32000)",
       {-32000, "Cannot find context with specified id"}},
      {R"({"code":-32602,"message":"Invalid parameters","data":"Failed to deserialize params.url"})",
       "M: Invalid parameters: Failed to deserialize params.url (-32602)",
       {-32602, "Invalid parameters"}},
      // Words that only the data holds are not the message.
      {R"({"code":-32000,"message":"x","data":"Cannot find context with specified id"})",
       "M: x: Cannot find context with specified id (-32000)",
       {-32000, "x"}},
      {R"({"message":"no code"})", "M: no code (0)", {0, "no code"}},
      {R"({"code":"-32000","message":7,"data":{"d":1}})", "M:  (0)", {0, ""}},
      {R"({"code":1.5,"message":"real code"})", "M: real code (0)", {0, "real code"}},
      // The text has always stopped at a NUL; the message is kept whole.
      {R"({"code":1,"message":"a\u0000b"})", "M: a (1)", {1, std::string("a\0b", 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    cdptest::MemoryWire wire;
    auto conn = cdp::ConnectOver(wire.Transport());
    auto call = std::async(std::launch::async, [&] { return cdp::Call(*conn, "", "M", {}); });
    ASSERT_TRUE(wire.NextSent());
    wire.Deliver(R"({"id":1,"error":)" + c.error + "}");
    base::Error err = call.get().error();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.text);
    EXPECT_EQ(err.Kind(), base::ErrorKind::Generic);
    EXPECT_EQ(cdp::ProtocolErrorOf(err), c.kept);
    base::Error wrapped =
        base::Error::Wrap("failed to y: ", base::Error::Wrap("failed to x: ", err));
    EXPECT_EQ(wrapped.Message(), "failed to y: failed to x: " + c.text);
    EXPECT_EQ(cdp::ProtocolErrorOf(wrapped), c.kept);
    EXPECT_TRUE(cdp::IsProtocolError(wrapped, c.kept.code, c.kept.message));
    EXPECT_FALSE(cdp::IsProtocolError(wrapped, c.kept.code + 1, c.kept.message));
    EXPECT_FALSE(cdp::IsProtocolError(wrapped, c.kept.code, c.kept.message + "."));
  }

  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  auto late = cdp::Call(*conn, "", "Slow", {}, cdp::Clock::now() + 10ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(cdp::ProtocolErrorOf(late.error()), std::nullopt);
  wire.Close("End of file");
  auto closed = cdp::Call(*conn, "", "M", {});
  ASSERT_FALSE(closed);
  EXPECT_EQ(cdp::ProtocolErrorOf(closed.error()), std::nullopt);
  EXPECT_EQ(cdp::ProtocolErrorOf(base::Error::Success()), std::nullopt);
}

// A subscription dropped before an event arrives hears nothing of it.
TEST(Router, ADroppedSubscriptionHearsNoMore) {
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  int heard = 0;
  auto sub = cdp::Subscribe(conn, "", [&](const std::string&, const json::object&) { ++heard; });
  wire.Deliver(R"({"method":"E","params":{}})");
  sub.reset();
  wire.Deliver(R"({"method":"E","params":{}})");
  EXPECT_EQ(heard, 1);
}

// Word of the connection's end comes once, whichever way it ends (here an
// unreadable message, which also closes the transport, so the end is seen
// twice), and at once to one who asks after the end; never to a
// subscription dropped before it.
TEST(Router, WhenClosedTellsOnceAndAtOnceAfterTheEnd) {
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  int before = 0, dropped = 0, after = 0;
  auto told = cdp::WhenClosed(conn, [&] { ++before; });
  auto gone = cdp::WhenClosed(conn, [&] { ++dropped; });
  gone.reset();
  EXPECT_EQ(before, 0);
  wire.Deliver("{]");
  EXPECT_TRUE(wire.Closed());
  EXPECT_EQ(before, 1);
  EXPECT_EQ(dropped, 0);
  auto late = cdp::WhenClosed(conn, [&] { ++after; });
  EXPECT_EQ(after, 1);
  wire.Close("End of file");
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
}

}  // namespace
