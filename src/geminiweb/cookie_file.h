// The cookie file `cookies.json`: a session's cookies between the login tool,
// which writes them, and whoever loads them into a browser later.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "geminiweb/cookie.h"

namespace geminiweb {

// Writes `cookies` to `cookieFile`, creating its directory (0755) when
// missing. The file (0600 when new; an existing one keeps its bits) is
// replaced as a whole: when the write fails the previous file stays intact.
base::Error SaveCookiesToFile(const std::vector<Cookie>& cookies, const std::string& cookieFile);

// The cookies of `cookieFile` in file order; a file holding `null` or `[]`
// gives none. A missing or invalid file fails as a whole.
base::Expected<std::vector<Cookie>> LoadCookiesFromFile(const std::string& cookieFile);

}  // namespace geminiweb
