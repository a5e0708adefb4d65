// Opening a page over a transport in memory: which target it takes, what it
// sends and in what order, and what is left when a step fails. That the real
// browser sets pages up so is shown in client_test.cpp.
#include <algorithm>
#include <functional>
#include <future>
#include <ostream>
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

// A windowless page is asked for as a hidden target of its context.
TEST(NewPage, AWindowlessPageIsAHiddenTarget) {
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  auto opened = std::async(std::launch::async, [&] {
    return cdp::NewPage(conn, {.browserContextId = "ctx", .windowless = true});
  });
  auto calls = Serve(wire, opened, Browser(""));
  ASSERT_TRUE(opened.get().ok());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].at("params"),
            json::parse(R"({"url":"about:blank","browserContextId":"ctx","hidden":true})"));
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

// A bounded opening ends by its deadline when the browser leaves a set-up
// call unanswered, and still closes the target it made.
TEST(NewPage, ABoundedOpeningEndsByItsDeadline) {
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  auto opened = std::async(std::launch::async, [&] {
    return cdp::NewPage(conn, {.browserContextId = "ctx"}, cdp::Clock::now() + 300ms);
  });
  const Answer answer = Browser();
  std::vector<json::object> calls;
  while (opened.wait_for(0s) != std::future_status::ready) {
    auto sent = wire.NextSent(5ms);
    if (!sent) continue;
    calls.push_back(json::parse(*sent).as_object());
    if (calls.back().at("method") == "Page.enable") continue;  // never answered
    wire.Deliver(R"({"id":)" + json::serialize(calls.back().at("id")) + "," + answer(calls.back()) +
                 "}");
  }
  auto page = opened.get();
  ASSERT_FALSE(page.ok());
  EXPECT_TRUE(page.error().Is(base::ErrorKind::Deadline)) << page.error().Message();
  EXPECT_EQ(Methods(calls), Then(Then({"Target.createTarget", "Target.attachToTarget"}, kSetUp),
                                 {"Target.closeTarget"}));
}

// NewPageAt's deadline bounds its set-up too: a browser that never answers
// the attach cannot hold the opening past it. A target of its own is closed
// again; the start tab is left.
TEST(NewPage, NewPageAtsSetUpEndsByItsDeadline) {
  for (const std::string context : {"ctx", ""}) {
    SCOPED_TRACE(context.empty() ? "the start tab" : "a context of its own");
    cdptest::MemoryWire wire;
    auto conn = cdp::ConnectOver(wire.Transport());
    const auto start = cdp::Clock::now();
    auto opened = std::async(std::launch::async, [&] {
      return cdp::NewPageAt(conn, "https://gemini.google.com/app", cdp::Clock::now() + 300ms,
                            {.browserContextId = context});
    });
    const Answer answer = Browser();
    std::vector<json::object> calls;
    while (opened.wait_for(0s) != std::future_status::ready) {
      if (cdp::Clock::now() - start > 2s) {
        ADD_FAILURE() << "the opening outlived its deadline";
        wire.Close("the test gave up");
        break;
      }
      auto sent = wire.NextSent(5ms);
      if (!sent) continue;
      calls.push_back(json::parse(*sent).as_object());
      if (calls.back().at("method") == "Target.attachToTarget") continue;  // never answered
      wire.Deliver(R"({"id":)" + json::serialize(calls.back().at("id")) + "," +
                   answer(calls.back()) + "}");
    }
    auto page = opened.get();
    ASSERT_FALSE(page.ok());
    EXPECT_TRUE(page.error().Is(base::ErrorKind::Deadline)) << page.error().Message();
    if (context.empty()) {
      EXPECT_EQ(Methods(calls),
                (std::vector<std::string>{"Target.getTargets", "Target.attachToTarget"}));
    } else {
      EXPECT_EQ(Methods(calls),
                (std::vector<std::string>{"Target.createTarget", "Target.attachToTarget",
                                          "Target.closeTarget"}));
    }
  }
}

// The page's set-up and its first navigation as one burst (NewPageAt): all of
// it is on the wire before any answer is read, and the outcome is told by the
// answers in the order the calls were sent, however the answers come.
struct BurstCase {
  const char* name;
  bool reversed;                   // the answers come last call first
  std::vector<std::string> fails;  // calls answered with an error
  int closeAfter = -1;             // the connection ends after so many answers
  std::string navigation = R"("result":{"frameId":"T","loaderId":"L2"})";
  std::string outcome = "ok";
};

void PrintTo(const BurstCase& tc, std::ostream* os) {
  *os << tc.name;
}

const char* const kAppUrl = "https://gemini.google.com/app";

// The two calls before the burst, answered; then the burst itself, as sent.
std::vector<json::object> TakeBurst(cdptest::MemoryWire& wire) {
  const Answer answer = Browser();
  for (int i = 0; i < 2; ++i) {
    auto sent = wire.NextSent();
    if (!sent) return {};
    json::object msg = json::parse(*sent).as_object();
    wire.Deliver(R"({"id":)" + json::serialize(msg.at("id")) + "," + answer(msg) + "}");
  }
  std::vector<json::object> burst;
  for (std::size_t i = 0; i <= kSetUp.size(); ++i) {
    auto sent = wire.NextSent();
    if (!sent) break;
    burst.push_back(json::parse(*sent).as_object());
  }
  return burst;
}

std::string Reply(const json::object& call, const std::string& members) {
  return R"({"id":)" + json::serialize(call.at("id")) + "," + members + "}";
}

std::string Outcome(const base::Expected<cdp::OpenedPage>& opened) {
  if (!opened) return "error " + opened.error().Message();
  if (opened->navigation) return "navigation " + opened->navigation.Message();
  return "ok";
}

class BurstTest : public ::testing::TestWithParam<BurstCase> {};

TEST_P(BurstTest, AnswersAreReadInTheOrderSent) {
  const BurstCase& tc = GetParam();
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  auto opened = std::async(std::launch::async, [&] {
    return cdp::NewPageAt(conn, kAppUrl, cdp::Clock::now() + 5s, {.browserContextId = "ctx"});
  });
  std::vector<json::object> burst = TakeBurst(wire);
  ASSERT_EQ(Methods(burst), Then(kSetUp, {"Page.navigate"})) << "sent before any answer";
  EXPECT_EQ(burst.back().at("params"), json::parse(R"({"url":"https://gemini.google.com/app"})"));
  if (tc.reversed) std::reverse(burst.begin(), burst.end());
  int answered = 0;
  for (const json::object& call : burst) {
    if (answered++ == tc.closeAfter) {
      wire.Close("End of file");
      break;
    }
    const std::string method(call.at("method").as_string());
    if (std::ranges::find(tc.fails, method) != tc.fails.end()) {
      wire.Deliver(Reply(call, R"("error":{"code":-32000,"message":"refused"})"));
    } else {
      wire.Deliver(Reply(call, method == "Page.navigate" ? tc.navigation : R"("result":{})"));
    }
  }
  auto after = Serve(wire, opened, Browser());
  auto page = opened.get();
  EXPECT_EQ(Outcome(page), tc.outcome);
  // A target of our own making is closed again when the page cannot be set
  // up; a connection gone has nothing left to close.
  const bool closes = !page && tc.closeAfter < 0;
  EXPECT_EQ(Methods(after),
            closes ? std::vector<std::string>{"Target.closeTarget"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, BurstTest,
    ::testing::Values(
        BurstCase{"AnswersInOrder", false, {}}, BurstCase{"AnswersLastFirst", true, {}},
        BurstCase{"AnErrorInTheMiddleFailsTheSetUp",
                  true,
                  {"Emulation.setTouchEmulationEnabled", "Page.enable"},
                  -1,
                  R"("result":{"frameId":"T","loaderId":"L2"})",
                  "error Emulation.setTouchEmulationEnabled: refused (-32000)"},
        BurstCase{"TheNavigationsErrorTextIsItsFailureAlone",
                  true,
                  {},
                  -1,
                  R"("result":{"frameId":"T","loaderId":"L2","errorText":"net::ERR_FAILED"})",
                  "navigation navigation failed: net::ERR_FAILED"},
        BurstCase{"TheNavigationsErrorReplyIsItsFailureAlone",
                  false,
                  {"Page.navigate"},
                  -1,
                  "",
                  "navigation Page.navigate: refused (-32000)"},
        BurstCase{"TheConnectionEndingFailsTheFirstCallLeft",
                  false,
                  {},
                  2,
                  "",
                  "error Network.setUserAgentOverride: connection to the browser closed: "
                  "End of file"},
        BurstCase{"TheConnectionEndingBeforeTheNavigationsAnswer",
                  false,
                  {},
                  5,
                  "",
                  "navigation Page.navigate: connection to the browser closed: End of file"}),
    [](const auto& info) { return std::string(info.param.name); });

// The load wait after a burst keys on the navigation's own document: the
// blank document's events, which enabling events replays and which may come
// before or after the navigation's answer, never end it; the navigation's
// document, or one that replaced it, does, whether its events came before
// the answer or after.
struct LoadCase {
  const char* name;
  std::vector<std::string> beforeAnswer;  // "init L1", "load L1", "navigated L1"
  std::vector<std::string> afterAnswer;
  std::string outcome;  // of a WaitLoad bounded well below its first look
};

void PrintTo(const LoadCase& tc, std::ostream* os) {
  *os << tc.name;
}

std::string Event(const std::string& spec) {
  const std::string name = spec.substr(0, spec.find(' '));
  const std::string loader = spec.substr(spec.find(' ') + 1);
  if (name == "navigated") {
    return R"({"method":"Page.frameNavigated","sessionId":"S","params":{"frame":{"id":"T",)"
           R"("loaderId":")" +
           loader + R"(","url":"https://gemini.google.com/app"}}})";
  }
  return R"({"method":"Page.lifecycleEvent","sessionId":"S","params":{"frameId":"T",)"
         R"("loaderId":")" +
         loader + R"(","name":")" + name + R"(","timestamp":1}})";
}

class LoadAfterBurstTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadAfterBurstTest, WaitsForTheNavigationsOwnDocument) {
  const LoadCase& tc = GetParam();
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  auto opened = std::async(std::launch::async,
                           [&] { return cdp::NewPageAt(conn, kAppUrl, cdp::Clock::now() + 5s); });
  std::vector<json::object> burst = TakeBurst(wire);
  ASSERT_EQ(Methods(burst), Then(kSetUp, {"Page.navigate"}));
  for (std::size_t i = 0; i + 1 < burst.size(); ++i)
    wire.Deliver(Reply(burst[i], R"("result":{})"));
  for (const std::string& e : tc.beforeAnswer) wire.Deliver(Event(e));
  wire.Deliver(Reply(burst.back(), R"("result":{"frameId":"T","loaderId":"L2"})"));
  auto page = opened.get();
  ASSERT_EQ(Outcome(page), "ok");
  for (const std::string& e : tc.afterAnswer) wire.Deliver(Event(e));
  base::Error err = cdp::WaitLoad(cdp::WithTimeout(page->page, 300ms));
  EXPECT_EQ(err ? err.Message() : "ok", tc.outcome);
  EXPECT_FALSE(wire.NextSent(0ms)) << "the wait asked the document";
}

INSTANTIATE_TEST_SUITE_P(Events, LoadAfterBurstTest,
                         ::testing::Values(LoadCase{"TheBlankDocumentsLoadBeforeTheAnswer",
                                                    {"init L1", "load L1"},
                                                    {},
                                                    "wait for load: deadline exceeded"},
                                           LoadCase{"TheBlankDocumentsLoadAfterTheAnswer",
                                                    {},
                                                    {"init L1", "load L1"},
                                                    "wait for load: deadline exceeded"},
                                           LoadCase{"TheBlankDocumentsLoadAroundTheAnswer",
                                                    {"init L1"},
                                                    {"navigated L1", "load L1"},
                                                    "wait for load: deadline exceeded"},
                                           LoadCase{"TheNavigationsLoadBeforeTheAnswer",
                                                    {"init L1", "load L1", "init L2", "load L2"},
                                                    {},
                                                    "ok"},
                                           LoadCase{"TheNavigationsLoadAfterTheAnswer",
                                                    {"init L1", "load L1"},
                                                    {"navigated L2", "load L2"},
                                                    "ok"},
                                           LoadCase{"ADocumentThatReplacedItBeforeTheAnswer",
                                                    {"init L2", "init L3"},
                                                    {"load L3"},
                                                    "ok"},
                                           LoadCase{"TheLoadOfTheDocumentItReplacedEndsNothing",
                                                    {"init L2", "init L3"},
                                                    {"load L2"},
                                                    "wait for load: deadline exceeded"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
