// The session.json reader on any text: what it accepts must write, read back
// and write again to the same text; where the strings were valid UTF-8 the
// record read back is the record first read.
#include <string>

#include "fuzz/check.h"
#include "geminiweb/store/session.h"

namespace {

using fuzzcheck::Fail;
using fuzzcheck::Require;
using geminiweb::GeminiSession;

bool Same(const GeminiSession& a, const GeminiSession& b) {
  return a.Name == b.Name && a.CookieFile == b.CookieFile && a.LastUsed == b.LastUsed &&
         a.ActiveCount == b.ActiveCount && a.RateLimitEnd == b.RateLimitEnd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = geminiweb::parseSession(fuzzcheck::Text(data, size));
  if (!first) return 0;
  auto text1 = geminiweb::sessionJson(*first);
  Require(text1.ok(), "a session that was read cannot be written", text1.error().Message());
  auto second = geminiweb::parseSession(*text1);
  Require(second.ok(), "the writer's text does not read back", second.error().Message());
  auto text2 = geminiweb::sessionJson(*second);
  Require(text2.ok(), "a session read from the writer's text cannot be written");
  if (*text2 != *text1) {
    Fail("write(read(write(read(x)))) differs from write(read(x))",
         *text1 + "\n  --- became ---\n  " + *text2);
  }
  if (fuzzcheck::IsUtf8(first->Name) && fuzzcheck::IsUtf8(first->CookieFile)) {
    Require(Same(*second, *first), "a valid session changes on a write and a read", *text1);
  }
  return 0;
}
