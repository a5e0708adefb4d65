// Reading the members of the browser's replies, for the page sources.
#include <fmt/format.h>
#include <boost/json.hpp>

#include "cdp/page/page_internal.h"

namespace cdp {

namespace json = boost::json;

std::string StringMember(const json::object& obj, std::string_view key) {
  if (auto* v = obj.if_contains(key); v && v->is_string()) return std::string(v->as_string());
  return {};
}

// Boost parses a number as int64, uint64 or double depending on its spelling and size, so a status
// sent as 200 or as 200.0 reads as 200.0 either way. Integers beyond 2^53 may be rounded.
double NumberMember(const json::object& obj, std::string_view key) {
  if (auto* v = obj.if_contains(key)) {
    if (v->is_double()) return v->as_double();
    if (v->is_int64()) return static_cast<double>(v->as_int64());
    if (v->is_uint64()) return static_cast<double>(v->as_uint64());
  }
  return 0;
}

bool BoolMember(const json::object& obj, std::string_view key) {
  auto* v = obj.if_contains(key);
  return v && v->is_bool() && v->as_bool();
}

// The pointer leads into `reply`, so it is good only while that object lives unchanged.
const json::object* ExceptionDetails(const json::object& reply) {
  if (auto* ex = reply.if_contains("exceptionDetails"); ex && ex->is_object()) {
    return &ex->as_object();
  }
  return nullptr;
}

std::string ExceptionText(const json::object& details) {
  std::string text;
  if (auto* ex = details.if_contains("exception"); ex && ex->is_object()) {
    text = StringMember(ex->as_object(), "description");
  }
  // Covers an exception object that is absent as well as one without a description.
  if (text.empty()) text = StringMember(details, "text");
  // Without a newline, find gives npos and substr keeps the whole text; "Error: x\n    at f"
  // becomes "Error: x".
  return text.substr(0, text.find('\n'));
}

base::Error ScriptFailed(const json::object& details) {
  return base::Error::New(fmt::format("script failed: {}", ExceptionText(details)));
}

}  // namespace cdp
