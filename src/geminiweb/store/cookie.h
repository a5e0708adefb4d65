// One browser cookie as the library keeps it, apart from any browser.
#pragma once

#include <string>

#include "jsontext/json_text.h"

namespace geminiweb {

struct Cookie {
  std::string Name;
  std::string Value;
  std::string Domain;  // as the browser reports it; a leading dot marks a domain cookie
  std::string Path;
  double Expires = 0;  // seconds since 1970 UTC; 0 or less: no expiry recorded
  bool HTTPOnly = false;
  bool Secure = false;

  bool operator==(const Cookie&) const = default;
};

// The members of `cookies.json`, in the order they are written.
inline jsontext::JsonFields cookieFields(Cookie& c) {
  return {
      {"name", &c.Name},       {"value", &c.Value},       {"domain", &c.Domain}, {"path", &c.Path},
      {"expires", &c.Expires}, {"httpOnly", &c.HTTPOnly}, {"secure", &c.Secure},
  };
}

}  // namespace geminiweb
