// Browser contexts: cookie jars and storage of their own inside one browser,
// so that pages in different contexts cannot see each other's sign-in.
#include <boost/json.hpp>

#include "cdp/page/page_internal.h"

namespace cdp {

base::Expected<std::string> CreateBrowserContext(Connection& conn, Deadline deadline) {
  auto r = Call(conn, "", "Target.createBrowserContext", {}, deadline);
  if (!r) return r.error();
  std::string id = StringMember(*r, "browserContextId");
  if (id.empty()) return base::Error::New("Target.createBrowserContext: no browserContextId");
  return id;
}

base::Error DisposeBrowserContext(Connection& conn, const std::string& id, Deadline deadline) {
  auto r = Call(conn, "", "Target.disposeBrowserContext", {{"browserContextId", id}}, deadline);
  return r ? base::Error::Success() : r.error();
}

}  // namespace cdp
