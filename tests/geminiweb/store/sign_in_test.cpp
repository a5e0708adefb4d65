// Which cookies count as a Google sign-in, in a list and in a cookie file.
#include "geminiweb/store/sign_in.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geminiweb/store/cookie_file.h"
#include "support/scratch.h"
#include "sys/fs.h"

namespace geminiweb {
namespace {

// Takes the domain before the value, though Cookie is filled in the order name, value, domain. The
// path and the last three fields are the same for each cookie made here, so a case's result can
// turn only on name, domain and value.
Cookie Named(std::string name, std::string domain, std::string value = "v") {
  return {std::move(name), std::move(value), std::move(domain), "/", 0, true, true};
}

// The rows pair each accepted form with near misses: one leading dot is optional, so "google.com"
// and ".google.com" both pass, while "..google.com", a subdomain or a longer name fails. An empty
// value does not count, yet it does not spoil a full cookie beside it.
TEST(HoldsGoogleSignIn, AnAccountCookieOfGoogleComAndNothingElse) {
  struct Case {
    const char* label;
    std::vector<Cookie> cookies;
    bool signedIn;
  };
  const Case cases[] = {
      {"__Secure-1PSID of .google.com", {Named("__Secure-1PSID", ".google.com")}, true},
      {"SID of google.com, no dot", {Named("SID", "google.com")}, true},
      {"host names ignore case", {Named("SID", ".Google.COM")}, true},
      {"one among others",
       {Named("NID", ".google.com"), Named("AEC", ".google.com"), Named("SID", ".google.com")},
       true},
      {"no cookies", {}, false},
      {"a sign-in page's cookies",
       {Named("NID", ".google.com"), Named("AEC", ".google.com")},
       false},
      {"one host's SID", {Named("SID", "gemini.google.com")}, false},
      {"another Google host's", {Named("__Secure-1PSID", "accounts.google.com")}, false},
      {"a look-alike domain", {Named("SID", "evilgoogle.com")}, false},
      {"google.com under another", {Named("SID", ".google.com.example")}, false},
      {"two dots", {Named("SID", "..google.com")}, false},
      {"names are exact",
       {Named("sid", ".google.com"), Named("__Secure-3PSID", ".google.com")},
       false},
      {"a longer name", {Named("SIDCC", ".google.com")}, false},
      {"an empty SID", {Named("SID", ".google.com", "")}, false},
      {"an empty __Secure-1PSID", {Named("__Secure-1PSID", "google.com", "")}, false},
      {"an empty SID beside a full one",
       {Named("SID", ".google.com", ""), Named("__Secure-1PSID", ".google.com")},
       true},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(HoldsGoogleSignIn(tc.cookies), tc.signedIn) << tc.label;
  }
}

// A file that cannot be read as a cookie list holds nothing worth keeping.
TEST(CookieFileHoldsGoogleSignIn, OnlyAReadableListWithASignIn) {
  testsupport::TempDir tmp{"sign-in-test-"};
  const std::string dir = tmp.path();
  // The save returns an error that tests true on failure, so ASSERT_FALSE demands that the file
  // was written.
  ASSERT_FALSE(SaveCookiesToFile({Named("NID", ".google.com"), Named("SID", ".google.com")},
                                 dir + "/signed-in.json"));
  ASSERT_FALSE(SaveCookiesToFile({Named("NID", ".google.com")}, dir + "/signed-out.json"));
  ASSERT_FALSE(SaveCookiesToFile({Named("SID", ".google.com", "")}, dir + "/cleared.json"));
  // The text breaks off right after the name SID, so a plain search for the name would find it;
  // only parsing the whole list rejects it.
  ASSERT_FALSE(sys::ReplaceFile(dir + "/cut.json", "[\n  {\n    \"name\": \"SID\",", 0600));
  ASSERT_FALSE(sys::MakeDirs(dir + "/a-dir.json", 0755));
  EXPECT_TRUE(CookieFileHoldsGoogleSignIn(dir + "/signed-in.json"));
  // Nothing above creates missing.json, so the last name covers a path with no file behind it.
  for (const char* name :
       {"signed-out.json", "cleared.json", "cut.json", "a-dir.json", "missing.json"}) {
    EXPECT_FALSE(CookieFileHoldsGoogleSignIn(dir + "/" + name)) << name;
  }
}

}  // namespace
}  // namespace geminiweb
