#include "geminiweb/store/cookie_file.h"

#include "base/paths.h"
#include "sys/fs.h"

namespace geminiweb {

base::Expected<std::string> cookieListJson(const std::vector<Cookie>& cookies) {
  return jsontext::WriteJsonList(cookies, cookieFields);
}

base::Expected<std::vector<Cookie>> parseCookieList(std::string_view text) {
  return jsontext::ReadJsonList<Cookie>(text, cookieFields);
}

base::Error SaveCookiesToFile(const std::vector<Cookie>& cookies, const std::string& cookieFile) {
  base::Expected<std::string> text = cookieListJson(cookies);
  if (!text) return base::Error::Wrap("failed to marshal cookies: ", text.error());
  if (base::Error err = sys::MakeDirs(base::DirPath(cookieFile), 0755)) {
    return base::Error::Wrap("failed to create cookie dir: ", err);
  }
  // Through a temporary file and a rename, so that a write that fails half-way
  // (a full disk, an interrupted process) cannot cost the last good file.
  if (base::Error err = sys::ReplaceFile(cookieFile, *text, 0600)) {
    return base::Error::Wrap("failed to write cookies: ", err);
  }
  return base::Error::Success();
}

base::Expected<SaveResult> SaveCookiesToFileIfUnchanged(const std::vector<Cookie>& cookies,
                                                        const std::string& cookieFile,
                                                        std::string_view expectedText) {
  base::Expected<std::string> text = cookieListJson(cookies);
  if (!text) return base::Error::Wrap("failed to marshal cookies: ", text.error());
  auto saved = sys::ReplaceFileIfUnchanged(cookieFile, *text, expectedText, 0600);
  if (!saved) return base::Error::Wrap("failed to write cookies: ", saved.error());
  return *saved == sys::SaveOutcome::Saved ? SaveResult::Saved : SaveResult::ChangedMeanwhile;
}

base::Error CheckCookieFileWritable(const std::string& cookieFile) {
  // Keep this step, its mode and both prefixes in line with SaveCookiesToFile, or the early error
  // will differ from the save's.
  if (base::Error err = sys::MakeDirs(base::DirPath(cookieFile), 0755)) {
    return base::Error::Wrap("failed to create cookie dir: ", err);
  }
  if (base::Error err = sys::CheckReplaceable(cookieFile)) {
    return base::Error::Wrap("failed to write cookies: ", err);
  }
  return base::Error::Success();
}

base::Expected<std::vector<Cookie>> LoadCookiesFromFile(const std::string& cookieFile) {
  // A FIFO or a device in its place must not hang or flood the caller.
  base::Expected<std::string> text = sys::ReadRegularFile(cookieFile);
  if (!text) return base::Error::Wrap("failed to read cookies: ", text.error());
  base::Expected<std::vector<Cookie>> cookies = parseCookieList(*text);
  if (!cookies) return base::Error::Wrap("failed to parse cookies: ", cookies.error());
  return cookies;
}

}  // namespace geminiweb
