// The report on the sessions saved in a pool, read from the disk alone: which
// of them hold a sign-in that the relay can load, and why the others do not.
// No browser here; an online check starts from these reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "geminiweb/store/cookie.h"

namespace geminiweb {

enum class SavedState { Saved, NoSignIn, NoCookies, Unreadable, NotASession, Missing };

// "saved", "no-sign-in", "no-cookies", "unreadable", "not-a-session",
// "missing".
std::string_view SavedStateName(SavedState state);

struct SessionReport {
  std::string Name;  // the folder's name, which signport takes
  SavedState State = SavedState::Missing;
  unsigned Mode = 0;         // cookies.json's permission bits
  std::string CookieFile;    // its cookies.json path ("" for missing)
  int64_t SavedAt = 0;       // cookies.json's modification time, ms since 1970; 0: none
  int64_t Cookies = 0;       // how many cookies the file holds
  int64_t RateLimitEnd = 0;  // session.json's rate_limit_end (ms since 1970)
  std::string Detail;  // why (for unreadable / not-a-session), plus notes; raw text, not escaped
  // Never printed. What the online check starts from, and what a refresh
  // compares the file against before it writes.
  std::string CookieText;          // cookies.json's bytes exactly as read
  std::vector<Cookie> CookieList;  // parsed from CookieText
};

struct PoolReportOptions {
  // Keep each file's CookieText and CookieList in its report, for an online
  // check. The report on disk alone drops them: across a large pool they
  // would be most of the program's memory.
  bool KeepCookies = true;
};

// The sessions of the pool at `dir` in the pool's order (byte order of the
// folder names), restricted to `names` when not empty (in the order given; a
// name with no folder gives State Missing). Folders and symbolic links to
// folders are reported; other files in the pool are not. Never creates
// anything. An error only when the pool itself cannot be read (missing, not a
// folder, unreadable).
base::Expected<std::vector<SessionReport>> ReadPoolReport(const std::string& dir,
                                                          const std::vector<std::string>& names,
                                                          PoolReportOptions opts = {});

// The names of the sessions that ReadPoolReport(dir, {}) reports, leaving out
// the not-a-session folders: for scripts and shell completion.
base::Expected<std::vector<std::string>> ReadPoolNames(const std::string& dir);

}  // namespace geminiweb
