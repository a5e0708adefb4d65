// The cookie file `cookies.json`: a session's cookies between the login tool,
// which writes them, and whoever loads them into a browser later.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "geminiweb/store/cookie.h"

namespace geminiweb {

// The text of `cookies.json` for `cookies`: an array, or `null` when empty.
base::Expected<std::string> cookieListJson(const std::vector<Cookie>& cookies);

// The cookies of a `cookies.json` text in order; `null` or `[]` gives none.
base::Expected<std::vector<Cookie>> parseCookieList(std::string_view text);

// Writes `cookies` to `cookieFile`, creating its directory (0755) when
// missing. The file (0600 when new; an existing one keeps its bits) is
// replaced as a whole: when the write fails the previous file stays intact.
base::Error SaveCookiesToFile(const std::vector<Cookie>& cookies, const std::string& cookieFile);

enum class SaveResult { Saved, ChangedMeanwhile };

// SaveCookiesToFile for a file that was read before: made only while
// `cookieFile` holds exactly `expectedText`, checked under the same lock that
// every save of a cookie file holds, so that a login saving the same file at
// the same moment is never overwritten. When it holds anything else, or is
// gone, nothing is written: ChangedMeanwhile. Creates no folder.
base::Expected<SaveResult> SaveCookiesToFileIfUnchanged(const std::vector<Cookie>& cookies,
                                                        const std::string& cookieFile,
                                                        std::string_view expectedText);

// What SaveCookiesToFile(cookies, cookieFile) needs, checked without writing
// a cookie: its directory (made when missing, as the save makes it), and a
// file at `cookieFile` that the save can replace. Fails with the error that
// the save would give, so that a login can refuse at once instead of after
// the sign-in.
base::Error CheckCookieFileWritable(const std::string& cookieFile);

// The cookies of `cookieFile` in file order; a file holding `null` or `[]`
// gives none. A missing or invalid file fails as a whole.
base::Expected<std::vector<Cookie>> LoadCookiesFromFile(const std::string& cookieFile);

}  // namespace geminiweb
