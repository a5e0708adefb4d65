// Reading the page's main document through an isolated world of ours, whose
// built-ins the page's scripts cannot reach.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/json.hpp>

#include "cdp/page/page_internal.h"
#include "cdp/page/document_gone.h"

namespace cdp {

namespace json = boost::json;

namespace {

// Runtime.callFunctionOn on `objectId` with plain values as arguments.
base::Expected<json::object> CallFunction(const Page& page, const std::string& objectId,
                                          const char* function, json::array args, bool byValue) {
  json::array wrapped;
  for (auto& a : args) wrapped.push_back(json::object{{"value", a}});
  auto r = PageCall(page, "Runtime.callFunctionOn",
                    {{"objectId", objectId},
                     {"functionDeclaration", function},
                     {"arguments", std::move(wrapped)},
                     {"returnByValue", byValue},
                     {"awaitPromise", false}});
  if (!r) return r.error();
  if (const json::object* ex = ExceptionDetails(*r)) return ScriptFailed(*ex);
  if (auto* res = r->if_contains("result"); res && res->is_object()) return res->as_object();
  return json::object();
}

// The remote object's value when returned by value, as text.
std::string ValueText(const json::object& remote) {
  const json::value* v = remote.if_contains("value");
  if (!v || v->is_null()) return StringMember(remote, "type") == "undefined" ? "" : "null";
  if (v->is_string()) return std::string(v->as_string());
  return json::serialize(*v);
}

// A property name that is an array index: decimal digits only, within range.
// Anything else (a sign, blanks, too many digits) is no index.
std::optional<std::size_t> ArrayIndex(std::string_view name) {
  std::size_t index = 0;
  const char* end = name.data() + name.size();
  auto [stop, ec] = std::from_chars(name.data(), end, index);
  if (name.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return index;
}

// The isolated world our element scripts run in. Its globals and prototypes
// are its own, so nothing the page does to Array, Element or the rest can
// change what they see; the DOM underneath is the same.
constexpr const char* kWorldName = "cdp-utility";

// The browser's answer for a context id it does not know (any more): its
// document was replaced since the world was made.
bool ContextGone(const base::Error& err) {
  return IsProtocolError(err, kServerError, kContextNotFound);
}

// The main document, as an object of a new isolated world on the page's main
// frame (whose frame id is the target id). Everything done through this
// object, and through the objects that calls on it return, runs in that
// world. A world lives only as long as its document, and after a cross-site
// navigation the new renderer may hand out the same context ids again, so a
// world is made for each use and never kept; when the document is replaced
// between the world's making and its first use, another is made.
base::Expected<std::string> IsolatedDocument(const Page& page) {
  base::Error gone;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto world = PageCall(page, "Page.createIsolatedWorld",
                          {{"frameId", page.targetId}, {"worldName", kWorldName}});
    if (!world) return world.error();
    const json::value* contextId = world->if_contains("executionContextId");
    if (!contextId || !(contextId->is_int64() || contextId->is_uint64())) {
      return base::Error::New("Page.createIsolatedWorld: no execution context");
    }
    auto doc =
        PageCall(page, "Runtime.evaluate", {{"expression", "document"}, {"contextId", *contextId}});
    if (!doc) {
      if (!ContextGone(doc.error())) return doc.error();
      gone = doc.error();
      continue;
    }
    if (const json::object* ex = ExceptionDetails(*doc)) return ScriptFailed(*ex);
    std::string objectId;
    if (auto* res = doc->if_contains("result"); res && res->is_object()) {
      objectId = StringMember(res->as_object(), "objectId");
    }
    if (objectId.empty()) return base::Error::New("no document");
    return objectId;
  }
  return gone;
}

}  // namespace

base::Expected<std::vector<Element>> QuerySelectorAll(const Page& page,
                                                      const std::string& selector) {
  auto docId = IsolatedDocument(page);
  if (!docId) return docId.error();
  // The selector travels as an argument, never as script text.
  auto arr =
      CallFunction(page, *docId, "function(s) { return Array.from(this.querySelectorAll(s)); }",
                   {json::string(selector)}, false);
  if (!arr) return arr.error();
  auto props = PageCall(page, "Runtime.getProperties",
                        {{"objectId", StringMember(*arr, "objectId")}, {"ownProperties", true}});
  if (!props) return props.error();
  std::vector<std::pair<std::size_t, Element>> found;
  if (auto* list = props->if_contains("result"); list && list->is_array()) {
    for (auto& p : list->as_array()) {
      if (!p.is_object()) continue;
      std::optional<std::size_t> index = ArrayIndex(StringMember(p.as_object(), "name"));
      if (!index) continue;  // "length", or nothing an array of ours would hold
      auto* value = p.as_object().if_contains("value");
      if (!value || !value->is_object()) continue;
      found.emplace_back(*index, Element{page, StringMember(value->as_object(), "objectId")});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Element> out;
  for (auto& [i, el] : found) out.push_back(std::move(el));
  return out;
}

base::Expected<json::value> CallOnIsolatedDocument(const Page& page, const std::string& function,
                                                   json::array args) {
  auto docId = IsolatedDocument(page);
  if (!docId) return docId.error();
  auto r = CallFunction(page, *docId, function.c_str(), std::move(args), true);
  if (!r) return r.error();
  if (const json::value* v = r->if_contains("value")) return *v;
  return json::value();  // undefined
}

base::Expected<std::string> Property(const Element& el, const std::string& name) {
  auto r = CallFunction(el.page, el.objectId, "function(n) { return this[n]; }",
                        {json::string(name)}, true);
  if (!r) return r.error();
  return ValueText(*r);
}

base::Expected<std::optional<std::string>> Attribute(const Element& el, const std::string& name) {
  auto r = CallFunction(el.page, el.objectId, "function(n) { return this.getAttribute(n); }",
                        {json::string(name)}, true);
  if (!r) return r.error();
  const json::value* v = r->if_contains("value");
  if (!v || !v->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(v->as_string()));
}

base::Expected<std::string> DisplayText(const Element& el) {
  static const char* const kText =
      "function() {"
      " switch (this.tagName) {"
      "  case 'INPUT': case 'TEXTAREA': return this.value || this.placeholder || '';"
      "  case 'SELECT': return Array.from(this.selectedOptions).map(o => o.innerText).join(',');"
      "  default: return this.innerText === undefined ? '' : this.innerText;"
      " } }";
  auto r = CallFunction(el.page, el.objectId, kText, {}, true);
  if (!r) return r.error();
  return ValueText(*r);
}

}  // namespace cdp
