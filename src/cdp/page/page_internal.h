// Private to the page sources of src/cdp (page.cpp, page_end.cpp,
// load_wait.cpp, dom.cpp, evaluate.cpp, cookies.cpp, replies.cpp,
// browser_context.cpp); nothing outside this folder includes it. What they
// share: reading the members of the browser's replies, the call every page
// operation goes through, and the two watches NewPage sets up.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "base/error.h"
#include "cdp/page/page.h"
#include "cdp/router/connection.h"

namespace cdp {

// Members of a reply. A member that is missing or of another type reads as
// "", 0 or false: a reply's shape is outside input, and every caller has a
// meaning for none (replies.cpp).
std::string StringMember(const boost::json::object& obj, std::string_view key);
double NumberMember(const boost::json::object& obj, std::string_view key);
bool BoolMember(const boost::json::object& obj, std::string_view key);

// A Runtime reply's "exceptionDetails", or null when the script did not
// throw (replies.cpp).
const boost::json::object* ExceptionDetails(const boost::json::object& reply);
// The text of a script exception, for an error message: only its first line,
// as the rest is a stack trace of our own helper script.
std::string ExceptionText(const boost::json::object& details);
// "script failed: <the exception's text>".
base::Error ScriptFailed(const boost::json::object& details);

// A call about the page on `sessionId`: the page's own session, or "" for the
// browser's calls about its target. A page never opened fails at once; a
// page gone fails at once and, when it went during the call, in place of the
// browser's words for it, with ErrorKind::Closed (page.cpp).
base::Expected<boost::json::object> CallAbout(const Page& page, const std::string& sessionId,
                                              const std::string& method,
                                              boost::json::object params);
// What a call about the page came back with, as CallAbout tells it: a
// failure because the page went meanwhile says so (page.cpp).
base::Expected<boost::json::object> AnswerAbout(const Page& page, const std::string& method,
                                                base::Expected<boost::json::object> r);
// A call on the page's own session.
base::Expected<boost::json::object> PageCall(const Page& page, const std::string& method,
                                             boost::json::object params = {});

// Follows the target's and the connection's end from now on. Made right
// after the attach and before any call on the new session: an end before it
// would make those calls fail, and one after it is heard (page_end.cpp).
std::shared_ptr<EndWatch> WatchEnd(const std::shared_ptr<Connection>& conn,
                                   const std::string& targetId, const std::string& sessionId);

// Follows the main frame's documents and their load events on `sessionId`
// from now on; the main frame's id is the target's (load_wait.cpp).
std::shared_ptr<LoadWatch> WatchLoad(const std::shared_ptr<Connection>& conn,
                                     const std::string& sessionId, const std::string& targetId);
// A navigation is sent: from now until its answer is read, and then until
// the document it brings commits, the page shows the document being left,
// whose load must not end a wait. Called before the navigation goes out, as
// its events can come before its answer.
void NavigationSent(LoadWatch& watch);
// Its answer is read: `loaderId` is the document it brings, or "" for none
// (a failed call, a navigation within the document, a download), after which
// the current document counts again.
void NavigationAnswered(LoadWatch& watch, const std::string& loaderId);

}  // namespace cdp
