// The on-disk report of a pool, on real folders and files: each state a
// session folder can be in, what the report keeps of the cookie file for the
// online check, names from the command line, and the pool's own failures.
#include "geminiweb/store/pool_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

using geminiweb::ReadPoolNames;
using geminiweb::ReadPoolReport;
using geminiweb::SavedState;
using geminiweb::SessionReport;

// The value looked for in the details is no text a folder's random name
// (letters and digits) could hold.
const std::string kSignedIn =
    R"([{"name":"__Secure-1PSID","value":"sid.value-1","domain":".google.com","path":"/"},)"
    R"({"name":"NID","value":"v2","domain":".google.com","path":"/"}])";
const std::string kSignedOut = R"([{"name":"NID","value":"v2","domain":".google.com","path":"/"}])";

std::string Record(const std::string& name, int64_t rateLimitEnd = 0) {
  return "{\n  \"name\": \"" + name + "\",\n  \"cookie_file\": \"x\",\n  \"last_used\": 1,\n" +
         "  \"active_count\": 0,\n  \"rate_limit_end\": " + std::to_string(rateLimitEnd) + "\n}";
}

// Builds a pool's folders and files with the system calls alone.
struct Tree {
  std::string pool;

  std::string Path(const std::string& rel) const { return pool + "/" + rel; }
  void Dir(const std::string& rel) const { ASSERT_EQ(::mkdir(Path(rel).c_str(), 0755), 0) << rel; }
  void File(const std::string& rel, const std::string& text, mode_t mode = 0600) const {
    std::ofstream(Path(rel), std::ios::binary) << text;
    ASSERT_EQ(::chmod(Path(rel).c_str(), mode), 0) << rel;
  }
  // A session folder with its record and, when given, its cookies.
  void Session(const std::string& name, const std::string* cookies, mode_t mode = 0600) const {
    Dir(name);
    File(name + "/session.json", Record(name), 0644);
    if (cookies) File(name + "/cookies.json", *cookies, mode);
  }
};

class PoolReportTest : public ::testing::Test, public Tree {
 protected:
  PoolReportTest() {
    ::umask(022);
    pool = tmp.path();
  }
  std::vector<SessionReport> Report(const std::vector<std::string>& names = {}) {
    auto r = ReadPoolReport(pool, names);
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? *r : std::vector<SessionReport>{};
  }

  testsupport::TempDir tmp{"status-test-"};
};

const std::string kNull = "null";
const std::string kObject = R"({"a":1})";
const std::string kBroken = "[{";
const std::string kEmptySid = R"([{"name":"SID","value":"","domain":".google.com","path":"/"}])";

struct Case {
  const char* what;
  std::function<void(const Tree&)> make;  // builds the folder "s"
  SavedState state;
  const char* detail;  // a part of the detail ("" for none at all)
};

TEST_F(PoolReportTest, EachFolderGivesItsState) {
  const std::vector<Case> cases = {
      {"signed in", [](const Tree& t) { t.Session("s", &kSignedIn); }, SavedState::Saved, ""},
      {"cookies without a sign-in", [](const Tree& t) { t.Session("s", &kSignedOut); },
       SavedState::NoSignIn, ""},
      {"a cleared sign-in cookie", [](const Tree& t) { t.Session("s", &kEmptySid); },
       SavedState::NoSignIn, ""},
      {"an empty cookie list", [](const Tree& t) { t.Session("s", &kNull); }, SavedState::NoSignIn,
       ""},
      {"no cookies.json", [](const Tree& t) { t.Session("s", nullptr); }, SavedState::NoCookies,
       ""},
      {"readable by others", [](const Tree& t) { t.Session("s", &kSignedIn, 0644); },
       SavedState::Saved, "mode 0644: readable by others"},
      {"readable by the group", [](const Tree& t) { t.Session("s", &kSignedIn, 0640); },
       SavedState::Saved, "mode 0640: readable by group"},
      {"readable by others, not the group", [](const Tree& t) { t.Session("s", &kSignedIn, 0604); },
       SavedState::Saved, "mode 0604: readable by others"},
      {"not a cookie list", [](const Tree& t) { t.Session("s", &kObject); }, SavedState::Unreadable,
       "cookies.json is not a cookie list"},
      {"not JSON", [](const Tree& t) { t.Session("s", &kBroken); }, SavedState::Unreadable,
       "cookies.json is not a cookie list"},
      {"a FIFO",
       [](const Tree& t) {
         t.Session("s", nullptr);
         ASSERT_EQ(::mkfifo(t.Path("s/cookies.json").c_str(), 0600), 0);
       },
       SavedState::Unreadable, "not a regular file but a FIFO"},
      {"a directory",
       [](const Tree& t) {
         t.Session("s", nullptr);
         t.Dir("s/cookies.json");
       },
       SavedState::Unreadable, "not a regular file but a directory"},
      {"too large",
       [](const Tree& t) {
         t.Session("s", nullptr);
         t.File("s/cookies.json", "");
         ASSERT_EQ(::truncate(t.Path("s/cookies.json").c_str(), (64 << 20) + 1), 0);
       },
       SavedState::Unreadable, "larger than 64 MiB"},
      {"a link to /dev/zero",
       [](const Tree& t) {
         t.Session("s", nullptr);
         ASSERT_EQ(::symlink("/dev/zero", t.Path("s/cookies.json").c_str()), 0);
       },
       SavedState::Unreadable, "not a regular file but a character device"},
      {"no session.json",
       [](const Tree& t) {
         t.Dir("s");
         t.File("s/cookies.json", kSignedIn);
       },
       SavedState::NotASession, "no session.json"},
      {"an invalid session.json",
       [](const Tree& t) {
         t.Dir("s");
         t.File("s/session.json", R"({"last_used": 1.5})");
         t.File("s/cookies.json", kSignedIn);
       },
       SavedState::NotASession, "invalid session.json"},
      {"session.json a directory",
       [](const Tree& t) {
         t.Dir("s");
         t.Dir("s/session.json");
       },
       SavedState::NotASession, "not a regular file but a directory"},
      {"a link to a session folder",
       [](const Tree& t) {
         t.Session("real", &kSignedIn);
         ASSERT_EQ(::symlink(t.Path("real").c_str(), t.Path("s").c_str()), 0);
       },
       SavedState::NotASession, "a symbolic link"},
      {"a record of another name",
       [](const Tree& t) {
         t.Dir("s");
         t.File("s/session.json", Record("other"), 0644);
         t.File("s/cookies.json", kSignedIn);
       },
       SavedState::Saved, "session.json names it \"other\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir{"status-case-"};
    c.make(Tree{dir.path()});
    // Named and listed, with the cookies kept and only counted: the same.
    for (auto [names, keep] : {std::pair{std::vector<std::string>{"s"}, true}, {{}, false}}) {
      auto r = ReadPoolReport(dir.path(), names, {.KeepCookies = keep});
      ASSERT_TRUE(r.ok()) << r.error().Message();
      ASSERT_FALSE(r->empty());
      const SessionReport& s = r->back();
      ASSERT_EQ(s.Name, "s");
      EXPECT_EQ(geminiweb::SavedStateName(s.State), geminiweb::SavedStateName(c.state)) << keep;
      if (*c.detail) {
        EXPECT_NE(s.Detail.find(c.detail), std::string::npos) << s.Detail;
      } else {
        EXPECT_EQ(s.Detail, "");
      }
      // No cookie value ever reaches the detail.
      EXPECT_EQ(s.Detail.find("sid.value-1"), std::string::npos) << s.Detail;
    }
  }
}

// A user cannot be refused a file as root, so this one runs unprivileged
// only.
TEST_F(PoolReportTest, CookiesTheUserMayNotReadAreUnreadable) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 0000";
  Session("s", &kSignedIn, 0000);
  auto r = Report({"s"});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].State, SavedState::Unreadable);
  EXPECT_NE(r[0].Detail.find("Permission denied"), std::string::npos) << r[0].Detail;
}

TEST_F(PoolReportTest, KeepsWhatTheOnlineCheckNeeds) {
  Session("s", &kSignedIn);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("s/cookies.json").c_str(), times, 0), 0);
  File("s/session.json", Record("s", 1800000000000), 0644);

  auto r = Report();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Name, "s");
  EXPECT_EQ(r[0].CookieFile, pool + "/s/cookies.json");
  EXPECT_EQ(r[0].SavedAt, 1700000000123);
  EXPECT_EQ(r[0].Cookies, 2);
  EXPECT_EQ(r[0].RateLimitEnd, 1800000000000);
  EXPECT_EQ(r[0].Mode, 0600u);
  EXPECT_EQ(r[0].CookieText, kSignedIn);
  ASSERT_EQ(r[0].CookieList.size(), 2u);
  EXPECT_EQ(r[0].CookieList[0].Name, "__Secure-1PSID");
  EXPECT_EQ(r[0].CookieList[0].Value, "sid.value-1");

  auto lean = ReadPoolReport(pool, {}, {.KeepCookies = false});
  ASSERT_TRUE(lean.ok()) << lean.error().Message();
  EXPECT_EQ((*lean)[0].State, SavedState::Saved);
  EXPECT_EQ((*lean)[0].Cookies, 2);
  EXPECT_EQ((*lean)[0].CookieText, "");
  EXPECT_TRUE((*lean)[0].CookieList.empty());
}

TEST_F(PoolReportTest, ThePoolsOrderAndWhatItHolds) {
  Session("session-9", &kSignedIn);
  Session("session-10", nullptr);
  Session("Upper", &kSignedOut);
  Dir("empty");
  File("notes.txt", "not a session");
  ASSERT_EQ(::symlink("/etc/hostname", Path("file-link").c_str()), 0);
  ASSERT_EQ(::symlink(Path("session-9").c_str(), Path("dir-link").c_str()), 0);

  std::vector<std::string> want = {"Upper", "dir-link", "empty", "session-10", "session-9"};
  std::vector<std::string> got;
  for (const SessionReport& r : Report()) got.push_back(r.Name);
  EXPECT_EQ(got, want);
  // Only the sessions: no link, no folder without a session.json.
  auto names = ReadPoolNames(pool);
  ASSERT_TRUE(names.ok()) << names.error().Message();
  EXPECT_EQ(*names, (std::vector<std::string>{"Upper", "session-10", "session-9"}));
}

// A pool large enough to be read by several threads: every report in its
// folder's place, with its own folder's state.
TEST_F(PoolReportTest, ALargePoolKeepsItsOrder) {
  constexpr int kSessions = 1100;  // two threads at 500 a thread
  auto nameOf = [](int i) { return fmt::format("s-{:04}", i); };
  for (int i = 0; i < kSessions; ++i) {
    Session(nameOf(i), i % 3 == 0 ? &kSignedIn : i % 3 == 1 ? &kSignedOut : nullptr);
  }
  const SavedState states[] = {SavedState::Saved, SavedState::NoSignIn, SavedState::NoCookies};
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    auto r = ReadPoolReport(pool, {}, {.KeepCookies = keep});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    ASSERT_EQ(r->size(), std::size_t{kSessions});
    for (int i = 0; i < kSessions; ++i) {
      const SessionReport& s = (*r)[static_cast<std::size_t>(i)];
      ASSERT_EQ(s.Name, nameOf(i));
      ASSERT_EQ(s.State, states[i % 3]) << s.Name;
      ASSERT_EQ(s.Cookies, i % 3 == 0 ? 2 : i % 3 == 1 ? 1 : 0) << s.Name;
      ASSERT_EQ(s.CookieList.size(), keep ? std::size_t(s.Cookies) : 0u) << s.Name;
    }
  }
}

TEST_F(PoolReportTest, NamesGivenAreReportedInTheirOrder) {
  Session("a", &kSignedIn);
  Session("b", nullptr);
  File("notes.txt", "");
  auto r = Report({"b", "gone", "a", "..", "x/../a", "notes.txt"});
  ASSERT_EQ(r.size(), 6u);
  std::vector<SavedState> want = {SavedState::NoCookies, SavedState::Missing,
                                  SavedState::Saved,     SavedState::Missing,
                                  SavedState::Missing,   SavedState::NotASession};
  for (std::size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(r[i].Name);
    EXPECT_EQ(r[i].State, want[i]);
  }
  EXPECT_EQ(r[1].CookieFile, "");
  EXPECT_EQ(r[3].Detail, "not a session name");
  EXPECT_EQ(r[5].Detail, "not a folder");
  // Nothing was made for the missing names.
  EXPECT_EQ(testsupport::NamesIn(pool), (std::vector<std::string>{"a", "b", "notes.txt"}));
}

TEST_F(PoolReportTest, APoolThatCannotBeReadIsAnErrorAndStaysAsItWas) {
  File("file", "");
  for (std::string dir : {Path("none"), Path("none/deeper"), Path("file")}) {
    SCOPED_TRACE(dir);
    for (auto names : {std::vector<std::string>{}, std::vector<std::string>{"s"}}) {
      auto r = ReadPoolReport(dir, names);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Message().rfind("failed to read the pool: ", 0), 0u)
          << r.error().Message();
    }
    EXPECT_FALSE(ReadPoolNames(dir).ok());
  }
  EXPECT_EQ(testsupport::NamesIn(pool), std::vector<std::string>{"file"});
}

}  // namespace
