// cli-config.json sign-in detection on any text. The answer depends on the
// JSON value alone: the same text gives the same answer, white space around
// it changes nothing, nor does respelling the value (Boost.JSON's own
// serialization of it); a text that is not JSON never counts as signed in.
// And within any object, an exact authInfo member decides: with a non-empty
// email string it is signed in, with an empty one it is not.
#include <string>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "env/env.h"
#include "fuzz/check.h"

namespace {

namespace json = boost::json;
using fuzzcheck::Require;

bool Detect(std::string_view text) {
  return env::isAuthenticatedConfigText(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzcheck::Text(data, size);
  const bool answer = Detect(text);
  Require(Detect(text) == answer, "the same text gave two answers");
  Require(Detect(" \n\t" + std::string(text) + "\r\n ") == answer,
          "white space around the text changed the answer");

  json::monotonic_resource mr;
  json::parse_options opts;
  opts.max_depth = 10000;
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec, &mr, opts);
  if (ec) {
    Require(!answer, "a text that is not JSON counts as signed in");
    return 0;
  }
  if (!doc.is_object()) {
    Require(!answer, "a JSON value that is not an object counts as signed in");
    return 0;
  }
  // Boost.JSON writes a number too large for a double (1e999 reads as
  // infinity) as "Infinity", which is no JSON; such a value has no respelling.
  std::string respelt = json::serialize(doc);
  json::parse(respelt, ec, &mr, opts);
  if (ec) return 0;
  Require(Detect(respelt) == answer, "respelling the same JSON changed the answer");
  json::object& obj = doc.get_object();
  obj["authInfo"] = json::object{{"email", "someone@example.com"}};
  Require(Detect(json::serialize(doc)), "an exact authInfo.email was not seen");
  obj["authInfo"] = json::object{{"email", ""}};
  Require(!Detect(json::serialize(doc)), "an empty exact authInfo.email counts as signed in");
  return 0;
}
