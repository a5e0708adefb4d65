// The rule that tells an account's app page from a visitor's.
#include "geminiweb/sign_in_marker.h"

#include <gtest/gtest.h>

namespace geminiweb {
namespace {

TEST(SignInMarker, JudgesScriptsAndLinks) {
  const std::string visitorLink = "https://accounts.google.com/ServiceLogin?continue=x";
  struct Case {
    const char* what;
    AppPageText page;
    PageAccount want;
  };
  const Case cases[] = {
      {"the marker",
       {{R"(window.WIZ_global_data = {"a":"b","SNlM0e":"AKlEn5x"};)"}, {}},
       PageAccount::SignedIn},
      {"blanks around the colon",
       {{"WIZ_global_data={\"SNlM0e\" :\n \"t\"}"}, {}},
       PageAccount::SignedIn},
      {"the marker beats a sign-in link",
       {{R"(WIZ_global_data = {"SNlM0e":"t"})"}, {visitorLink}},
       PageAccount::SignedIn},
      {"an empty value: a visitor's",
       {{R"(WIZ_global_data = {"SNlM0e":""})"}, {}},
       PageAccount::Visitor},
      {"every key empty, the link drawn by script: a visitor's",
       {{R"(WIZ_global_data = {"SNlM0e":"","oPEP7c":"", "S06Grb" : ""})"}, {}},
       PageAccount::Visitor},
      {"the e-mail without SNlM0e",
       {{R"(WIZ_global_data = {"oPEP7c":"someone@example.com","S06Grb":""})"}, {}},
       PageAccount::SignedIn},
      {"the numeric id without SNlM0e",
       {{R"(WIZ_global_data = {"oPEP7c":"","S06Grb":"1098765432"})"}, {}},
       PageAccount::SignedIn},
      {"the e-mail does not outvote an empty SNlM0e",
       {{R"(WIZ_global_data = {"SNlM0e":"","oPEP7c":"someone@example.com"})"}, {}},
       PageAccount::Neither},
      {"an e-mail without an @, an id with letters",
       {{R"(WIZ_global_data = {"oPEP7c":"someone","S06Grb":"12a"})"}, {}},
       PageAccount::Neither},
      {"a link beats empty keys",
       {{R"(WIZ_global_data = {"SNlM0e":""})"}, {visitorLink}},
       PageAccount::SignInLink},
      {"an empty key and one of another shape",
       {{R"(WIZ_global_data = {"SNlM0e":"","S06Grb":null})"}, {}},
       PageAccount::Neither},
      {"an escaped quote inside a value",
       {{R"(WIZ_global_data = {"oPEP7c":"a\"b@c"})"}, {}},
       PageAccount::SignedIn},
      {"WIZ_global_data with none of the keys (one renamed)",
       {{R"(WIZ_global_data = {"SNlM0f":"", "FdrFJe":"-42"})"}, {}},
       PageAccount::Neither},
      {"empty keys outside WIZ_global_data",
       {{R"(var x = {"SNlM0e":"","oPEP7c":""})"}, {}},
       PageAccount::Neither},
      {"a value that is no string",
       {{R"(WIZ_global_data = {"SNlM0e":null})"}, {}},
       PageAccount::Neither},
      {"the key outside WIZ_global_data",
       {{R"(var x = {"SNlM0e":"t"})"}, {}},
       PageAccount::Neither},
      {"the key as a value", {{R"(WIZ_global_data = {"k":"SNlM0e"})"}, {}}, PageAccount::Neither},
      {"a script cut after the key",
       {{R"(WIZ_global_data = {"SNlM0e":")"}, {}},
       PageAccount::Neither},
      {"ServiceLogin", {{R"(WIZ_global_data = {})"}, {visitorLink}}, PageAccount::SignInLink},
      {"a signin page",
       {{}, {"https://accounts.google.com/v3/signin/identifier?x=1"}},
       PageAccount::SignInLink},
      {"signin at the root", {{}, {"https://accounts.google.com/signin"}}, PageAccount::SignInLink},
      {"other pages of the accounts host",
       {{}, {"https://accounts.google.com/SignOutOptions", "https://accounts.google.com/"}},
       PageAccount::Neither},
      {"a sign-in path on another host",
       {{},
        {"https://evil.example/ServiceLogin", "https://accounts.google.com.evil/signin",
         "https://example.com/?u=https://accounts.google.com/ServiceLogin"}},
       PageAccount::Neither},
      {"nothing", {}, PageAccount::Neither},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(JudgeAppPage(c.page)), static_cast<int>(c.want)) << c.what;
  }
}

}  // namespace
}  // namespace geminiweb
