// Scripts in the page's own (main) world.
#include <boost/json.hpp>

#include "cdp/page/page_internal.h"

namespace cdp {

namespace json = boost::json;

base::Expected<json::value> Evaluate(const Page& page, const std::string& expression) {
  auto r = PageCall(page, "Runtime.evaluate",
                    {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  if (!r) return r.error();
  if (const json::object* ex = ExceptionDetails(*r)) return ScriptFailed(*ex);
  if (auto* res = r->if_contains("result"); res && res->is_object()) {
    if (auto* v = res->as_object().if_contains("value")) return *v;
  }
  return json::value();
}

}  // namespace cdp
