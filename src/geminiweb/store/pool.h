// The session pool: the saved sessions of one account directory.
//
// Layout on disk: <dir>/<name>/session.json (the record) and, once a login has
// saved cookies, <dir>/<name>/cookies.json. Opening a pool loads every valid
// session directory in byte order of the directory names; sessions created
// afterwards are appended in order of creation.
//
// Records are shared between the pool and its callers. A record's Name and
// CookieFile never change once it is in the pool; its counters and times change
// only under `mu`, so a caller that reads them while other threads use the pool
// takes `mu` too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/hook_guard.h"
#include "geminiweb/store/session.h"

namespace geminiweb {

struct SessionPool {
  std::mutex mu;  // guards `sessions` and the counters of every record in it
  std::vector<std::shared_ptr<GeminiSession>> sessions;
  std::string dir;       // as passed to NewSessionPool, not cleaned
  int64_t maxCount = 0;  // stored for the relay; nothing here enforces it

  // Makes <dir>/<name> (reusing an existing one), appends a fresh record with
  // LastUsed = now and writes its session.json. A name that is empty, ".",
  // "..", or holds '/' or a NUL byte is refused before the disk is touched. A
  // failed write of session.json is not reported: the record is still
  // returned, and the disk keeps the file that was there before.
  base::Expected<std::shared_ptr<GeminiSession>> CreateSession(const std::string& name);

  // The number of records in the list.
  int64_t Count();

  // The records' names in list order, repeats included.
  std::vector<std::string> GetSessionNames();

  // The session to use next: among those whose RateLimitEnd is not after now,
  // the lowest ActiveCount, then the oldest LastUsed, then the first in list
  // order; "no available session" when none qualifies. Where a name repeats,
  // only its last record takes part, being the one the name stands for.
  base::Expected<std::shared_ptr<GeminiSession>> GetAvailable();

  // ActiveCount + 1 and LastUsed = now for the last record named `name`.
  base::Error StartSession(const std::string& name);

  // ActiveCount - 1, never below 0, for the last record named `name`.
  base::Error EndSession(const std::string& name);

  // RateLimitEnd = now + durationMs for the last record named `name`.
  base::Error RateLimitSession(const std::string& name, int64_t durationMs);

 private:
  // Writes `s` to <dir>/<Name>/session.json, whole or not at all; failures are
  // dropped. The caller holds `mu`.
  void saveSession(const GeminiSession& s);
};

// Creates `dir` with its parents when missing and loads its sessions.
base::Expected<std::shared_ptr<SessionPool>> NewSessionPool(const std::string& dir,
                                                            int64_t maxSessions);

// The valid sessions under `dir`, in byte order of their directory names.
// Files, symbolic links and directories without a readable, valid
// session.json are skipped; only a failure to list `dir` is an error.
base::Expected<std::vector<std::shared_ptr<GeminiSession>>> loadSessions(const std::string& dir);

// Test seam: the wall clock the pool reads, in milliseconds since 1970; null
// is the system clock. The guard puts back the clock that was set before.
using PoolClock = std::function<int64_t()>;
[[nodiscard]] base::HookGuard<PoolClock> SetClockForTesting(PoolClock now);

}  // namespace geminiweb
