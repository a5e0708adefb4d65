// A page that loads its document and nothing else: scripts off, requests
// failed by resource type, the first document kept.
#include "cdp/page/document_only.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/json.hpp>

#include "cdp/page/page_internal.h"

namespace cdp {

namespace json = boost::json;

namespace {

// A paused request is answered at once by a browser that is still there.
constexpr std::chrono::seconds kAnswerTimeout{5};

}  // namespace

base::Error DisableScripts(const Page& page) {
  auto r = PageCall(page, "Emulation.setScriptExecutionDisabled", {{"value", true}});
  return r ? base::Error::Success() : r.error();
}

struct RequestFilter {
  Page page;
  RequestFilterOptions options;
  std::atomic<int> blocked{0}, held{0}, answered{0};

  std::mutex mu;
  std::condition_variable_any wake;
  std::deque<json::object> paused;  // guarded by mu

  // The answering thread's own: the first document's request ids (its
  // redirects carry the id of the hop before) and its network id.
  bool firstSeen = false;
  std::string firstNetworkId;
  std::set<std::string> firstRequests;

  std::shared_ptr<Subscription> sub;
  std::jthread answerer;

  ~RequestFilter() {
    sub.reset();  // no event is queued from here on
    answerer.request_stop();
    if (answerer.joinable()) answerer.join();
  }

  // Part of the first navigation: its own request, or a redirect of it.
  bool OfFirstDocument(const json::object& p) {
    const std::string requestId = StringMember(p, "requestId");
    const std::string networkId = StringMember(p, "networkId");
    if (!firstSeen) {
      if (StringMember(p, "frameId") != page.targetId) return false;
      firstSeen = true;
      firstNetworkId = networkId;
      firstRequests.insert(requestId);
      return true;
    }
    const std::string from = StringMember(p, "redirectedRequestId");
    if (firstRequests.count(from) > 0 || (!networkId.empty() && networkId == firstNetworkId)) {
      firstRequests.insert(requestId);
      return true;
    }
    return false;
  }

  // The answer to one paused request: its method and parameters.
  std::pair<std::string, json::object> Decide(const json::object& p) {
    const std::string requestId = StringMember(p, "requestId");
    const std::string type = StringMember(p, "resourceType");
    if (type == "Document") {
      if (options.answerDocumentsHere) {
        ++answered;
        return {"Fetch.fulfillRequest",
                {{"requestId", requestId},
                 {"responseCode", 200},
                 {"responseHeaders",
                  json::array{json::object{{"name", "Content-Type"}, {"value", "text/html"}}}},
                 {"body", ""}}};
      }
      if (options.keepFirstDocument && !OfFirstDocument(p)) {
        ++held;
        // Aborted, unlike the other reasons, commits no error page in place
        // of the document.
        return {"Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}}};
      }
      return {"Fetch.continueRequest", {{"requestId", requestId}}};
    }
    const auto& types = options.blockedTypes;
    if (std::find(types.begin(), types.end(), type) != types.end()) {
      ++blocked;
      return {"Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "BlockedByClient"}}};
    }
    return {"Fetch.continueRequest", {{"requestId", requestId}}};
  }

  void Answer(std::stop_token stop) {
    while (true) {
      json::object p;
      {
        std::unique_lock lock(mu);
        if (!wake.wait(lock, stop, [&] { return !paused.empty(); })) return;
        p = std::move(paused.front());
        paused.pop_front();
      }
      auto [method, params] = Decide(p);
      // A page gone fails at once; nothing else is left to do about it.
      (void)PageCall(WithTimeout(page, kAnswerTimeout), method, std::move(params));
    }
  }
};

base::Expected<std::shared_ptr<RequestFilter>> FilterRequests(const Page& page,
                                                              RequestFilterOptions options) {
  auto filter = std::make_shared<RequestFilter>();
  filter->page = page;
  filter->options = std::move(options);
  json::array patterns;
  for (const std::string& type : filter->options.blockedTypes) {
    patterns.push_back(
        json::object{{"urlPattern", "*"}, {"resourceType", type}, {"requestStage", "Request"}});
  }
  if (filter->options.keepFirstDocument || filter->options.answerDocumentsHere) {
    patterns.push_back(json::object{
        {"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}});
  }
  if (patterns.empty()) return filter;
  RequestFilter* f = filter.get();
  try {
    filter->answerer = std::jthread([f](std::stop_token stop) { f->Answer(stop); });
  } catch (const std::system_error& e) {
    // Without its thread no paused request would ever be answered.
    return base::Error::New(std::string("could not start the request filter's thread: ") +
                            e.code().message());
  }
  // Subscribed before the enable, so that no paused request is missed.
  filter->sub = Subscribe(page.conn, page.sessionId,
                          [f](const std::string& method, const json::object& params) {
                            if (method != "Fetch.requestPaused") return;
                            {
                              std::lock_guard lock(f->mu);
                              f->paused.push_back(params);
                            }
                            f->wake.notify_one();
                          });
  auto enabled = PageCall(page, "Fetch.enable", {{"patterns", std::move(patterns)}});
  if (!enabled) return enabled.error();
  return filter;
}

FilterCounts CountsOf(const RequestFilter& filter) {
  return {filter.blocked.load(), filter.held.load(), filter.answered.load()};
}

const std::vector<std::string> kShownTypes = {"Image", "Media", "Font", "Stylesheet", "Script"};

base::Expected<std::shared_ptr<RequestFilter>> LoadDocumentOnly(const Page& page) {
  if (base::Error err = DisableScripts(page)) return err;
  return FilterRequests(page, {.blockedTypes = kShownTypes, .keepFirstDocument = true});
}

}  // namespace cdp
