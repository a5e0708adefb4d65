#include "signport_status/report_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/terminal_text.h"
#include "jsontext/json_text.h"
#include "sys/clock.h"
#include "sys/console.h"

namespace signportstatus {
namespace {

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

// Columns as a terminal shows them: one per character of UTF-8, not per byte.
std::size_t columns(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// DEL and the C1 controls pass the JSON writer as they are, being valid in a
// JSON string; a terminal would act on them, so they are written as escapes,
// which read back as the same text. Outside strings the document is ASCII
// without either, and a C1 control in UTF-8 is C2 80 to C2 9F.
std::string jsonTerminalSafe(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(json[i]);
    unsigned char next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += fmt::format("\\u{:04x}", next);
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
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

bool Usable(const SessionReport& r, const OnlineOutcome* online) {
  if (online) return online->Checked && online->Verdict == geminiweb::OnlineVerdict::SignedIn;
  return r.State == geminiweb::SavedState::Saved;
}

std::string TextReport(const ReportInput& in) {
  const auto& reports = *in.reports;
  // name, state, online (with --online), age; the detail goes last, unpadded.
  using Row = std::array<std::string, 5>;
  std::vector<Row> rows;
  rows.reserve(reports.size());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const SessionReport& r = reports[i];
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
    rows.push_back({shown(r.Name), std::string(geminiweb::SavedStateName(r.State)), verdict,
                    SavedAge(r.SavedAt, in.now), shown(detail)});
  }
  std::array<std::size_t, 4> width{};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < width.size(); ++c) width[c] = std::max(width[c], columns(row[c]));
  }
  std::string out;
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c == 2 && !in.online) continue;
      if (c > 0) line += "  ";
      line += row[c];
      if (c < width.size()) line.append(width[c] - columns(row[c]), ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

base::Expected<std::string> JsonReport(const ReportInput& in) {
  const auto& reports = *in.reports;
  // The records the fields point into, kept until the text is written.
  struct Record {
    std::string name, state, cookieFile, detail;
    int64_t savedAt = 0, cookies = 0, rateLimitEnd = 0;
    std::optional<std::string> online;
    std::string reason;
    bool refreshed = false;
  };
  std::vector<Record> records(reports.size());
  std::vector<jsontext::JsonFields> fields;
  fields.reserve(reports.size());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const SessionReport& r = reports[i];
    Record& rec = records[i];
    rec.name = r.Name;
    rec.state = geminiweb::SavedStateName(r.State);
    rec.cookieFile = r.CookieFile;
    rec.savedAt = r.SavedAt;
    rec.cookies = r.Cookies;
    rec.rateLimitEnd = r.RateLimitEnd;
    rec.detail = diskDetail(r, in.now);
    jsontext::JsonFields f = {
        {"name", &rec.name},
        {"state", &rec.state},
        {"cookie_file", &rec.cookieFile},
        {"saved_at", &rec.savedAt},
        {"cookies", &rec.cookies},
        {"rate_limit_end", &rec.rateLimitEnd},
        {"detail", &rec.detail},
    };
    if (in.online) {
      if (const OnlineOutcome* o = outcomeOf(in, i)) {
        if (o->Checked) rec.online = std::string(geminiweb::OnlineVerdictName(o->Verdict));
        rec.reason = o->Reason;
        rec.refreshed = o->Refreshed;
        addNote(rec.detail, o->Note);
      }
      f.push_back({"online", &rec.online});
      f.push_back({"reason", &rec.reason});
      f.push_back({"refreshed", &rec.refreshed});
    }
    fields.push_back(std::move(f));
  }
  // The writer gives null for no records; the report is always an array.
  if (fields.empty()) return std::string("[]");
  auto text = jsontext::WriteJsonRecordList(fields);
  if (!text) return base::Error::Wrap("failed to write the report: ", text.error());
  return jsonTerminalSafe(*text);
}

int WriteReport(const ReportInput& in, bool json) {
  if (json) {
    auto text = JsonReport(in);
    if (!text) {
      sys::WriteErr(fmt::format("signport-status: {}\n", shown(text.error().Message())));
      return 1;
    }
    sys::WriteOut(*text + "\n");
  } else {
    sys::WriteOut(TextReport(in));
  }
  for (std::size_t i = 0; i < in.reports->size(); ++i) {
    if (!Usable((*in.reports)[i], outcomeOf(in, i))) return 3;
  }
  return 0;
}

}  // namespace signportstatus
