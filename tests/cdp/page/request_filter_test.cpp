// The request filter's answers on a scripted wire: which paused request it
// lets go, fails or answers, the first document's redirects among them;
// that real Chromium pauses and takes them so is shown in
// tests/cdp/document_only_test.cpp. Runs under the thread sanitizer too: the
// answers come from the filter's own thread.
#include "cdp/page/document_only.h"

#include <future>
#include <string>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "cdp/page/page.h"
#include "cdp/router/connection.h"
#include "support/memory_transport.h"

namespace {

namespace json = boost::json;

struct Paused {
  const char* what;
  const char* params;  // Fetch.requestPaused's, besides the request id
  const char* method;  // the filter's answer
  const char* reason;  // its errorReason, "" for none
};

json::object Next(cdptest::MemoryWire& wire) {
  auto sent = wire.NextSent();
  if (!sent) return {};
  return json::parse(*sent).as_object();
}

// The first main-frame document and its redirects, told by either field
// the browser gives them, go on; every later document, a frame's included,
// is aborted without an error page; blocked types fail, others go on.
TEST(RequestFilter, KeepsTheFirstDocumentAndBlocksByType) {
  const Paused cases[] = {
      {"a frame's document before the page's", R"("frameId":"F2","resourceType":"Document")",
       "Fetch.failRequest", "Aborted"},
      {"the first document", R"("frameId":"T","resourceType":"Document","networkId":"L1")",
       "Fetch.continueRequest", ""},
      {"its redirect, by the request it came from",
       R"("frameId":"T","resourceType":"Document","redirectedRequestId":"r1")",
       "Fetch.continueRequest", ""},
      {"its redirect, by its network id",
       R"("frameId":"T","resourceType":"Document","networkId":"L1")", "Fetch.continueRequest", ""},
      {"an image", R"("frameId":"T","resourceType":"Image")", "Fetch.failRequest",
       "BlockedByClient"},
      {"a fetch", R"("frameId":"T","resourceType":"Fetch")", "Fetch.continueRequest", ""},
      {"a meta refresh", R"("frameId":"T","resourceType":"Document","networkId":"L2")",
       "Fetch.failRequest", "Aborted"},
      {"a redirect of a held one",
       R"("frameId":"T","resourceType":"Document","redirectedRequestId":"r6")", "Fetch.failRequest",
       "Aborted"},
  };
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  const cdp::Page page{conn, "T", "S", std::nullopt, nullptr, nullptr};
  auto made = std::async(std::launch::async, [&] {
    return cdp::FilterRequests(page, {.blockedTypes = {"Image"}, .keepFirstDocument = true});
  });
  json::object enable = Next(wire);
  ASSERT_EQ(enable["method"], "Fetch.enable");
  EXPECT_EQ(
      enable["params"].at("patterns"),
      json::parse(R"([{"urlPattern":"*","resourceType":"Image","requestStage":"Request"},)"
                  R"({"urlPattern":"*","resourceType":"Document","requestStage":"Request"}])"));
  wire.Deliver(R"({"id":)" + json::serialize(enable["id"]) + R"(,"result":{}})");
  auto filter = made.get();
  ASSERT_TRUE(filter.ok()) << filter.error().Message();

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string id = "r" + std::to_string(i);
    wire.Deliver(R"({"method":"Fetch.requestPaused","sessionId":"S","params":{"requestId":")" + id +
                 R"(",)" + cases[i].params + "}}");
    json::object answer = Next(wire);
    ASSERT_FALSE(answer.empty()) << "no answer";
    EXPECT_EQ(answer["method"], cases[i].method);
    EXPECT_EQ(answer["params"].at("requestId"), id.c_str());
    const json::value* reason = answer["params"].as_object().if_contains("errorReason");
    EXPECT_EQ(reason ? std::string(reason->as_string()) : "", cases[i].reason);
    wire.Deliver(R"({"id":)" + json::serialize(answer["id"]) + R"(,"result":{}})");
  }
  cdp::FilterCounts counts = cdp::CountsOf(**filter);
  EXPECT_EQ(counts.blocked, 1);
  EXPECT_EQ(counts.held, 3);
}

// Answered here: every document gets an empty page, and goes nowhere.
TEST(RequestFilter, AnswersDocumentsHere) {
  cdptest::MemoryWire wire;
  auto conn = cdp::ConnectOver(wire.Transport());
  const cdp::Page page{conn, "T", "S", std::nullopt, nullptr, nullptr};
  auto made = std::async(std::launch::async,
                         [&] { return cdp::FilterRequests(page, {.answerDocumentsHere = true}); });
  json::object enable = Next(wire);
  wire.Deliver(R"({"id":)" + json::serialize(enable["id"]) + R"(,"result":{}})");
  auto filter = made.get();
  ASSERT_TRUE(filter.ok()) << filter.error().Message();
  wire.Deliver(R"({"method":"Fetch.requestPaused","sessionId":"S","params":{"requestId":"a",)"
               R"("frameId":"T","resourceType":"Document"}})");
  json::object answer = Next(wire);
  EXPECT_EQ(answer["method"], "Fetch.fulfillRequest");
  EXPECT_EQ(answer["params"].at("responseCode"), 200);
  EXPECT_EQ(answer["params"].at("body"), "");
  wire.Deliver(R"({"id":)" + json::serialize(answer["id"]) + R"(,"result":{}})");
  EXPECT_EQ(cdp::CountsOf(**filter).answered, 1);
}

}  // namespace
