// Opening a page over a transport in memory: which target it takes, what it
// sends and in what order, and what is left when a step fails. That the real
// browser sets pages up so is shown in client_test.cpp.
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "cdp/page/page.h"
#include "cdp/router/connection.h"
#include "support/memory_transport.h"

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// The members of the browser's answer to `msg` besides its id.
using Answer = std::function<std::string(const json::object& msg)>;

// Answers every call the client sends until `done` is ready, and returns the
// calls in the order they were sent.
template <typename T>
std::vector<json::object> Serve(cdptest::MemoryWire& wire, std::future<T>& done,
                                const Answer& answer) {
  std::vector<json::object> calls;
  while (true) {
    auto sent = wire.NextSent(5ms);
    if (!sent) {
      if (done.wait_for(0s) == std::future_status::ready) return calls;
      continue;
    }
    calls.push_back(json::parse(*sent).as_object());
    wire.Deliver(R"({"id":)" + json::serialize(calls.back().at("id")) + "," + answer(calls.back()) +
                 "}");
  }
}

std::vector<std::string> Methods(const std::vector<json::object>& calls) {
  std::vector<std::string> out;
  for (auto& c : calls) out.emplace_back(c.at("method").as_string());
  return out;
}

// A browser whose calls all succeed: the start tab "T" is untaken, a new
// target is "N", every session is "S"; `fails` gets an error reply.
Answer Browser(const std::string& fails = "") {
  return [fails](const json::object& msg) -> std::string {
    const json::string& method = msg.at("method").as_string();
    if (method == fails) return R"("error":{"code":-32000,"message":"refused"})";
    if (method == "Target.getTargets") {
      return R"("result":{"targetInfos":[{"targetId":"T","type":"page","url":"about:blank",)"
             R"("attached":false}]})";
    }
    if (method == "Target.createTarget") return R"("result":{"targetId":"N"})";
    if (method == "Target.attachToTarget") return R"("result":{"sessionId":"S"})";
    return R"("result":{})";
  };
}

const std::vector<std::string> kSetUp = {
    "Emulation.setDeviceMetricsOverride", "Emulation.setTouchEmulationEnabled",
    "Network.setUserAgentOverride", "Page.enable", "Page.setLifecycleEventsEnabled"};

std::vector<std::string> Then(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// In a context of its own a page never takes the start tab, which belongs
// to the default context: it makes a target there, and closes that target
// again when its set-up fails.
TEST(NewPage, InAContextMakesItsOwnTargetAndClosesItOnFailure) {
  for (const std::string& fails : {std::string(), std::string("Network.setUserAgentOverride")}) {
    SCOPED_TRACE(fails.empty() ? "all succeed" : fails + " fails");
    cdptest::MemoryWire wire;
    auto conn = cdp::ConnectOver(wire.Transport());
    auto opened = std::async(std::launch::async,
                             [&] { return cdp::NewPage(conn, {.browserContextId = "ctx"}); });
    auto calls = Serve(wire, opened, Browser(fails));
    auto page = opened.get();
    auto expected = Then({"Target.createTarget", "Target.attachToTarget"}, kSetUp);
    if (!fails.empty()) expected.push_back("Target.closeTarget");
    EXPECT_EQ(Methods(calls), expected);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].at("params"),
              json::parse(R"({"url":"about:blank","browserContextId":"ctx"})"));
    if (fails.empty()) {
      ASSERT_TRUE(page.ok()) << page.error().Message();
      EXPECT_EQ(page->targetId, "N");
      EXPECT_EQ(page->sessionId, "S");
    } else {
      ASSERT_FALSE(page.ok());
      EXPECT_EQ(page.error().Message(), "Network.setUserAgentOverride: refused (-32000)");
      EXPECT_EQ(calls.back().at("params"), json::parse(R"({"targetId":"N"})"));
    }
  }
}

// The default context's start tab is taken and, since closing it could
// close the window and the browser with it, never closed on a failure.
TEST(NewPage, TakesTheStartTabAndLeavesItOnFailure) {
  for (const std::string& fails : {std::string(), std::string("Page.enable")}) {
    SCOPED_TRACE(fails.empty() ? "all succeed" : fails + " fails");
    cdptest::MemoryWire wire;
    auto conn = cdp::ConnectOver(wire.Transport());
    auto opened = std::async(std::launch::async, [&] { return cdp::NewPage(conn); });
    auto calls = Serve(wire, opened, Browser(fails));
    auto page = opened.get();
    EXPECT_EQ(Methods(calls), Then({"Target.getTargets", "Target.attachToTarget"}, kSetUp));
    EXPECT_EQ(page.ok(), fails.empty());
    if (page) {
      EXPECT_EQ(page->targetId, "T");
    }
  }
}

}  // namespace
