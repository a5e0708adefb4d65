// What page operations make of the browser's error replies and of a script's
// exceptions, over a transport in memory: a document replaced under a call
// is told by the reply's code and message, never by words found elsewhere
// (the reply's data, a page's own exception, a layer's prefix). That the real
// browser replaces documents so is shown in client_test.cpp.
#include <future>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "cdp/page/page.h"
#include "cdp/router/connection.h"
#include "support/memory_transport.h"

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

struct Step {
  std::string method;  // the call the page makes next
  std::string reply;   // the members of the browser's answer besides its id
};

struct ErrorCase {
  const char* name;
  bool query;  // QuerySelectorAll; else WaitLoad on a page without a LoadWatch
  std::vector<Step> steps;
  std::string outcome;
};

void PrintTo(const ErrorCase& tc, std::ostream* os) {
  *os << tc.name;
}

const Step kWorld = {"Page.createIsolatedWorld", R"("result":{"executionContextId":1})"};
const Step kContextGone = {
    "Runtime.evaluate",
    R"("error":{"code":-32000,"message":"Cannot find context with specified id"})"};
const Step kLoaded = {"Runtime.evaluate", R"("result":{"result":{"value":true}})"};

class PageErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PageErrorTest, DecidesOnTheReplyNotOnItsWords) {
  const ErrorCase& tc = GetParam();
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  const cdp::Page page{conn, "T", "S", cdp::Clock::now() + 5s, nullptr, nullptr};
  auto done = std::async(std::launch::async, [&]() -> std::string {
    if (tc.query) {
      auto found = cdp::QuerySelectorAll(page, "p");
      if (!found) return "error " + found.error().Message();
      return "ok " + std::to_string(found->size());
    }
    base::Error err = cdp::WaitLoad(page);
    return err ? "error " + err.Message() : "ok";
  });
  for (const Step& step : tc.steps) {
    auto sent = wire.NextSent();
    ASSERT_TRUE(sent) << "no call where " << step.method << " was due";
    const json::object msg = json::parse(*sent).as_object();
    EXPECT_EQ(msg.at("method").as_string(), step.method);
    wire.Deliver(R"({"id":)" + json::serialize(msg.at("id")) + "," + step.reply + "}");
  }
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get(), tc.outcome);
  EXPECT_FALSE(wire.NextSent(0ms)) << "a call beyond the script";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PageErrorTest,
    ::testing::Values(
        ErrorCase{"AContextGoneMakesANewWorld",
                  true,
                  {kWorld,
                   kContextGone,
                   kWorld,
                   {"Runtime.evaluate", R"("result":{"result":{"objectId":"doc"}})"},
                   {"Runtime.callFunctionOn", R"("result":{"result":{"objectId":"list"}})"},
                   {"Runtime.getProperties",
                    R"("result":{"result":[{"name":"0","value":{"objectId":"e0"}},)"
                    R"({"name":"length","value":{"value":1}}]})"}},
                  "ok 1"},
        ErrorCase{"AContextGoneThreeTimesIsAFailure",
                  true,
                  {kWorld, kContextGone, kWorld, kContextGone, kWorld, kContextGone},
                  "error Runtime.evaluate: Cannot find context with specified id (-32000)"},
        ErrorCase{"TheWordsInTheDataAreAFailure",
                  true,
                  {kWorld,
                   {"Runtime.evaluate", R"("error":{"code":-32602,"message":"Invalid parameters",)"
                                        R"("data":"Cannot find context with specified id"})"}},
                  "error Runtime.evaluate: Invalid parameters: Cannot find context with "
                  "specified id (-32602)"},
        ErrorCase{
            "TheWordsInAPagesExceptionAreAFailure",
            true,
            {kWorld,
             {"Runtime.evaluate",
              R"("result":{"result":{},"exceptionDetails":{"text":"Uncaught",)"
              R"("exception":{"description":"Error: Cannot find context with specified id"}}})"}},
            "error script failed: Error: Cannot find context with specified id"},
        ErrorCase{"ADocumentDestroyedUnderTheWaitIsWaitedFor",
                  false,
                  {{"Runtime.evaluate",
                    R"("error":{"code":-32000,"message":"Execution context was destroyed."})"},
                   {"Runtime.evaluate",
                    R"("error":{"code":-32000,"message":"Inspected target navigated or closed"})"},
                   kLoaded},
                  "ok"},
        // An exception has only its text, in which the same words still tell
        // of a document replaced.
        ErrorCase{"AnExceptionTellingOfADocumentDestroyedIsWaitedFor",
                  false,
                  {{"Runtime.evaluate",
                    R"("result":{"result":{},"exceptionDetails":{"text":"Uncaught",)"
                    R"("exception":{"description":"Error: Execution context was destroyed"}}})"},
                   kLoaded},
                  "ok"},
        ErrorCase{"TheSameMessageWithAnotherCodeIsAFailure",
                  false,
                  {{"Runtime.evaluate",
                    R"("error":{"code":-32601,"message":"Execution context was destroyed."})"}},
                  "error Runtime.evaluate: Execution context was destroyed. (-32601)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each of Chromium's phrases for a document replaced under a call, as the
// message of an error reply and in a script's exception, makes the load wait
// look again instead of failing; the phrases are written out here, so that
// one dropped from the client's table shows.
class DocumentReplacedTest
    : public ::testing::TestWithParam<std::tuple<const char*, bool /* in an exception */>> {};

TEST_P(DocumentReplacedTest, TheLoadWaitLooksAgain) {
  const auto& [phrase, inException] = GetParam();
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  const cdp::Page page{conn, "T", "S", cdp::Clock::now() + 5s, nullptr, nullptr};
  auto done = std::async(std::launch::async, [&] { return cdp::WaitLoad(page); });
  const std::string replaced =
      inException ? R"("result":{"result":{},"exceptionDetails":{"text":"Uncaught","exception":)"
                    R"({"description":"Error: )" +
                        std::string(phrase) + R"(\n    at <anonymous>:1:1"}}})"
                  : R"("error":{"code":-32000,"message":")" + std::string(phrase) + R"("})";
  for (const std::string& reply : {replaced, std::string(kLoaded.reply)}) {
    auto sent = wire.NextSent();
    ASSERT_TRUE(sent) << "the wait gave up on: " << reply;
    const json::object msg = json::parse(*sent).as_object();
    EXPECT_EQ(msg.at("method").as_string(), "Runtime.evaluate");
    wire.Deliver(R"({"id":)" + json::serialize(msg.at("id")) + "," + reply + "}");
  }
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  base::Error err = done.get();
  EXPECT_FALSE(err) << err.Message();
}

INSTANTIATE_TEST_SUITE_P(
    Phrases, DocumentReplacedTest,
    ::testing::Combine(::testing::Values("Execution context was destroyed.",
                                         "Inspected target navigated or closed",
                                         "Cannot find context with specified id",
                                         "Cannot find default execution context"),
                       ::testing::Bool()));

}  // namespace
