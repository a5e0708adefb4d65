// Chromium encodes a string that holds a lone UTF-16 surrogate (page text,
// an attribute set from script, a cookie whose bytes decode to one) as a bare
// "\ud800" escape. That is valid JSON text but names no Unicode character, and
// Boost.JSON refuses the whole message for it.
#pragma once

#include <string>

namespace cdp {

// `json` with every unpaired surrogate escape ("\ud800" not followed by a low
// surrogate escape, or "\udc00" not preceded by a high one) replaced by
// "\ufffd", as a browser does when it decodes such text. Escape pairs and the
// literal text "\\ud800" (an escaped backslash, then "ud800") stay as they
// are. The replacement has the same length, so this never moves a byte.
std::string ReplaceLoneSurrogates(std::string json);

}  // namespace cdp
