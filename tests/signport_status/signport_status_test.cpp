// signport-status as a user runs it: the built program on real pool folders,
// with the pool found through the environment or the working directory's
// .env, its exit status, its usage errors and --names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/golden.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::ChildSpec;

// The two lists differ in the cookie's name: with __Secure-1PSID a session counts as saved, with
// NID alone as no-sign-in. Both values contain "secret", so one search of the output covers both.
const std::string kSignedIn =
    R"([{"name":"__Secure-1PSID","value":"secret-1","domain":".google.com","path":"/"}])";
const std::string kSignedOut =
    R"([{"name":"NID","value":"secret-2","domain":".google.com","path":"/"}])";

// Builds the text of a session.json. The rate limit is in milliseconds since 1970: 4102444800000
// is reported as 2100-01-01 00:00 in UTC, and the default 0 means no limit.
std::string Record(const std::string& name, int64_t rateLimitEnd = 0) {
  return "{\n  \"name\": \"" + name + "\",\n  \"cookie_file\": \"x\",\n  \"last_used\": 1,\n" +
         "  \"active_count\": 0,\n  \"rate_limit_end\": " + std::to_string(rateLimitEnd) + "\n}";
}

struct Result {
  std::optional<int> status;
  std::string out, err;
};

// Each test gets its own empty pool and home under a scratch folder. The pool holds the sessions,
// while the home is also the default working directory, so stray files the program leaves show up
// there.
class SignportStatusTest : public ::testing::Test {
 protected:
  SignportStatusTest() {
    ::umask(022);
    // The umask set above leaves 0755 intact. EXPECT_EQ is used because an ASSERT_ check cannot
    // return from a constructor.
    EXPECT_EQ(::mkdir(pool.c_str(), 0755), 0);
    EXPECT_EQ(::mkdir(home.c_str(), 0755), 0);
  }

  void File(const std::string& rel, const std::string& text, mode_t mode = 0600) {
    std::string p = pool + "/" + rel;
    // The unnamed stream is closed at the end of this statement, so the text is on file before
    // anything else looks at it.
    std::ofstream(p, std::ios::binary) << text;
    // A new file gets 0644 under the umask of 022, so the wanted mode has to be set explicitly.
    // Tests rely on it: 0644 on a cookie file brings the "readable by others" note, 0600 does not.
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << rel;
  }
  // A null `cookies` makes a session with a record but no cookies.json. `mode` applies to the
  // cookie file alone; the record is 0644 throughout.
  void Session(const std::string& name, const std::string* cookies, mode_t mode = 0600,
               int64_t rateLimitEnd = 0) {
    ASSERT_EQ(::mkdir((pool + "/" + name).c_str(), 0755), 0) << name;
    File(name + "/session.json", Record(name, rateLimitEnd), 0644);
    if (cookies) File(name + "/cookies.json", *cookies, mode);
  }
  void SetMtime(const std::string& rel, time_t secs) {
    // The first entry is the access time, left as it is by UTIME_OMIT; the second is the
    // modification time in whole seconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (pool + "/" + rel).c_str(), times, 0), 0) << rel;
  }

  // The program with the pool, a home and the zone of our own, unless `env`
  // says otherwise.
  Result Start(std::vector<std::string> args,
               std::map<std::string, std::optional<std::string>> env = {},
               std::string program = SIGNPORT_STATUS_PATH, std::string cwd = "") {
    ChildSpec spec;
    spec.program = std::move(program);
    spec.args = std::move(args);
    spec.env = {{"GEMINI_ACCOUNT_DIR", pool}, {"HOME", home}, {"TZ", "UTC"}};
    // Applied after the defaults so that the caller's entry wins. An entry with no value stands
    // for a variable the program should not find, as the tests of the default pool and of .env
    // need.
    for (auto& [k, v] : env) spec.env[k] = v;
    spec.cwd = cwd.empty() ? home : cwd;
    auto child = Child::Start(spec);
    EXPECT_TRUE(child.ok()) << child.error().Message();
    if (!child.ok()) return {};
    Result r;
    r.status = (*child)->Wait(60s);
    r.out = (*child)->Output();
    r.err = (*child)->Errors();
    return r;
  }

  testsupport::TempDir tmp{"status-bin-"};
  const std::string pool = tmp.path("pool");
  const std::string home = tmp.path("home");
};

// The state column of a one-line report.
std::string StateOf(const std::string& line) {
  // Skips the name and the padding after it, then reads up to the next space: "fifo  unreadable x"
  // gives "unreadable". It works only for a name without spaces.
  std::size_t start = line.find_first_not_of(' ', line.find(' '));
  return line.substr(start, line.find(' ', start) - start);
}

TEST_F(SignportStatusTest, EachStateAndItsExitStatus) {
  Session("saved", &kSignedIn);
  Session("limited", &kSignedIn, 0600, 4102444800000);
  Session("open", &kSignedIn, 0644);
  Session("no-sign-in", &kSignedOut);
  Session("no-cookies", nullptr);
  static const std::string kBroken = "{";
  Session("not-json", &kBroken);
  Session("fifo", nullptr);
  ASSERT_EQ(::mkfifo((pool + "/fifo/cookies.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((pool + "/no-record").c_str(), 0755), 0);

  struct Row {
    const char* name;
    const char* state;
    int status;
    const char* detail;
  } rows[] = {
      {"saved", "saved", 0, ""},
      {"limited", "saved", 0, "rate-limited until 2100-01-01 00:00"},
      {"open", "saved", 0, "mode 0644: readable by others"},
      {"no-sign-in", "no-sign-in", 3, ""},
      {"no-cookies", "no-cookies", 3, ""},
      {"not-json", "unreadable", 3, "cookies.json is not a cookie list"},
      {"fifo", "unreadable", 3, "not a regular file but a FIFO"},
      {"no-record", "not-a-session", 3, "no session.json"},
      {"gone", "missing", 3, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result r = Start({row.name});
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(StateOf(r.out), row.state) << r.out;
    EXPECT_NE(r.out.find(row.detail), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }

  // The whole pool, one line each in the pool's order; one unusable session
  // is enough for 3, and no cookie value is ever shown.
  Result all = Start({});
  EXPECT_EQ(all.status, 3);
  EXPECT_EQ(all.out.substr(0, all.out.find(' ')), "fifo");
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 8) << all.out;
  EXPECT_EQ(all.out.find("secret"), std::string::npos);
  Result usable = Start({"saved", "limited", "open"});
  EXPECT_EQ(usable.status, 0) << usable.out;
  // --min-usable N: enough when N of the pool's are usable, whatever the rest.
  EXPECT_EQ(Start({"--min-usable", "3"}).status, 0);
  EXPECT_EQ(Start({"--min-usable=4"}).status, 3);
  EXPECT_EQ(Start({"--min-usable=1", "gone"}).status, 3);
}

// The disk refuses root nothing that these need, so they run as nobody.
TEST_F(SignportStatusTest, WhatTheUserMayNotReadAsNobody) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  // The other user needs search permission on the scratch folder to reach the pool inside it.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  Session("mine", &kSignedIn, 0600);  // root's, 0600
  // setpriv takes its own options first, then the program to run. Clearing the groups matters, as
  // a supplementary group kept from root could still grant access.
  std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                       SIGNPORT_STATUS_PATH};
  Result r = Start(asNobody, {}, "/usr/bin/setpriv", "/");
  // A cookie file that cannot be read is a state of its session, so there is still a report, with
  // exit status 3.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(StateOf(r.out), "unreadable") << r.out;
  EXPECT_NE(r.out.find("Permission denied"), std::string::npos) << r.out;

  // Now the pool folder itself is closed to the other user. With no list of sessions there is no
  // report at all, just an error and exit status 1.
  ASSERT_EQ(::chmod(pool.c_str(), 0700), 0);
  r = Start(asNobody, {}, "/usr/bin/setpriv", "/");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "signport-status: failed to read the pool: open " + pool + ": Permission denied\n");
}

TEST_F(SignportStatusTest, JsonOfARealPool) {
  Session("session-1", &kSignedIn, 0600, 4102444800000);
  // The report includes when the cookies were saved, so the file times are fixed to match the
  // golden file on every run.
  SetMtime("session-1/cookies.json", 1700000000);
  Session("session-2", &kSignedOut, 0644);
  SetMtime("session-2/cookies.json", 1700000600);
  Session("session-3", nullptr);
  Result r = Start({"--json"});
  EXPECT_EQ(r.status, 3) << r.err;
  std::string out = r.out;
  // The scratch path differs from run to run, so each occurrence is replaced before comparing. The
  // loop ends because the replacement does not contain the path.
  for (std::size_t at; (at = out.find(pool)) != std::string::npos;)
    out.replace(at, pool.size(), "POOL");
  EXPECT_EQ(out, testsupport::Golden("pool.json"));
}

// A folder whose name is not UTF-8 has one name in the lines and the JSON.
TEST_F(SignportStatusTest, AFolderNameThatIsNotUtf8IsTheSameInTheLinesAndTheJson) {
  Session(
      "a\xff"
      "b",
      &kSignedIn);
  Result lines = Start({});
  EXPECT_EQ(lines.out.substr(0, lines.out.find(' ')), R"(a\xffb)") << lines.out;
  Result json = Start({"--json"});
  EXPECT_NE(json.out.find(R"("name": "a\\xffb",)"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("/a\\\\xffb/cookies.json\""), std::string::npos) << json.out;
}

// The steps depend on their order: the pool has to be empty for the first checks, and the home
// must hold no .env until both folders have been checked for stray files.
TEST_F(SignportStatusTest, WhereThePoolIs) {
  // An empty pool holds no usable session.
  Result empty = Start({});
  EXPECT_EQ(empty.status, 3);
  EXPECT_EQ(empty.out, "The pool " + pool + " holds no sessions.\n");
  Result emptyJson = Start({"--json"});
  EXPECT_EQ(emptyJson.status, 3);
  EXPECT_EQ(emptyJson.out, "[]\n");

  // A missing pool is one error line, and stays missing; so does the
  // default pool under the home.
  for (auto env : std::vector<std::map<std::string, std::optional<std::string>>>{
           {{"GEMINI_ACCOUNT_DIR", pool + "/none"}}, {{"GEMINI_ACCOUNT_DIR", std::nullopt}}}) {
    // Three command lines in each of two environments make six runs. Listing names and asking for
    // one session must fail just as the full report does.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"--names"}, {"s"}}) {
      Result r = Start(args, env);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // Searching backwards from position 0 can match only at the very start, so this tests for a
      // prefix.
      EXPECT_EQ(r.err.rfind("signport-status: failed to read the pool: ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  // The home was the working directory and the place of the default pool, so an empty listing
  // shows that none of the runs created it.
  EXPECT_EQ(testsupport::NamesIn(home), std::vector<std::string>{});
  EXPECT_EQ(testsupport::NamesIn(pool), std::vector<std::string>{});

  // The working directory's .env names it, as for signport.
  Session("from-dotenv", &kSignedIn);
  std::ofstream(home + "/.env") << "GEMINI_ACCOUNT_DIR=" << pool << "\n";
  // The variable has to be absent here, or the pool could be found through it and the .env would
  // go untested.
  Result r = Start({}, {{"GEMINI_ACCOUNT_DIR", std::nullopt}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find(' ')), "from-dotenv");
}

TEST_F(SignportStatusTest, CommandLine) {
  const std::string kTry = "Try 'signport-status --help' for more information.\n";
  struct Row {
    std::vector<std::string> args;
    const char* error;  // the first line on standard error
  } rows[] = {
      {{"--frob"}, "unrecognized option '--frob'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"--online", "--jobs", "x"}, "invalid value for --jobs: 'x' (expected 1 to 64)"},
      {{"--online", "--jobs=0"}, "invalid value for --jobs: '0' (expected 1 to 64)"},
      {{"--online", "--jobs=65"}, "invalid value for --jobs: '65' (expected 1 to 64)"},
      {{"--online", "--jobs=4x"}, "invalid value for --jobs: '4x' (expected 1 to 64)"},
      {{"--online", "--jobs"}, "option '--jobs' requires an argument"},
      {{"--json=yes"}, "option '--json' doesn't allow an argument"},
      {{"--jobs", "4"}, "--jobs works only with --online"},
      {{"--no-refresh"}, "--no-refresh works only with --online"},
      {{"--names", "s"}, "--names takes no other option and no session name"},
      {{"--names", "--min-usable=1"}, "--names takes no other option and no session name"},
      {{"--min-usable", "0"}, "invalid value for --min-usable: '0' (expected 1 to 100000)"},
      {{"--min-usable=-1"}, "invalid value for --min-usable: '-1' (expected 1 to 100000)"},
      {{"--min-usable=2x"}, "invalid value for --min-usable: '2x' (expected 1 to 100000)"},
      {{"--min-usable"}, "option '--min-usable' requires an argument"},
      {{"--fr\x1b[2J"}, "unrecognized option '--fr\\x1b[2J'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front());
    Result r = Start(row.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "signport-status: " + std::string(row.error) + "\n" + kTry);
  }

  Result help = Start({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("only --online can tell"), std::string::npos) << help.out;
  EXPECT_EQ(Start({"--help", "--frob"}).status, 2);
  Result version = Start({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "signport-status " SIGNPORT_STATUS_VERSION "\n");

  // Both forms of --jobs reach the online check, here with no browser to
  // start: one error line and exit 1, and no report.
  for (std::string jobs : {"--jobs=4", "--jobs"}) {
    std::vector<std::string> args = {"--online", jobs};
    if (jobs == "--jobs") args.push_back("4");
    Session("s" + std::to_string(args.size()), &kSignedIn);
    Result r = Start(args, {{"CHROME_PATH", tmp.path("no-browser")}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("signport-status: failed to check online: failed to launch browser: ", 0),
              0u)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Without --online nothing looks at the browser's settings; with it, a
  // bad CHROME_FLAGS is the check's one error line.
  const std::map<std::string, std::optional<std::string>> badLaunch = {
      {"CHROME_PATH", tmp.path("no-browser")}, {"PATH", tmp.path()}, {"CHROME_FLAGS", "'"}};
  Result offline = Start({"s2"}, badLaunch);
  EXPECT_EQ(offline.status, 0) << offline.err;
  EXPECT_EQ(offline.err, "");
  Result flags = Start({"--online", "s2"}, {{"CHROME_FLAGS", "'"}, {"CHROME_PATH", "/bin/true"}});
  EXPECT_EQ(flags.status, 1);
  EXPECT_EQ(flags.out, "");
  EXPECT_EQ(flags.err,
            "signport-status: failed to check online: failed to launch browser: failed to read "
            "CHROME_FLAGS: unterminated single quote\n");

  // Options go anywhere before "--"; after it, everything is a name.
  Result r = Start({"s2", "--json", "--", "--names"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("\"name\": \"--names\",\n    \"state\": \"missing\""), std::string::npos)
      << r.out;
}

// The sessions alone, the ones a report of the name calls a session: what
// completion offers (completion_test.cpp drives it in a real bash).
TEST_F(SignportStatusTest, NamesAreTheSessions) {
  Session("work-1", &kSignedIn);
  Session("work-2", nullptr);
  Session("$(touch pwned)", nullptr);
  ASSERT_EQ(::mkdir((pool + "/no-record").c_str(), 0755), 0);
  File("notes.txt", "");

  Result names = Start({"--names"});
  EXPECT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(names.out, "$(touch pwned)\nwork-1\nwork-2\n");
  Result report = Start({"no-record"});
  EXPECT_NE(report.out.find("not-a-session"), std::string::npos) << report.out;
}

// The output is the program's result: one that cannot be written is one line
// on standard error and exit 1, for every kind of output; a reader that has
// gone (`| head -1`) has had what it wanted, and the status stays as it was.
TEST_F(SignportStatusTest, OutputThatCannotBeWrittenFailsTheRun) {
  Session("work", &kSignedIn);
  const std::vector<std::vector<std::string>> runs = {{},         {"--json"},    {"--names"},
                                                      {"--help"}, {"--version"}, {"gone"}};
  for (const auto& args : runs) {
    std::string what = args.empty() ? "the report" : args.front();
    SCOPED_TRACE(what);
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" >/dev/full", SIGNPORT_STATUS_PATH};
    shell.insert(shell.end(), args.begin(), args.end());
    Result full = Start(shell, {}, "/bin/sh");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "signport-status: write to standard output: No space left on device\n");

    ChildSpec spec;
    spec.program = SIGNPORT_STATUS_PATH;
    spec.args = args;
    spec.env = {{"GEMINI_ACCOUNT_DIR", pool}, {"HOME", home}};
    spec.outputClosed = true;
    auto closed = Child::Start(spec);
    ASSERT_TRUE(closed.ok()) << closed.error().Message();
    EXPECT_EQ((*closed)->Wait(60s), what == "gone" ? 3 : 0);
    EXPECT_EQ((*closed)->Errors(), "");
  }
  // The empty pool's line too.
  std::filesystem::remove_all(pool + "/work");
  Result empty = Start({"-c", "exec \"$0\" >/dev/full", SIGNPORT_STATUS_PATH}, {}, "/bin/sh");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(Start({}).out, "The pool " + pool + " holds no sessions.\n");
}

// Names come from the disk: every output shows them terminal-safe, --names
// too, and a terminal gets columns that line up as it shows wide
// characters; a pipe gets fields separated by two spaces, with no padding.
TEST_F(SignportStatusTest, NamesReachTheTerminalSafeAndInColumns) {
  const std::string evil = "ev\x1b[2Jil\xe2\x80\xae";
  const std::string wide = "\xe4\xb8\xad\xe6\x96\x87";  // two CJK characters, four columns
  ASSERT_EQ(::mkdir((pool + "/" + evil).c_str(), 0755), 0);
  File(evil + "/session.json", Record("ev\\u001b[2Jil\xe2\x80\xae"), 0644);
  File(evil + "/cookies.json", kSignedIn);
  Session(wide, &kSignedIn);
  Session("plain-name", &kSignedIn);
  const std::string shownEvil = "ev\\x1b[2Jil\\u202e";
  Result names = Start({"--names"});
  EXPECT_EQ(names.out, shownEvil + "\nplain-name\n" + wide + "\n");

  Result piped = Start({});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, shownEvil + "  saved  just now\nplain-name  saved  just now\n" + wide +
                           "  saved  just now\n");

  // script(1) gives the program a terminal; the terminal's line ends are
  // CR LF.
  if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) for a terminal";
  Result tty =
      Start({"-qec", std::string(SIGNPORT_STATUS_PATH), "/dev/null"}, {}, "/usr/bin/script");
  EXPECT_EQ(tty.status, 0) << tty.err;
  EXPECT_EQ(tty.out, shownEvil + "  saved  just now\r\nplain-name" + std::string(9, ' ') +
                         "saved  just now\r\n" + wide + std::string(15, ' ') +
                         "saved  just now\r\n");
}

}  // namespace
