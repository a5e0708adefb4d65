// The status report as text and as JSON, and what it means for the exit
// status. Pure functions of the reports, the online outcomes and the moment
// of the report, so that tests give all three.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "geminiweb/store/online_outcome.h"
#include "geminiweb/store/pool_report.h"

namespace signportstatus {

// `online`: one outcome per report, in the same order; null without --online.
struct ReportInput {
  const std::vector<geminiweb::SessionReport>* reports = nullptr;
  const std::vector<geminiweb::OnlineOutcome>* online = nullptr;
  int64_t now = 0;  // ms since 1970: what ages and rate limits are measured from
  // Columns padded to line up, for a reader at a terminal. Without it, as in
  // the journal or a pipe, the fields are separated by two spaces alone.
  bool aligned = false;
  // --min-usable: how many of the reports must be usable for exit 0; 0:
  // every one.
  int minUsable = 0;
};

// "just now", "5 minutes ago", "1 hour ago", "3 days ago", "2 months ago",
// "1 year ago"; "-" for no time (0); "in the future" for a time more than a
// minute ahead of `now`.
std::string SavedAge(int64_t savedAt, int64_t now);

// "rate-limited until 14:05" (local time; with the date when it is not
// today's), or "" when `rateLimitEnd` is not after `now`.
std::string RateLimitNote(int64_t rateLimitEnd, int64_t now);

// A session the relay can use: saved on disk, or signed in when checked.
bool Usable(const geminiweb::SessionReport& r, const geminiweb::OnlineOutcome* online);

// One line per report: name, state, (online verdict,) age, detail; in
// columns as wide as a terminal shows them when `aligned`. Every field is
// terminal-safe.
std::string TextReport(const ReportInput& in);

// One JSON array, one object per report, terminal-safe as well.
base::Expected<std::string> JsonReport(const ReportInput& in);

// What the report means for a script: 0 when every session is usable, or
// at least in.minUsable of them when it is given; else 3.
int ExitStatus(const ReportInput& in);

// Writes the report to standard output (JSON when `json`) and returns the
// exit status: 0 when every session is usable (at least in.minUsable of
// them, when it is given), 3 when not, 1 when the report could not be made
// or written (said in one line on standard error).
int WriteReport(const ReportInput& in, bool json);

// What a pool of no sessions reports ("The pool DIR holds no sessions.", or
// "[]" in JSON), with its exit status: 3, since no session is usable, so that
// a script that starts the relay after the check does not go on; 1 when it
// could not be written.
int WriteNoSessions(const std::string& pool, bool json);

// Writes `text`, the whole output of a run, to standard output: `status`
// when it was written, else 1 after one line on standard error.
int WriteWhole(std::string_view text, int status);

}  // namespace signportstatus
