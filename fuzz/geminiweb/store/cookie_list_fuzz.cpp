// The cookie list reader on any text. The reader may refuse a text, but what
// it accepts the writer must write, the writer's text must read back, and a
// second round must change nothing: bad bytes become \ufffd on the first
// write and stay that way. Where every string was valid UTF-8 the second read
// gives back exactly the cookies of the first (floats included, which the
// writer prints in their shortest round-trip form).
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "geminiweb/store/cookie_file.h"

namespace {

using fuzzcheck::Fail;
using fuzzcheck::Require;
using geminiweb::Cookie;

bool AllUtf8(const std::vector<Cookie>& cookies) {
  for (const Cookie& c : cookies) {
    for (const std::string* s : {&c.Name, &c.Value, &c.Domain, &c.Path}) {
      if (!fuzzcheck::IsUtf8(*s)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = geminiweb::parseCookieList(fuzzcheck::Text(data, size));
  if (!first) return 0;
  auto text1 = geminiweb::cookieListJson(*first);
  Require(text1.ok(), "cookies that were read cannot be written", text1.error().Message());
  auto second = geminiweb::parseCookieList(*text1);
  Require(second.ok(), "the writer's text does not read back", second.error().Message());
  auto text2 = geminiweb::cookieListJson(*second);
  Require(text2.ok(), "cookies read from the writer's text cannot be written");
  if (*text2 != *text1) {
    Fail("write(read(write(read(x)))) differs from write(read(x))",
         *text1 + "\n  --- became ---\n  " + *text2);
  }
  if (AllUtf8(*first)) {
    Require(*second == *first, "valid cookies change on a write and a read", *text1);
  }
  return 0;
}
