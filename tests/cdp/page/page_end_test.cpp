// How a page learns of its end, over a transport in memory: the browser's
// side is a script, so the end can come in any order with the calls and
// watches, which a real browser shows only by chance. That a real tab closing
// sends these events is shown in tests/signport.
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

// NewPage against a scripted browser whose untaken start tab is "T"; our
// session with it is "S". Every other call is answered with an empty result.
cdp::Page OpenPage(cdptest::MemoryWire& wire, const std::shared_ptr<cdp::Connection>& conn) {
  auto opened = std::async(std::launch::async, [&] { return cdp::NewPage(conn); });
  while (true) {
    auto sent = wire.NextSent(5ms);
    if (!sent) {
      if (opened.wait_for(0s) == std::future_status::ready) break;
      continue;
    }
    json::object msg = json::parse(*sent).as_object();
    const json::string& method = msg.at("method").as_string();
    json::object result;
    if (method == "Target.getTargets") {
      result["targetInfos"] = json::array{json::object{
          {"targetId", "T"}, {"type", "page"}, {"url", "about:blank"}, {"attached", false}}};
    } else if (method == "Target.attachToTarget") {
      result["sessionId"] = "S";
    }
    wire.Deliver(json::serialize(json::object{{"id", msg.at("id")}, {"result", result}}));
  }
  auto page = opened.get();
  if (!page) {
    ADD_FAILURE() << page.error().Message();
    return {};
  }
  return *page;
}

struct EndCase {
  const char* name;
  std::string message;  // from the browser; "close" breaks the connection
  bool ends;
};

void PrintTo(const EndCase& tc, std::ostream* os) {
  *os << tc.name;
}

class PageEndTest : public ::testing::TestWithParam<EndCase> {};

// Only our own session's detaching, our target's destruction or the
// connection's end tell that the page is gone; and whoever asks after the end
// hears of it at once, as when a tab closed before the login began to wait;
// either way once.
TEST_P(PageEndTest, TellsOfThePagesEndOnly) {
  const EndCase& tc = GetParam();
  for (bool watchFirst : {true, false}) {
    SCOPED_TRACE(watchFirst ? "watched before the message" : "watched after the message");
    cdptest::MemoryWire wire;
    auto conn = cdp::ConnectOver(wire.Transport());
    cdp::Page page = OpenPage(wire, conn);
    ASSERT_EQ(page.sessionId, "S");
    int told = 0;
    std::shared_ptr<cdp::GoneWatch> watch;
    if (watchFirst) watch = cdp::WhenPageGone(page, [&] { ++told; });
    EXPECT_FALSE(cdp::PageGone(page));
    if (tc.message == "close") {
      wire.Close("End of file");
    } else {
      wire.Deliver(tc.message);
    }
    if (!watchFirst) watch = cdp::WhenPageGone(page, [&] { ++told; });
    EXPECT_EQ(cdp::PageGone(page), tc.ends);
    EXPECT_EQ(told, tc.ends ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, PageEndTest,
    ::testing::Values(
        EndCase{
            "OurSessionDetached",
            R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S","targetId":"T"}})",
            true},
        EndCase{"OurTargetDestroyed",
                R"({"method":"Target.targetDestroyed","params":{"targetId":"T"}})", true},
        EndCase{"TheConnectionEnded", "close", true},
        EndCase{
            "AnotherSessionDetached",
            R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S2","targetId":"T2"}})",
            false},
        EndCase{"AnotherTargetDestroyed",
                R"({"method":"Target.targetDestroyed","params":{"targetId":"T2"}})", false},
        // A worker's session of the page detaching, told on the page's own
        // session.
        EndCase{
            "ASessionOfThePagesOwnDetached",
            R"({"method":"Target.detachedFromTarget","params":{"sessionId":"W","targetId":"T"},)"
            R"("sessionId":"S"})",
            false}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the page is gone, calls on it fail at once as for a connection gone,
// in plain words and with nothing sent; the browser's words for an unknown
// target would tell the user nothing.
TEST(PageEnd, CallsOnAGonePageFailAtOnce) {
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  cdp::Page page = OpenPage(wire, conn);
  wire.Deliver(
      R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S","targetId":"T"}})");
  for (const base::Error& err : {cdp::GetCookies(page).error(), cdp::Evaluate(page, "1").error()}) {
    EXPECT_TRUE(err.Is(base::ErrorKind::Closed)) << err.Message();
  }
  EXPECT_EQ(cdp::GetCookies(page).error().Message(),
            "Target.getTargetInfo: the page is gone: its tab was closed");
  EXPECT_FALSE(wire.NextSent(50ms)) << "nothing is sent about a page that is gone";
  wire.Close("End of file");
  EXPECT_EQ(cdp::Evaluate(page, "1").error().Message(),
            "Runtime.evaluate: connection to the browser closed: End of file");
}

// A call already on its way when the tab closes is refused by the browser
// after it told of the end; the refusal reads as the page gone.
TEST(PageEnd, ACallRefusedAsThePageGoesSaysSo) {
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  cdp::Page page = OpenPage(wire, conn);
  auto url = std::async(std::launch::async, [&] { return cdp::CurrentUrl(page); });
  auto sent = wire.NextSent();
  ASSERT_TRUE(sent);
  json::value id = json::parse(*sent).as_object().at("id");
  wire.Deliver(
      R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S","targetId":"T"}})");
  wire.Deliver(json::serialize(json::object{
      {"id", id},
      {"error", json::object{{"code", -32602}, {"message", "No target with given id found"}}}}));
  base::Error err = url.get().error();
  EXPECT_TRUE(err.Is(base::ErrorKind::Closed));
  EXPECT_EQ(err.Message(), "Target.getTargetInfo: the page is gone: its tab was closed");
}

// What the browser does when the page is closed (Target.closeTarget), in
// order: "answer" replies to the close with `reply`, "detach" tells of our
// session's end, "drop" breaks the connection; a close never answered waits
// out the page's deadline.
struct CloseCase {
  const char* name;
  bool goneBefore;  // the session detached before the close began: nothing is sent
  std::vector<std::string> browser;
  std::string reply;
  std::string outcome;  // "" for success
  bool deadline = false;
};

void PrintTo(const CloseCase& tc, std::ostream* os) {
  *os << tc.name;
}

constexpr const char* kDetached =
    R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S","targetId":"T"}})";

class ClosePageTest : public ::testing::TestWithParam<CloseCase> {};

// A close ends once the page is gone, and within the page's deadline on
// every other way: refused, never answered, answered with the page still
// there, the connection gone.
TEST_P(ClosePageTest, EndsWhenThePageIsGoneOrByItsDeadline) {
  const CloseCase& tc = GetParam();
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  cdp::Page page = OpenPage(wire, conn);
  if (tc.goneBefore) wire.Deliver(kDetached);
  auto start = cdp::Clock::now();
  auto closed =
      std::async(std::launch::async, [&] { return cdp::ClosePage(cdp::WithTimeout(page, 300ms)); });
  if (!tc.goneBefore) {
    auto sent = wire.NextSent();
    ASSERT_TRUE(sent);
    const json::object msg = json::parse(*sent).as_object();
    EXPECT_EQ(msg.at("method").as_string(), "Target.closeTarget");
    EXPECT_EQ(msg.at("params"), json::parse(R"({"targetId":"T"})"));
    for (const std::string& step : tc.browser) {
      if (step == "answer") {
        wire.Deliver(R"({"id":)" + json::serialize(msg.at("id")) + "," + tc.reply + "}");
      } else if (step == "detach") {
        wire.Deliver(kDetached);
      } else {
        wire.Close("End of file");
      }
    }
  }
  ASSERT_EQ(closed.wait_for(5s), std::future_status::ready);
  base::Error err = closed.get();
  EXPECT_EQ(err.Message(), tc.outcome);
  EXPECT_EQ(err.Is(base::ErrorKind::Deadline), tc.deadline);
  EXPECT_LT(cdp::Clock::now() - start, 2s);
  EXPECT_FALSE(wire.NextSent(0ms)) << "a call beyond the close";
}

const std::string kDone = R"("result":{})";

INSTANTIATE_TEST_SUITE_P(
    Closes, ClosePageTest,
    ::testing::Values(
        CloseCase{"AnsweredThenGone", false, {"answer", "detach"}, kDone, ""},
        CloseCase{"GoneBeforeTheAnswer", false, {"detach", "answer"}, kDone, ""},
        CloseCase{"GoneAlready", true, {}, kDone, ""},
        // Chromium's answer for a target it no longer has, after its end.
        CloseCase{"GoneAndRefused",
                  false,
                  {"detach", "answer"},
                  R"("error":{"code":-32602,"message":"No target with given id found"})",
                  ""},
        CloseCase{"Refused",
                  false,
                  {"answer"},
                  R"("error":{"code":-32000,"message":"refused"})",
                  "Target.closeTarget: refused (-32000)"},
        CloseCase{"AnsweredNotClosed",
                  false,
                  {"answer"},
                  R"("result":{"success":false})",
                  "Target.closeTarget: the browser did not close the page"},
        CloseCase{"NeverAnswered", false, {}, kDone, "Target.closeTarget: deadline exceeded", true},
        CloseCase{"AnsweredButNeverGone",
                  false,
                  {"answer"},
                  kDone,
                  "Target.closeTarget: the page was still there at the deadline",
                  true},
        CloseCase{"ConnectionGone",
                  false,
                  {"drop"},
                  kDone,
                  "Target.closeTarget: connection to the browser closed: End of file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
