// Chromium's words for a call whose document went away under it, in one
// table: the message of a server error reply (kServerError, protocol_error.h)
// that the pages' code decides on, and the same words in the text of an
// exception a script threw, which is all an exception has to tell by.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "base/error.h"
#include "cdp/router/protocol_error.h"

namespace cdp {

// V8's inspector, for a call whose context was torn down while it ran: the
// document it ran in was replaced or closed.
inline constexpr std::string_view kContextDestroyed = "Execution context was destroyed.";
// Chromium's DevTools session, for every call still pending on a renderer it
// lets go of: a navigation moved the page to another renderer, or the tab
// closed.
inline constexpr std::string_view kTargetNavigatedOrClosed = "Inspected target navigated or closed";
// V8's inspector, for a context id it does not know (any more): the world or
// document it belonged to was replaced since the id was handed out.
inline constexpr std::string_view kContextNotFound = "Cannot find context with specified id";
// V8's inspector, for a call without a context id while the frame has no
// default context: the new document's first context is not there yet.
inline constexpr std::string_view kNoDefaultContext = "Cannot find default execution context";

// Every phrase that means a document replaced under a call: a load wait
// starts over on the new document.
inline constexpr std::array<std::string_view, 4> kDocumentReplaced = {
    kContextDestroyed, kTargetNavigatedOrClosed, kContextNotFound, kNoDefaultContext};

// True when `err` is the browser's server error reply with one of the
// phrases above as its whole message.
inline bool DocumentReplaced(const base::Error& err) {
  const ProtocolError* reply = err.Detail<ProtocolError>();
  return reply && reply->code == kServerError &&
         std::ranges::find(kDocumentReplaced, reply->message) != kDocumentReplaced.end();
}

// True when an exception's text tells of a document replaced: it holds one
// of the phrases, its closing full stop aside, anywhere in it.
inline bool TextSaysDocumentReplaced(std::string_view text) {
  return std::ranges::any_of(kDocumentReplaced, [text](std::string_view phrase) {
    if (phrase.ends_with('.')) phrase.remove_suffix(1);
    return text.find(phrase) != std::string_view::npos;
  });
}

}  // namespace cdp
