/*
 * Converts a session record to and from its JSON text, with one field table serving both
 * directions so that the same keys are written and read.
 */
#include "geminiweb/store/session.h"

namespace geminiweb {

bool isSessionName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

jsontext::JsonFields sessionFields(GeminiSession& s) {
  return {
      {"name", &s.Name},
      {"cookie_file", &s.CookieFile},
      {"last_used", &s.LastUsed},
      {"active_count", &s.ActiveCount},
      {"rate_limit_end", &s.RateLimitEnd},
  };
}

// Taken by value because sessionFields hands out pointers to mutable members.
base::Expected<std::string> sessionJson(GeminiSession s) {
  return jsontext::WriteJsonRecord(sessionFields(s));
}

base::Expected<GeminiSession> parseSession(std::string_view text) {
  GeminiSession s;
  if (base::Error err = jsontext::ReadJsonRecord(text, sessionFields(s))) return err;
  return s;
}

}  // namespace geminiweb
