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
  Neither,
};

// What the page holds, as read from it: the text of every inline script and
// the address of every link, in document order.
struct AppPageText {
  std::vector<std::string> inlineScripts;
  std::vector<std::string> linkTargets;  // absolute, as the browser resolved them
};

// The rule, as today's community clients of the app have it: the app page
// that Google serves to an account carries, in an inline script, its
// `WIZ_global_data` object with a non-empty `SNlM0e` value, the token the
// app's own requests are made with; a visitor's page has none, or an empty
// one. A visitor is offered a link to accounts.google.com/ServiceLogin or to
// one of its `/signin` pages. The marker wins over a link: an account's page
// has links to the accounts host too. The marker's value is a credential and
// never leaves this function.
PageAccount JudgeAppPage(const AppPageText& page);

// Reads the inline scripts and the links of `page`'s main document in one
// call, through an isolated world of ours, where the page's scripts cannot
// change what the read sees (page globals are not visible from there, hence
// the script text). At most 500 of each, and 8 Mi UTF-16 units of each
// kind's text; what lies beyond is not read.
base::Expected<AppPageText> ReadAppPage(const cdp::Page& page);

}  // namespace geminiweb
