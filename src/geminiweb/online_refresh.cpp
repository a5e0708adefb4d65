// The refresh: the cookies of a signed-in page merged into its session's
// file, written only when they are the same sign-in and change something.
#include <algorithm>
#include <mutex>
#include <vector>

#include "geminiweb/online_internal.h"
#include "geminiweb/store/cookie_file.h"
#include "geminiweb/store/sign_in.h"
#include "sys/clock.h"
#include "sys/stop_signals.h"

namespace geminiweb::online {

namespace {

// A browser tells cookies apart by name, domain and path.
bool sameCookie(const Cookie& a, const Cookie& b) {
  return a.Name == b.Name && a.Domain == b.Domain && a.Path == b.Path;
}

// Each Google sign-in cookie the file holds is in the page, with its value:
// the page is signed in as the file's account, and still is.
bool sameSignIn(const std::vector<Cookie>& file, const std::vector<Cookie>& page) {
  return std::ranges::all_of(file, [&](const Cookie& f) {
    if (!IsGoogleSignInCookie(f)) return true;
    auto it = std::ranges::find_if(page, [&](const Cookie& c) { return sameCookie(c, f); });
    return it != page.end() && it->Value == f.Value;
  });
}

// A closed terminal or Ctrl+\ waits for a save under way, as for signport's:
// cut short, it would leave the temporary file that holds every cookie until
// the session's next save. The hold is one at a time, so the saves of the
// workers take turns; each is a few milliseconds of disk.
std::mutex saving;

struct Merged {
  std::vector<Cookie> cookies;
  bool changed = false;
};

// The file's cookies with the page's values, and the page's cookies the file
// lacks after them. The page sends only the app's host's cookies, and carries
// no expiry (GetPageCookies): the file's others, and every expiry, stay.
Merged merge(const std::vector<Cookie>& file, const std::vector<Cookie>& page) {
  Merged m{file, false};
  for (const Cookie& c : page) {
    auto it = std::ranges::find_if(m.cookies, [&](const Cookie& f) { return sameCookie(f, c); });
    if (it == m.cookies.end()) {
      m.cookies.push_back(c);
      m.changed = true;
    } else if (it->Value != c.Value) {
      it->Value = c.Value;
      m.changed = true;
    }
  }
  return m;
}

}  // namespace

void refresh(const base::Expected<std::vector<Cookie>>& now, const SessionReport& r,
             OnlineOutcome& out) {
  if (!now) {
    // GetPageCookies words a browser gone for the login's user, who can
    // keep its window open; here nobody can.
    out.Note = now.error().Is(base::ErrorKind::Closed)
                   ? "not refreshed: the browser went before its cookies could be read"
                   : "not refreshed: " + now.error().Message();
    return;
  }
  // Whatever the page ended with must not replace a sign-in: not a jar that
  // lost it, not another account's.
  if (!HoldsGoogleSignIn(*now)) {
    out.Note = "not refreshed: the page's cookies hold no sign-in";
    return;
  }
  if (!sameSignIn(r.CookieList, *now)) {
    out.Note = "not refreshed: the page's sign-in is not the file's";
    return;
  }
  Merged merged = merge(r.CookieList, *now);
  if (!merged.changed) return;
  base::Expected<SaveResult> saved = SaveResult::ChangedMeanwhile;
  {
    std::lock_guard turn(saving);
    sys::EndSignalsHeld held;
    saved = SaveCookiesToFileIfUnchanged(merged.cookies, r.CookieFile, r.CookieText);
  }
  if (!saved) {
    out.Note = "not refreshed: " + saved.error().Message();
  } else if (*saved == SaveResult::ChangedMeanwhile) {
    out.Note = "changed meanwhile; not refreshed";
  } else {
    out.Refreshed = true;
    out.SavedAt = sys::NowMillis();
  }
}

}  // namespace geminiweb::online
