// The report's output from hand-made reports and online outcomes, at a fixed
// moment in a fixed time zone: ages, rate limits, the text and JSON layouts
// (against golden/), and escaping of what came from the disk.
#include "signport_status/report_output.h"

#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/golden.h"
#include "support/scratch.h"

namespace {

using geminiweb::OnlineOutcome;
using geminiweb::OnlineVerdict;
using geminiweb::SavedState;
using geminiweb::SessionReport;
using signportstatus::ReportInput;

constexpr int64_t kMinute = 60'000, kHour = 60 * kMinute, kDay = 24 * kHour;
constexpr int64_t kNow = 1800000000000;  // 2027-01-15 08:00 UTC

// Local time is UTC for these tests, whatever the machine's zone.
class OutputTest : public ::testing::Test {
 protected:
  OutputTest() { ::tzset(); }
  ~OutputTest() override { ::tzset(); }
  testsupport::ScopedEnv tz{"TZ", "UTC"};
};

SessionReport Report(std::string name, SavedState state, int64_t savedAt = 0,
                     std::string detail = "") {
  SessionReport r;
  r.Name = std::move(name);
  r.State = state;
  if (state != SavedState::Missing) {
    r.CookieFile = "/pool/" + r.Name + "/cookies.json";
  }
  r.SavedAt = savedAt;
  r.Detail = std::move(detail);
  return r;
}

// One session in each state, one rate-limited, one whose name tries to
// reach the terminal (ESC, DEL and the C1 control CSI).
std::vector<SessionReport> Reports() {
  std::vector<SessionReport> r = {
      Report("session-1", SavedState::Saved, kNow - 3 * kDay - kHour),
      Report("work", SavedState::NoSignIn, kNow - 5 * kMinute, "mode 0644: readable by others"),
      Report("fresh", SavedState::NoCookies),
      Report("broken", SavedState::Unreadable, 0,
             "read /pool/broken/cookies.json: not a regular file but a FIFO"),
      Report("old", SavedState::NotASession, 0, "no session.json"),
      Report("limited", SavedState::Saved, kNow - 30'000),
      Report("gone", SavedState::Missing),
      Report("evil\x1b[31m\x7f\xc2\x9b", SavedState::Saved, kNow - 400 * kDay),
  };
  r[0].Cookies = 12;
  r[1].Cookies = 3;
  r[5].Cookies = 9;
  r[5].RateLimitEnd = kNow + 2 * kHour + 5 * kMinute;
  r[7].Cookies = 1;
  return r;
}

std::vector<OnlineOutcome> Outcomes() {
  auto checked = [](OnlineVerdict v, std::string reason = "") {
    OnlineOutcome o;
    o.Checked = true;
    o.Verdict = v;
    o.Reason = std::move(reason);
    return o;
  };
  std::vector<OnlineOutcome> o = {
      checked(OnlineVerdict::SignedIn),
      checked(OnlineVerdict::SignedOut, "the page ended on accounts.google.com"),
      {},
      {},
      {},
      checked(OnlineVerdict::Unknown, "HTTP status 429"),
      {},
      checked(OnlineVerdict::SignedIn),
  };
  o[0].Refreshed = true;
  o[7].Note = "changed meanwhile; not refreshed";
  return o;
}

TEST_F(OutputTest, Ages) {
  struct Row {
    int64_t savedAt;
    const char* age;
  } rows[] = {
      {0, "-"},
      {kNow, "just now"},
      {kNow - 59'999, "just now"},
      {kNow + 30'000, "just now"},  // a clock a little behind the disk's
      {kNow + 2 * kMinute, "in the future"},
      {kNow - kMinute, "1 minute ago"},
      {kNow - 59 * kMinute, "59 minutes ago"},
      {kNow - kHour, "1 hour ago"},
      {kNow - kDay + 1, "23 hours ago"},
      {kNow - kDay, "1 day ago"},
      {kNow - 59 * kDay, "59 days ago"},
      {kNow - 60 * kDay, "2 months ago"},
      {kNow - 365 * kDay, "1 year ago"},
      {kNow - 800 * kDay, "2 years ago"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(signportstatus::SavedAge(r.savedAt, kNow), r.age) << r.savedAt;
  }
}

TEST_F(OutputTest, RateLimits) {
  struct Row {
    int64_t end;
    const char* note;
  } rows[] = {
      {0, ""},
      {kNow - kMinute, ""},
      {kNow, ""},
      {kNow + 6 * kHour + 5 * kMinute, "rate-limited until 14:05"},
      {kNow + 16 * kHour, "rate-limited until 2027-01-16 00:00"},
      {4102444800000, "rate-limited until 2100-01-01 00:00"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(signportstatus::RateLimitNote(r.end, kNow), r.note) << r.end;
  }
  // In another zone the same moment is another local time.
  testsupport::ScopedEnv tokyo("TZ", "Asia/Tokyo");
  ::tzset();
  EXPECT_EQ(signportstatus::RateLimitNote(kNow + 5 * kMinute, kNow), "rate-limited until 17:05");
}

TEST_F(OutputTest, TextAndJsonLayouts) {
  auto reports = Reports();
  auto outcomes = Outcomes();
  ReportInput disk{&reports, nullptr, kNow, true};
  ReportInput online{&reports, &outcomes, kNow, true};
  EXPECT_EQ(signportstatus::TextReport(disk), testsupport::Golden("report.txt"));
  EXPECT_EQ(signportstatus::TextReport(online), testsupport::Golden("report_online.txt"));
  auto json = signportstatus::JsonReport(disk);
  ASSERT_TRUE(json.ok()) << json.error().Message();
  EXPECT_EQ(*json + "\n", testsupport::Golden("report.json"));
  json = signportstatus::JsonReport(online);
  ASSERT_TRUE(json.ok()) << json.error().Message();
  EXPECT_EQ(*json + "\n", testsupport::Golden("report_online.json"));

  std::vector<SessionReport> none;
  EXPECT_EQ(*signportstatus::JsonReport({&none, nullptr, kNow}), "[]");
}

// On a terminal the columns line up as it shows them: a CJK character or an
// emoji takes two columns, a combining accent none, whatever the bytes.
// Elsewhere (the journal, a pipe) every field is followed by two spaces
// alone, so that no line carries another's padding.
TEST_F(OutputTest, ColumnsAlignOnATerminalOnly) {
  std::vector<SessionReport> reports = {
      Report("\xe4\xb8\xad\xe6\x96\x87", SavedState::Saved, kNow - kDay),  // two CJK
      Report("e\xcc\x81t\xc3\xa9", SavedState::NoCookies),                 // combining, precomposed
      Report("\xf0\x9f\x98\x80!", SavedState::NotASession, 0, "no session.json"),  // an emoji
      Report("plain", SavedState::Saved, kNow - 5 * kMinute),
  };
  std::vector<OnlineOutcome> outcomes(reports.size());
  outcomes[0].Checked = true;
  outcomes[0].Verdict = OnlineVerdict::SignedIn;
  EXPECT_EQ(signportstatus::TextReport({&reports, nullptr, kNow, true}),
            "\xe4\xb8\xad\xe6\x96\x87   saved          1 day ago\n"
            "e\xcc\x81t\xc3\xa9    no-cookies     -\n"
            "\xf0\x9f\x98\x80!    not-a-session  -              no session.json\n"
            "plain  saved          5 minutes ago\n");
  EXPECT_EQ(signportstatus::TextReport({&reports, nullptr, kNow, false}),
            "\xe4\xb8\xad\xe6\x96\x87  saved  1 day ago\n"
            "e\xcc\x81t\xc3\xa9  no-cookies  -\n"
            "\xf0\x9f\x98\x80!  not-a-session  -  no session.json\n"
            "plain  saved  5 minutes ago\n");
  EXPECT_EQ(signportstatus::TextReport({&reports, &outcomes, kNow, false}),
            "\xe4\xb8\xad\xe6\x96\x87  saved  signed-in  1 day ago\n"
            "e\xcc\x81t\xc3\xa9  no-cookies  -  -\n"
            "\xf0\x9f\x98\x80!  not-a-session  -  -  no session.json\n"
            "plain  saved  -  5 minutes ago\n");
}

// Only what a terminal shows as text leaves the program: no ESC, DEL or C1
// control in any output, whatever a name, a path or a detail holds.
TEST_F(OutputTest, NothingFromTheDiskActsOnTheTerminal) {
  auto reports = Reports();
  reports[3].Detail = "bad\r\n\x1b]0;title\x07 \xc2\x85";
  reports[3].CookieFile = "/pool/\x1b[2J/cookies.json";
  auto outcomes = Outcomes();
  outcomes[1].Reason = "reason\x1b[1m";
  ReportInput in{&reports, &outcomes, kNow};
  auto json = signportstatus::JsonReport(in);
  ASSERT_TRUE(json.ok()) << json.error().Message();
  for (const std::string& out : {signportstatus::TextReport(in), *json}) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(out[i]);
      bool c1 = c == 0xC2 && i + 1 < out.size() && (out[i + 1] & 0xE0) == 0x80;
      ASSERT_TRUE((c >= 0x20 && c != 0x7F && !c1) || c == '\n') << "byte " << i << " of\n" << out;
    }
  }
}

// A name that is not UTF-8 comes out in the JSON as the lines show it, as the
// text a\xffb: U+FFFD in its place would name a folder that is not there.
TEST_F(OutputTest, ANameThatIsNotUtf8ReadsInTheJsonAsInTheLines) {
  std::vector<SessionReport> reports = {
      Report("a\xff"
             "b",
             SavedState::Saved, kNow)};
  ReportInput in{&reports, nullptr, kNow};
  std::string line = signportstatus::TextReport(in);
  EXPECT_EQ(line.substr(0, line.find(' ')), R"(a\xffb)");
  auto json = signportstatus::JsonReport(in);
  ASSERT_TRUE(json.ok()) << json.error().Message();
  EXPECT_NE(json->find(R"("name": "a\\xffb",)"), std::string::npos) << *json;
  EXPECT_NE(json->find(R"("cookie_file": "/pool/a\\xffb/cookies.json",)"), std::string::npos)
      << *json;
  EXPECT_EQ(json->find("ufffd"), std::string::npos) << *json;
}

// Usable: saved on disk; with the online check, signed in and nothing else.
TEST_F(OutputTest, WhatCountsAsUsable) {
  auto reports = Reports();
  auto outcomes = Outcomes();
  std::vector<bool> disk, online;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    disk.push_back(signportstatus::Usable(reports[i], nullptr));
    online.push_back(signportstatus::Usable(reports[i], &outcomes[i]));
  }
  EXPECT_EQ(disk, (std::vector<bool>{true, false, false, false, false, true, false, true}));
  EXPECT_EQ(online, (std::vector<bool>{true, false, false, false, false, false, false, true}));
}

// The exit status counts the usable ones: on disk three of the eight are,
// online two; without --min-usable every one must be.
TEST_F(OutputTest, ExitStatusCountsTheUsable) {
  auto reports = Reports();
  auto outcomes = Outcomes();
  struct Case {
    bool online;
    int minUsable;
    int status;
  } cases[] = {
      {false, 0, 3}, {false, 1, 0}, {false, 3, 0}, {false, 4, 3},
      {true, 0, 3},  {true, 2, 0},  {true, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.online ? "online" : "disk") << " min " << c.minUsable);
    ReportInput in{&reports, c.online ? &outcomes : nullptr, kNow, false, c.minUsable};
    EXPECT_EQ(signportstatus::ExitStatus(in), c.status);
  }
  std::vector<SessionReport> usable(reports.begin(), reports.begin() + 1);
  EXPECT_EQ(signportstatus::ExitStatus({&usable, nullptr, kNow, false, 0}), 0);
  EXPECT_EQ(signportstatus::ExitStatus({&usable, nullptr, kNow, false, 2}), 3);
}

}  // namespace
