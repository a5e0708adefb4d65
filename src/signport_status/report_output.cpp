#include "signport_status/report_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "base/terminal_text.h"
#include "jsontext/json_text.h"
#include "sys/clock.h"
#include "sys/console.h"

namespace signportstatus {
namespace {

using Sink = std::function<void(std::string_view)>;
using geminiweb::OnlineOutcome;
using geminiweb::SessionReport;

std::string shown(std::string_view outside) {
  return base::TerminalSafe(outside, base::LineBreaks::Escape);
}

void addNote(std::string& detail, std::string_view note) {
  if (note.empty()) return;
  if (!detail.empty()) detail += "; ";
  detail += note;
}

const OnlineOutcome* outcomeOf(const ReportInput& in, std::size_t i) {
  return in.online && i < in.online->size() ? &(*in.online)[i] : nullptr;
}

// What the disk says beyond the state: the store's reasons and notes, and a
// rate limit still in force.
std::string diskDetail(const SessionReport& r, int64_t now) {
  std::string detail = r.Detail;
  addNote(detail, RateLimitNote(r.RateLimitEnd, now));
  return detail;
}

}  // namespace

std::string SavedAge(int64_t savedAt, int64_t now) {
  if (savedAt == 0) return "-";
  int64_t ago = now - savedAt;
  if (ago < -60'000) return "in the future";
  int64_t minutes = ago / 60'000;
  if (minutes < 1) return "just now";
  auto count = [](int64_t n, std::string_view unit) {
    return fmt::format("{} {}{} ago", n, unit, n == 1 ? "" : "s");
  };
  if (minutes < 60) return count(minutes, "minute");
  int64_t hours = minutes / 60;
  if (hours < 24) return count(hours, "hour");
  int64_t days = hours / 24;
  if (days < 60) return count(days, "day");
  if (days < 365) return count(days / 30, "month");
  return count(days / 365, "year");
}

std::string RateLimitNote(int64_t rateLimitEnd, int64_t now) {
  if (rateLimitEnd <= now) return "";
  sys::LocalTime end = sys::LocalTimeOf(rateLimitEnd);
  sys::LocalTime today = sys::LocalTimeOf(now);
  if (end.year == today.year && end.month == today.month && end.day == today.day) {
    return fmt::format("rate-limited until {:02}:{:02}", end.hour, end.minute);
  }
  return fmt::format("rate-limited until {}-{:02}-{:02} {:02}:{:02}", end.year, end.month, end.day,
                     end.hour, end.minute);
}

namespace {

// A refresh is a new save: its time is the session's, not the one read.
int64_t savedAtOf(const SessionReport& r, const OnlineOutcome* o) {
  return o && o->Refreshed && o->SavedAt != 0 ? o->SavedAt : r.SavedAt;
}

}  // namespace

bool Usable(const SessionReport& r, const OnlineOutcome* online) {
  if (online) return online->Checked && online->Verdict == geminiweb::OnlineVerdict::SignedIn;
  return r.State == geminiweb::SavedState::Saved;
}

namespace {

// The columns of one line: name, state, online verdict (with --online), age;
// the detail last, unpadded.
using Row = std::array<std::string, 5>;

Row rowOf(const ReportInput& in, std::size_t i) {
  const SessionReport& r = (*in.reports)[i];
  const OnlineOutcome* o = outcomeOf(in, i);
  std::string detail = diskDetail(r, in.now);
  std::string verdict;
  if (in.online) {
    verdict = o && o->Checked ? std::string(geminiweb::OnlineVerdictName(o->Verdict)) : "-";
    if (o) {
      addNote(detail, o->Reason);
      if (o->Refreshed) addNote(detail, "refreshed");
      addNote(detail, o->Note);
    }
  }
  return {shown(r.Name), std::string(geminiweb::SavedStateName(r.State)), std::move(verdict),
          SavedAge(savedAtOf(r, o), in.now), shown(detail)};
}

// Output is handed on in pieces of about this size, so that a large pool's
// report is never held whole.
constexpr std::size_t kPiece = 64 << 10;

// The lines, made twice over: once for the columns' widths, once to write,
// which keeps no more than one line and one piece at a time.
void textReport(const ReportInput& in, const Sink& sink) {
  std::size_t n = in.reports->size();
  std::array<std::size_t, 4> width{};
  for (std::size_t i = 0; in.aligned && i < n; ++i) {
    Row row = rowOf(in, i);
    for (std::size_t c = 0; c < width.size(); ++c) {
      width[c] = std::max(width[c], base::TerminalColumns(row[c]));
    }
  }
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    Row row = rowOf(in, i);
    std::size_t start = out.size();
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c == 2 && !in.online) continue;
      if (c > 0) out += "  ";
      out += row[c];
      if (in.aligned && c < width.size()) {
        out.append(width[c] - base::TerminalColumns(row[c]), ' ');
      }
    }
    std::size_t end = out.find_last_not_of(' ');
    out.resize(end == std::string::npos || end < start ? start : end + 1);
    out += '\n';
    if (out.size() >= kPiece) {
      sink(out);
      out.clear();
    }
  }
  if (!out.empty()) sink(out);
}

// The records one at a time, terminal-safe: strings escape DEL and the C1
// controls, and show a byte that is not UTF-8 as the lines do.
base::Error jsonReport(const ReportInput& in, const Sink& sink) {
  const auto& reports = *in.reports;
  jsontext::JsonListWriter list{.Style = {.TerminalSafe = true}};
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const SessionReport& r = reports[i];
    std::string name = r.Name, state(geminiweb::SavedStateName(r.State)), cookieFile = r.CookieFile;
    std::string detail = diskDetail(r, in.now);
    int64_t savedAt = savedAtOf(r, outcomeOf(in, i)), cookies = r.Cookies,
            rateLimitEnd = r.RateLimitEnd;
    std::optional<std::string> online;
    std::string reason;
    bool refreshed = false;
    jsontext::JsonFields fields = {
        {"name", &name},        {"state", &state},     {"cookie_file", &cookieFile},
        {"saved_at", &savedAt}, {"cookies", &cookies}, {"rate_limit_end", &rateLimitEnd},
        {"detail", &detail},
    };
    if (in.online) {
      if (const OnlineOutcome* o = outcomeOf(in, i)) {
        if (o->Checked) online = std::string(geminiweb::OnlineVerdictName(o->Verdict));
        reason = o->Reason;
        refreshed = o->Refreshed;
        addNote(detail, o->Note);
      }
      fields.push_back({"online", &online});
      fields.push_back({"reason", &reason});
      fields.push_back({"refreshed", &refreshed});
    }
    if (base::Error err = jsontext::AddJsonListRecord(list, fields)) {
      return base::Error::Wrap("failed to write the report: ", err);
    }
    if (list.Text.size() >= kPiece) {
      sink(list.Text);
      list.Text.clear();
    }
  }
  jsontext::EndJsonList(list);
  sink(list.Text);
  return base::Error::Success();
}

}  // namespace

std::string TextReport(const ReportInput& in) {
  std::string out;
  textReport(in, [&](std::string_view piece) { out += piece; });
  return out;
}

base::Expected<std::string> JsonReport(const ReportInput& in) {
  std::string out;
  if (base::Error err = jsonReport(in, [&](std::string_view piece) { out += piece; })) return err;
  return out;
}

int ExitStatus(const ReportInput& in) {
  std::size_t usable = 0;
  for (std::size_t i = 0; i < in.reports->size(); ++i) {
    if (Usable((*in.reports)[i], outcomeOf(in, i))) ++usable;
  }
  if (in.minUsable > 0) return usable >= static_cast<std::size_t>(in.minUsable) ? 0 : 3;
  return usable == in.reports->size() ? 0 : 3;
}

namespace {

int failed(const base::Error& err) {
  sys::WriteErr(fmt::format("signport-status: {}\n", shown(err.Message())));
  return 1;
}

}  // namespace

int WriteReport(const ReportInput& in, bool json) {
  // After a failed write nothing more is tried: the rest would fail alike.
  base::Error writeErr;
  Sink out = [&](std::string_view piece) {
    if (!writeErr) writeErr = sys::WriteOutChecked(piece);
  };
  if (json) {
    if (base::Error err = jsonReport(in, out)) {
      if (!writeErr) sys::WriteErr("\n");
      return failed(writeErr ? writeErr : err);
    }
    out("\n");
  } else {
    textReport(in, out);
  }
  if (writeErr) return failed(writeErr);
  return ExitStatus(in);
}

int WriteNoSessions(const std::string& pool, bool json) {
  return WriteWhole(json ? "[]\n" : fmt::format("The pool {} holds no sessions.\n", shown(pool)),
                    3);
}

int WriteWhole(std::string_view text, int status) {
  if (base::Error err = sys::WriteOutChecked(text)) return failed(err);
  return status;
}

}  // namespace signportstatus
