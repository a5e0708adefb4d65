// What the Gemini app's page shows of its account: the one rule the online
// check of a saved session decides by.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cdp/page/page.h"

namespace geminiweb {

enum class PageAccount {
  SignedIn,    // the signed-in marker
  SignInLink,  // a link to Google's sign-in, and no marker
  Visitor,     // no marker or link, but the account's keys, every one empty
  Neither,
};

// What the page holds, as read from it: the text of every inline script that
// can hold the marker (one that names `WIZ_global_data`) and the address of
// every link, in document order.
struct AppPageText {
  std::vector<std::string> inlineScripts;
  std::vector<std::string> linkTargets;  // absolute, as the browser resolved them
};

// The rule, as today's community clients of the app have it: the app page
// that Google serves to an account carries, in an inline script, its
// `WIZ_global_data` object with a non-empty `SNlM0e` value, the token the
// app's own requests are made with. Google has served signed-in pages
// without `SNlM0e` for a while, so when that key is missing, the account's
// e-mail (`oPEP7c`, a value with an `@`) or its numeric id (`S06Grb`) marks
// an account's page too. A visitor is offered a link to
// accounts.google.com/ServiceLogin or to one of its `/signin` pages; the
// marker wins over a link, as an account's page links to the accounts host
// too. The real page may draw that link by script, so a page whose
// `WIZ_global_data` holds at least one of the three keys, each of them
// empty, is a visitor's too. Anything else (no such object, none of the
// keys, a value of another shape) is neither: a key Google renames must
// never read as a sign-out. The values are credentials and never leave this
// function.
PageAccount JudgeAppPage(const AppPageText& page);

// Reads the inline scripts that name `WIZ_global_data` and the links of
// `page`'s main document in one call, through an isolated world of ours,
// where the page's scripts cannot change what the read sees (page globals
// are not visible from there, hence the script text); the app's other
// scripts, megabytes of them, never cross the connection. At most 500 of
// each, and 8 Mi UTF-16 units of each kind's text; what lies beyond is not
// read.
base::Expected<AppPageText> ReadAppPage(const cdp::Page& page);

}  // namespace geminiweb
