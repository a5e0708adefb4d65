// One saved Gemini web session and its record file, session.json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "jsontext/json_text.h"

namespace geminiweb {

struct GeminiSession {
  std::string Name;        // also the name of the session's directory
  std::string CookieFile;  // path of the session's cookies.json
  int64_t LastUsed = 0;    // milliseconds since 1970-01-01 00:00 UTC
  int64_t ActiveCount = 0;
  int64_t RateLimitEnd = 0;  // milliseconds since 1970; not usable before it
};

// True when `name` can name a directory directly inside the pool: not empty,
// not "." or "..", and free of '/' and NUL bytes.
bool isSessionName(std::string_view name);

// The record's members in file order, under their session.json keys.
jsontext::JsonFields sessionFields(GeminiSession& s);

// The seven-line text of session.json for `s`.
base::Expected<std::string> sessionJson(GeminiSession s);

// Reads a session.json text into a fresh record; an error for anything the
// reader rules refuse.
base::Expected<GeminiSession> parseSession(std::string_view text);

}  // namespace geminiweb
