#include "cdp/page/response_status.h"

#include <atomic>

#include <boost/json.hpp>

#include "cdp/page/page_internal.h"

namespace cdp {

namespace json = boost::json;

struct ResponseStatusWatch {
  // Written on the connection's reader thread, read on the caller's.
  std::shared_ptr<std::atomic<int>> status = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Subscription> sub;
};

base::Expected<std::shared_ptr<ResponseStatusWatch>> WatchResponseStatus(const Page& page) {
  auto watch = std::make_shared<ResponseStatusWatch>();
  // Subscribed before the enable, so that no response after it is missed.
  watch->sub = Subscribe(page.conn, page.sessionId,
                         [status = watch->status, frame = page.targetId](
                             const std::string& method, const json::object& params) {
                           if (method != "Network.responseReceived") return;
                           if (StringMember(params, "type") != "Document" ||
                               StringMember(params, "frameId") != frame) {
                             return;
                           }
                           const json::value* response = params.if_contains("response");
                           if (!response || !response->is_object()) return;
                           double code = NumberMember(response->as_object(), "status");
                           // The browser's own pages report none; anything out of range is none
                           // too.
                           status->store(code >= 100 && code < 1000 ? static_cast<int>(code) : 0);
                         });
  auto enabled = PageCall(page, "Network.enable");
  if (!enabled) return enabled.error();
  return watch;
}

int LastResponseStatus(const ResponseStatusWatch& watch) {
  return watch.status->load();
}

}  // namespace cdp
