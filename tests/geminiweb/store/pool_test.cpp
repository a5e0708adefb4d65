/*
 * Exercises a session pool that keeps its records in a list in memory and one session.json per
 * session directory. Tests plant files or create sessions, open the pool, act on it by session
 * name, and then compare the list, the exact file text, the modes and the directory listings. A
 * name may occur more than once in the list, and its last record is the one that operations use
 * and that the file describes. The clock, the directory listing and the file writes can be
 * replaced by hooks, which makes times and failures exact. The umask is shared by the process and
 * is set again before each test.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geminiweb/store/pool.h"
#include "support/scratch.h"
#include "sys/fs.h"

namespace {

using geminiweb::GeminiSession;
using geminiweb::SessionPool;

// Gives the exact text the pool writes, without a newline at the end, so it serves both as planted
// input and as expected output. lastUsed is a string so that a test can plant a bad number such as
// 1.5 or "5" in quotes. Nothing is escaped here: names with quotes, &, < or > need their text
// written out by hand.
std::string SessionText(const std::string& name, const std::string& cookieFile,
                        const std::string& lastUsed, int64_t active = 0, int64_t rateLimitEnd = 0) {
  return "{\n  \"name\": \"" + name + "\",\n  \"cookie_file\": \"" + cookieFile +
         "\",\n  \"last_used\": " + lastUsed + ",\n  \"active_count\": " + std::to_string(active) +
         ",\n  \"rate_limit_end\": " + std::to_string(rateLimitEnd) + "\n}";
}

// A fresh directory per test, with helpers for building pool trees in it.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ::umask(022); }

  // Makes the missing parents first. A rel without a slash works too, since the slash after root
  // is then the last one. An ASSERT in here ends only this helper, not the test that called it.
  void Write(const std::string& rel, const std::string& text) {
    std::string p = root + "/" + rel;
    ASSERT_FALSE(sys::MakeDirs(p.substr(0, p.rfind('/')), 0755));
    ASSERT_FALSE(sys::ReplaceFile(p, text, 0644));
  }
  // A failed read marks the test as failed and gives an empty text, so the caller's comparison can
  // still run.
  std::string Read(const std::string& rel) {
    auto text = sys::ReadFile(root + "/" + rel);
    EXPECT_TRUE(text.ok()) << text.error().Message();
    return text.ok() ? *text : "";
  }
  mode_t ModeOf(const std::string& rel) { return testsupport::ModeOf(tmp.path(rel)); }
  std::vector<std::string> Names(const std::string& rel) {
    return testsupport::NamesIn(tmp.path(rel));
  }
  // Returns null after recording a failure, which is why callers check the pointer before they use
  // it.
  std::shared_ptr<geminiweb::SessionPool> Open(const std::string& rel, int64_t max = 3) {
    auto pool = geminiweb::NewSessionPool(root + "/" + rel, max);
    EXPECT_TRUE(pool.ok()) << pool.error().Message();
    return pool.ok() ? *pool : nullptr;
  }

  testsupport::TempDir tmp{"pool-test-"};
  // Built from tmp, so it must stay declared below it.
  const std::string root = tmp.path();
};

// What the pool's list holds, as names.
std::vector<std::string> ListNames(SessionPool& pool) {
  return pool.GetSessionNames();
}

TEST_F(PoolTest, OpeningCreatesAMissingPathWithItsParents) {
  auto pool = Open("a/b/accounts", 7);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->Count(), 0);
  EXPECT_EQ(pool->dir, root + "/a/b/accounts");
  // The pool keeps both the path and the maximum exactly as they were given.
  EXPECT_EQ(pool->maxCount, 7);
  EXPECT_EQ(ModeOf("a"), 0755u);
  EXPECT_EQ(ModeOf("a/b/accounts"), 0755u);
}

TEST_F(PoolTest, OpeningOnARegularFileFails) {
  Write("accounts", "not a directory");
  auto pool = geminiweb::NewSessionPool(root + "/accounts", 3);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().Message(),
            "failed to create session dir: mkdir " + root + "/accounts: Not a directory");
  // One below it fails the same way.
  pool = geminiweb::NewSessionPool(root + "/accounts/inner", 3);
  ASSERT_FALSE(pool.ok());
  // rfind with position 0 tests for a prefix: it can match only at the very start of the message.
  EXPECT_EQ(pool.error().Message().rfind("failed to create session dir: ", 0), 0u);
}

TEST_F(PoolTest, LoadingSkipsEverythingThatIsNotAValidSession) {
  // The one complete record among the broken ones; its counts of 2 and 9 prove that values are
  // read and not reset on loading.
  Write("p/good/session.json", SessionText("good", "/c/good/cookies.json", "5", 2, 9));
  ASSERT_FALSE(sys::MakeDirs(root + "/p/no-record", 0755));
  Write("p/fraction/session.json", SessionText("fraction", "", "1.5"));
  // 1e3 equals a whole number, yet it is refused: an integer field takes plain digits only.
  Write("p/exponent/session.json", SessionText("exponent", "", "1e3"));
  Write("p/string-time/session.json", SessionText("string-time", "", "\"5\""));
  Write("p/not-json/session.json", "{\"name\": \"not-json\",");
  Write("p/empty/session.json", "");
  Write("p/array/session.json", "[]");
  Write("p/trailing/session.json", SessionText("trailing", "", "1") + " x");
  // Here the record's own name belongs to a directory, so there is nothing to read as a file.
  ASSERT_FALSE(sys::MakeDirs(root + "/p/record-is-dir/session.json", 0755));
  // The link leads to a valid session, but a linked folder is not taken as one; otherwise "good"
  // would be in the list twice.
  ASSERT_EQ(::symlink((root + "/p/good").c_str(), (root + "/p/link-to-good").c_str()), 0);
  Write("p/plain-file", SessionText("plain-file", "", "1"));
  // Loose but valid: unknown keys, keys in another case, nulls, missing members.
  Write("p/loose/session.json",
        "{\"NAME\": \"loose\", \"extra\": [1, {}], \"cookie_file\": null, \"Last_Used\": 7}");

  auto pool = Open("p");
  ASSERT_TRUE(pool);
  // A bad entry costs only itself: the opening succeeds and lists whatever is valid.
  EXPECT_EQ(ListNames(*pool), (std::vector<std::string>{"good", "loose"}));
  const GeminiSession& good = *pool->sessions[0];
  EXPECT_EQ(good.CookieFile, "/c/good/cookies.json");
  EXPECT_EQ(good.LastUsed, 5);
  EXPECT_EQ(good.ActiveCount, 2);
  EXPECT_EQ(good.RateLimitEnd, 9);
  const GeminiSession& loose = *pool->sessions[1];
  // A null leaves the field at its default just as a missing member does: an empty path here, a
  // zero count below.
  EXPECT_EQ(loose.CookieFile, "");
  EXPECT_EQ(loose.LastUsed, 7);
  EXPECT_EQ(loose.ActiveCount, 0);
}

TEST_F(PoolTest, LoadingFollowsByteOrderAndKeepsTheNamesOfTheFiles) {
  // Byte order puts capitals before small letters, so Zeta comes before alpha, and compares digits
  // one at a time, so session-10 comes before session-9 because '1' is less than '9'. The order
  // matters beyond looks, since GetAvailable settles full ties by place in the list.
  for (std::string dir : {"session-9", "session-10", "alpha", "Zeta"}) {
    Write("p/" + dir + "/session.json", SessionText(dir, "", "1"));
  }
  // The name and cookie path of a record are the file's, wherever it lies.
  Write("p/moved/session.json", SessionText("original", "/elsewhere/cookies.json", "1"));
  auto pool = Open("p");
  ASSERT_TRUE(pool);
  EXPECT_EQ(ListNames(*pool),
            (std::vector<std::string>{"Zeta", "alpha", "original", "session-10", "session-9"}));
  EXPECT_EQ(pool->sessions[2]->CookieFile, "/elsewhere/cookies.json");
}

TEST_F(PoolTest, CreateWritesTheSevenLineRecord) {
  // A fixed clock makes last_used predictable, so the whole file can be compared as text.
  auto clock = geminiweb::SetClockForTesting([] { return int64_t{1700000000123}; });
  auto pool = Open("p", 3);
  ASSERT_TRUE(pool);
  auto s = pool->CreateSession("my <session> & \"co\"");
  ASSERT_TRUE(s.ok()) << s.error().Message();
  const std::string dir = "p/my <session> & \"co\"";
  EXPECT_EQ((*s)->Name, "my <session> & \"co\"");
  EXPECT_EQ((*s)->CookieFile, root + "/" + dir + "/cookies.json");
  EXPECT_EQ((*s)->LastUsed, 1700000000123);
  EXPECT_EQ(Read(dir + "/session.json"),
            "{\n"
            "  \"name\": \"my \\u003csession\\u003e \\u0026 \\\"co\\\"\",\n"
            "  \"cookie_file\": \"" +
                root +
                "/p/my \\u003csession\\u003e \\u0026 \\\"co\\\"/cookies.json\",\n"
                "  \"last_used\": 1700000000123,\n"
                "  \"active_count\": 0,\n"
                "  \"rate_limit_end\": 0\n"
                "}");
  EXPECT_EQ(ModeOf(dir), 0755u);
  EXPECT_EQ(ModeOf(dir + "/session.json"), 0644u);
  // No temporary file stays behind, and no cookie file is made yet.
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"session.json"}));
  // This compares pointers: the caller gets the very record that is in the list, so later changes
  // made through the pool show in it.
  EXPECT_EQ(pool->sessions.back(), *s);

  // A second opening finds the session as written.
  auto again = Open("p");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->Count(), 1);
  EXPECT_EQ(again->sessions[0]->CookieFile, (*s)->CookieFile);
  EXPECT_EQ(again->sessions[0]->Name, (*s)->Name);
}

TEST_F(PoolTest, CreatingANameTwiceReusesItsDirectory) {
  int64_t now = 1000;
  // The lambda holds now by reference, so assigning to now moves the pool's time.
  auto clock = geminiweb::SetClockForTesting([&] { return now; });
  auto pool = Open("p");
  ASSERT_TRUE(pool);
  auto first = pool->CreateSession("s");
  ASSERT_TRUE(first.ok());
  ASSERT_FALSE(pool->StartSession("s"));
  ASSERT_FALSE(pool->RateLimitSession("s", 50));
  Write("p/s/cookies.json", "[kept]");
  // A mode other than the 0644 of a new record, so that the check further down can tell a kept
  // mode from a fresh one.
  ASSERT_EQ(::chmod((root + "/p/s/session.json").c_str(), 0600), 0);

  now = 2000;
  auto second = pool->CreateSession("s");
  ASSERT_TRUE(second.ok()) << second.error().Message();
  // A second create adds a new record and does not refresh the old one, so the list then holds the
  // name twice.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(ListNames(*pool), (std::vector<std::string>{"s", "s"}));
  EXPECT_EQ((*first)->ActiveCount, 1);  // the earlier record is left as it was
  // The file describes the newest record alone: its time is 2000, and the count of 1 and the rate
  // limit set before are back to zero.
  EXPECT_EQ(Read("p/s/session.json"), SessionText("s", root + "/p/s/cookies.json", "2000"));
  EXPECT_EQ(ModeOf("p/s/session.json"), 0600u);  // a rewritten file keeps its bits
  // Creating again touches only session.json; cookies already stored in the folder survive.
  EXPECT_EQ(Read("p/s/cookies.json"), "[kept]");
}

TEST_F(PoolTest, CreatingPastTheMaximumStillSucceeds) {
  // The maximum is stored but does not stop a create, whether it is smaller than the number of
  // sessions, zero or negative. Each value gets its own directory: p1, p0 and p-4.
  for (int64_t max : {int64_t{1}, int64_t{0}, int64_t{-4}}) {
    auto pool = Open("p" + std::to_string(max), max);
    ASSERT_TRUE(pool);
    for (std::string name : {"a", "b", "c"}) {
      ASSERT_TRUE(pool->CreateSession(name).ok()) << max << " " << name;
    }
    EXPECT_EQ(pool->Count(), 3);
    EXPECT_EQ(pool->maxCount, max);
  }
}

TEST_F(PoolTest, SeparatorsInThePoolPathAreCleanedFromTheCookiePath) {
  auto pool = geminiweb::NewSessionPool(root + "//p//q/", 3);
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  // The pool's own path stays as given, doubled slashes included; only the cookie path derived
  // from it is cleaned, and that cleaned form is what the record on disk holds.
  EXPECT_EQ((*pool)->dir, root + "//p//q/");
  auto s = (*pool)->CreateSession("s");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->CookieFile, root + "/p/q/s/cookies.json");
  EXPECT_EQ(Read("p/q/s/session.json"),
            SessionText("s", root + "/p/q/s/cookies.json", std::to_string((*s)->LastUsed)));
}

// An absolute pool path keeps its "..": the folder is made along the path as
// written, missing parents and all, so that the listing by the same text
// finds it, and a session made in it is there when the pool opens again.
TEST_F(PoolTest, APoolPathThroughDotDotIsMadeAndListedAlike) {
  // The system can resolve x/.. only if x exists, so opening has to make w/x as well as w/pool.
  // Dropping "x/.." from the text first would give the same pool but leave x out.
  const std::string dir = root + "/w/x/../pool";
  auto pool = geminiweb::NewSessionPool(dir, 3);
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  EXPECT_EQ((*pool)->dir, dir);
  EXPECT_EQ(Names("w"), (std::vector<std::string>{"pool", "x"}));
  EXPECT_EQ(ModeOf("w/x"), 0755u);
  auto s = (*pool)->CreateSession("s");
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // The cookie path is shortened as text: w/x/../pool/s becomes w/pool/s.
  EXPECT_EQ((*s)->CookieFile, root + "/w/pool/s/cookies.json");
  auto again = geminiweb::NewSessionPool(dir, 3);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(ListNames(**again), std::vector<std::string>{"s"});
}

TEST_F(PoolTest, NamesThatLeaveThePoolAreRefusedBeforeTouchingTheDisk) {
  // Each name comes with the quoted form that the message shows. The one with a zero byte is built
  // with its length, 8, because a plain C string would end at "nul"; the message prints that byte
  // as \x00.
  const struct {
    std::string name;
    std::string quoted;
  } cases[] = {
      {"", "\"\""},
      {".", "\".\""},
      {"..", "\"..\""},
      {"a/b", "\"a/b\""},
      {"/abs", "\"/abs\""},
      {"../up", "\"../up\""},
      {"trailing/", "\"trailing/\""},
      {std::string("nul\0byte", 8), "\"nul\\x00byte\""},
  };
  auto pool = Open("p");
  ASSERT_TRUE(pool);
  for (const auto& c : cases) {
    auto s = pool->CreateSession(c.name);
    ASSERT_FALSE(s.ok()) << c.quoted;
    EXPECT_EQ(s.error().Message(),
              "failed to create session dir: invalid session name " + c.quoted);
  }
  EXPECT_EQ(pool->Count(), 0);
  // Looking at the parent too proves that "../up" made nothing beside the pool.
  EXPECT_EQ(Names(""), (std::vector<std::string>{"p"}));
  EXPECT_EQ(Names("p"), (std::vector<std::string>{}));

  // Names that merely look odd are plain directory names.
  for (std::string name : {"...", ".hidden", "-x", "a b", "a\\b"}) {
    EXPECT_TRUE(pool->CreateSession(name).ok()) << name;
  }
  EXPECT_EQ(Names("p"), (std::vector<std::string>{"-x", "...", ".hidden", "a b", "a\\b"}));
}

TEST_F(PoolTest, ASessionDirThatCannotBeMadeFailsAndChangesNothing) {
  // Opening passes over the plain file, so the conflict appears only when a session of that name
  // is created.
  Write("p/s", "a file where the session dir would go");
  auto pool = Open("p");
  ASSERT_TRUE(pool);
  auto s = pool->CreateSession("s");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(),
            "failed to create session dir: mkdir " + root + "/p/s: Not a directory");
  // The record joins the list only after its directory is in place, so a failed create leaves no
  // entry behind.
  EXPECT_EQ(pool->Count(), 0);
}

// A session folder that is a link would have CreateSession write, under
// this name, into the folder it leads to (another session's). It is refused
// and nothing is written; links higher up, to the pool or the home, are fine.
TEST_F(PoolTest, CreatingASessionWhoseFolderIsALinkIsRefused) {
  Write("p/other/session.json", SessionText("other", "/c/other/cookies.json", "5"));
  ASSERT_EQ(::symlink("other", (root + "/p/linkdir").c_str()), 0);
  // A link to nothing must be refused as a link too. A check that follows links would see only a
  // missing path here, so the entry itself has to be examined.
  ASSERT_EQ(::symlink("missing", (root + "/p/dangling").c_str()), 0);
  auto pool = Open("p");
  ASSERT_TRUE(pool);
  for (std::string name : {"linkdir", "dangling"}) {
    auto s = pool->CreateSession(name);
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.error().Message(), "failed to create session dir: " + root + "/p/" + name +
                                       " is a symbolic link, not a session folder");
  }
  // Loading did not follow linkdir either, or "other" would be listed twice.
  EXPECT_EQ(ListNames(*pool), std::vector<std::string>{"other"});
  EXPECT_EQ(Read("p/other/session.json"), SessionText("other", "/c/other/cookies.json", "5"));
  EXPECT_EQ(Names("p"), (std::vector<std::string>{"dangling", "linkdir", "other"}));

  ASSERT_FALSE(sys::MakeDirs(root + "/home/real-pool", 0755));
  // Two links lie on the way to this pool: home-link leads to home, and pool inside it leads to
  // real-pool. Only the last step, the session folder itself, has to be a real directory.
  ASSERT_EQ(::symlink("home", (root + "/home-link").c_str()), 0);
  ASSERT_EQ(::symlink("real-pool", (root + "/home/pool").c_str()), 0);
  auto linked = Open("home-link/pool");
  ASSERT_TRUE(linked);
  ASSERT_TRUE(linked->CreateSession("s").ok());
  EXPECT_EQ(Names("home/real-pool/s"), std::vector<std::string>{"session.json"});
}

// What may sit in place of a record: a FIFO (which used to hang the opening),
// a link to /dev/zero (which used to grow memory without bound). Such a
// record is skipped like an unreadable one.
TEST_F(PoolTest, ARecordThatIsNoPlainFileIsSkipped) {
  ::alarm(20);  // a hang becomes a failure
  Write("p/good/session.json", SessionText("good", "", "1"));
  // The folder is a real one and only the record in it is odd, so the loader gets as far as
  // reading the record and has to refuse it there.
  ASSERT_FALSE(sys::MakeDirs(root + "/p/fifo", 0755));
  ASSERT_EQ(::mkfifo((root + "/p/fifo/session.json").c_str(), 0644), 0);
  ASSERT_FALSE(sys::MakeDirs(root + "/p/zero", 0755));
  ASSERT_EQ(::symlink("/dev/zero", (root + "/p/zero/session.json").c_str()), 0);
  auto pool = Open("p");
  ASSERT_TRUE(pool);
  EXPECT_EQ(ListNames(*pool), std::vector<std::string>{"good"});
  ::alarm(0);
}

// Session folders removed while the pool is opened (a file system that
// does not give entry kinds makes the loader look each one up) leave the
// rest loaded instead of failing the opening.
TEST_F(PoolTest, ASessionFolderThatVanishesWhileOpeningIsPassedOver) {
  for (const char* n : {"a", "b", "c"}) {
    Write(std::string("p/") + n + "/session.json", SessionText(n, "", "1"));
  }
  std::string first;
  // The hook runs while the directory is being listed and receives an entry's name. On its first
  // call it removes the other two folders, record first because rmdir needs an empty directory.
  auto hook = sys::SetListDirHookForTesting([&](std::string_view name) {
    // A name already stored means the removal is done; later calls must not delete the one folder
    // that is left.
    if (!first.empty()) return;
    first = name;  // the others, already listed, go before their turn
    for (const char* n : {"a", "b", "c"}) {
      if (name == n) continue;
      ::unlink((root + "/p/" + n + "/session.json").c_str());
      ::rmdir((root + "/p/" + n).c_str());
    }
  });
  auto pool = geminiweb::NewSessionPool(root + "/p", 3);
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  // Whichever entry came first is the survivor, so the test does not depend on the order in which
  // the file system lists names.
  EXPECT_EQ(ListNames(**pool), std::vector<std::string>{first});
}

// Under a 077 umask a new record comes out 0600 and its folder 0700, as a
// plain create makes them; a rewrite keeps the bits it has.
TEST_F(PoolTest, ANewRecordFollowsTheUmask) {
  ::umask(077);
  auto pool = Open("p");
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->CreateSession("s").ok());
  // 0755 under the mask 077 leaves 0700, and the record's 0644 leaves 0600.
  EXPECT_EQ(ModeOf("p/s"), 0700u);
  EXPECT_EQ(ModeOf("p/s/session.json"), 0600u);
  ::umask(022);
  ASSERT_FALSE(pool->StartSession("s"));
  // With the mask back at 022, a newly made file would come out 0644; 0600 shows that the rewrite
  // took over the old mode.
  EXPECT_EQ(ModeOf("p/s/session.json"), 0600u);
}

TEST_F(PoolTest, AFailedRecordWriteLeavesTheOldRecordWhole) {
  int64_t now = 1000;
  auto clock = geminiweb::SetClockForTesting([&] { return now; });
  auto pool = Open("p");
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->CreateSession("s").ok());
  const std::string before = Read("p/s/session.json");

  {
    // The block ends the life of this variable before the pool is opened again. Within it, writing
    // a record leaves seven bytes and then reports a full disk.
    auto fault = sys::SetWriteFaultForTesting([](int fd) {
      (void)!::write(fd, "{\n  \"na", 7);  // part of the text, then the disk is full
      return base::Error::New("write: No space left on device");
    });
    now = 2000;
    auto s = pool->CreateSession("s");
    // A record that cannot be written does not fail the call: the session is added in memory with
    // the new time, and the StartSession below reports no error either. Memory and disk differ
    // from here on.
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_EQ((*s)->LastUsed, 2000);
    EXPECT_EQ(pool->Count(), 2);
    EXPECT_FALSE(pool->StartSession("s"));
  }

  EXPECT_EQ(Read("p/s/session.json"), before);
  EXPECT_EQ(Names("p/s"), (std::vector<std::string>{"session.json"}));
  auto again = Open("p");
  ASSERT_TRUE(again);
  // The reopened pool knows only the file, so it has the one record from time 1000 and not the two
  // that the first pool held.
  ASSERT_EQ(again->Count(), 1);
  EXPECT_EQ(again->sessions[0]->LastUsed, 1000);
}

// Holds just what the choice depends on; in the rows the numbers are active count, last use and
// end of the rate limit, in that order.
struct Rec {
  std::string name;
  int64_t active;
  int64_t lastUsed;
  int64_t rateLimitEnd;
};

TEST_F(PoolTest, GetAvailablePicksByRateLimitThenCountThenAgeThenOrder) {
  const int64_t now = 10'000;
  // With now at 10000, a limit ending at 10001 still blocks and one ending at 10000 is over. Among
  // free sessions the lowest count wins, then the smallest last use: with counts equal and times
  // 500, 400 and 450, b is picked. Earlier records of a repeated name are ignored: a with count 0
  // is overruled by its later record with count 5, so b with count 1 wins.
  const struct {
    const char* what;
    std::vector<Rec> recs;
    std::string want;  // empty: no session is available
  } cases[] = {
      {"empty pool", {}, ""},
      {"all limited", {{"a", 0, 1, now + 1}, {"b", 0, 1, now + 500}}, ""},
      {"limit ending now is over", {{"a", 0, 1, now}}, "a"},
      {"limit in the past", {{"a", 3, 1, now - 1}, {"b", 4, 1, 0}}, "a"},
      {"fewest active wins over oldest", {{"a", 2, 1, 0}, {"b", 1, 9000, 0}}, "b"},
      {"limited one is passed over", {{"a", 0, 1, now + 1}, {"b", 5, 9000, 0}}, "b"},
      {"equal counts: least recently used",
       {{"a", 1, 500, 0}, {"b", 1, 400, 0}, {"c", 1, 450, 0}},
       "b"},
      {"full tie: first in list", {{"c", 1, 5, 0}, {"a", 1, 5, 0}, {"b", 1, 5, 0}}, "c"},
      {"negative counts from a file", {{"a", 0, 1, 0}, {"b", -1, 9, 0}}, "b"},
      {"a repeated name means its last record",
       {{"a", 0, 1, 0}, {"b", 1, 1, 0}, {"a", 5, 1, 0}},
       "b"},
      {"last record of a name counts even when limited",
       {{"a", 0, 1, 0}, {"a", 0, 1, now + 1}},
       ""},
  };
  auto clock = geminiweb::SetClockForTesting([&] { return now; });
  for (const auto& c : cases) {
    // Filled by hand and not through CreateSession, so that a row can set any order, repeated
    // names and even negative counts without files.
    SessionPool pool;
    pool.dir = root;
    for (const Rec& r : c.recs) {
      auto s = std::make_shared<GeminiSession>();
      s->Name = r.name;
      s->ActiveCount = r.active;
      s->LastUsed = r.lastUsed;
      s->RateLimitEnd = r.rateLimitEnd;
      pool.sessions.push_back(s);
    }
    auto got = pool.GetAvailable();
    if (c.want.empty()) {
      // The streamed text is evaluated only when the assertion fails, that is, when there is a
      // session whose name can be printed.
      ASSERT_FALSE(got.ok()) << c.what << ": got " << (*got)->Name;
      EXPECT_EQ(got.error().Message(), "no available session") << c.what;
    } else {
      ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().Message();
      EXPECT_EQ((*got)->Name, c.want) << c.what;
      // The record itself, not an earlier one under the same name.
      for (auto it = pool.sessions.rbegin(); it != pool.sessions.rend(); ++it) {
        if ((*it)->Name == c.want) {
          EXPECT_EQ(*got, *it) << c.what;
          break;
        }
      }
    }
  }
}

TEST_F(PoolTest, UseOfASessionIsCountedAndWritten) {
  int64_t now = 1000;
  auto clock = geminiweb::SetClockForTesting([&] { return now; });
  auto pool = Open("p");
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->CreateSession("a").ok());
  ASSERT_TRUE(pool->CreateSession("b").ok());
  const std::string cookieA = root + "/p/a/cookies.json";

  now = 1500;
  ASSERT_FALSE(pool->StartSession("a"));
  ASSERT_FALSE(pool->StartSession("a"));
  // Each start adds one to the count and sets the last use to the current time, and the file shows
  // both at once.
  EXPECT_EQ(Read("p/a/session.json"), SessionText("a", cookieA, "1500", 2));
  // Both are free of limits, and b has no active use against two of a.
  EXPECT_EQ((*pool->GetAvailable())->Name, "b");

  ASSERT_FALSE(pool->EndSession("a"));
  ASSERT_FALSE(pool->EndSession("a"));
  // Two starts and three ends: the surplus end is not an error, and the count does not go below
  // zero.
  ASSERT_FALSE(pool->EndSession("a"));  // stays at 0
  EXPECT_EQ(Read("p/a/session.json"), SessionText("a", cookieA, "1500", 0));

  // The delay is added to the current time: 1500 + 700 = 2200. The last use stays at 1000, so
  // limiting a session does not count as using it.
  ASSERT_FALSE(pool->RateLimitSession("b", 700));
  EXPECT_EQ(Read("p/b/session.json"),
            SessionText("b", root + "/p/b/cookies.json", "1000", 0, 2200));
  // At 1500 the limit on b is still running, so a is the only choice.
  EXPECT_EQ((*pool->GetAvailable())->Name, "a");
  now = 2200;
  EXPECT_EQ((*pool->GetAvailable())->Name, "b");  // used longer ago than a

  // Far-off limits saturate instead of wrapping into the past.
  ASSERT_FALSE(pool->RateLimitSession("b", std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(pool->sessions[1]->RateLimitEnd, std::numeric_limits<int64_t>::max());
  EXPECT_EQ((*pool->GetAvailable())->Name, "a");

  // All three calls run while the list is built, before the first pass of the loop. An unknown
  // name gives each of them the same message.
  for (base::Error err :
       {pool->StartSession("zz"), pool->EndSession("zz"), pool->RateLimitSession("zz", 1)}) {
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "session not found: zz");
  }
}

TEST_F(PoolTest, OperationsOnARepeatedNameActOnItsLastRecord) {
  auto pool = Open("p");
  ASSERT_TRUE(pool);
  auto first = *pool->CreateSession("s");
  auto second = *pool->CreateSession("s");
  ASSERT_FALSE(pool->StartSession("s"));
  // Starting and limiting touch only the record made second; the first keeps its zeros although it
  // has the same name.
  ASSERT_FALSE(pool->RateLimitSession("s", 60'000));
  EXPECT_EQ(first->ActiveCount, 0);
  EXPECT_EQ(first->RateLimitEnd, 0);
  EXPECT_EQ(second->ActiveCount, 1);
  // The real clock is running in this test, so the exact end is unknown and only its being set is
  // checked.
  EXPECT_GT(second->RateLimitEnd, 0);
  // The first record is what the name no longer stands for; nothing is free.
  EXPECT_FALSE(pool->GetAvailable().ok());
}

TEST_F(PoolTest, ALoadedRecordWhoseNameLeavesThePoolIsNeverWrittenThere) {
  // The folder x is an ordinary one, and only the name inside its record points elsewhere. Loading
  // takes that name as it is, so the guard has to work when the record is written.
  Write("p/x/session.json", SessionText("../outside", "", "1"));
  // The target folder exists beforehand, so a write that followed the name would succeed and be
  // seen in the listing at the end.
  ASSERT_FALSE(sys::MakeDirs(root + "/outside", 0755));
  auto pool = Open("p");
  ASSERT_TRUE(pool);
  ASSERT_EQ(ListNames(*pool), (std::vector<std::string>{"../outside"}));
  // The start counts in memory and reports no error, while the write to disk is left out.
  ASSERT_FALSE(pool->StartSession("../outside"));
  EXPECT_EQ(pool->sessions[0]->ActiveCount, 1);
  EXPECT_EQ(Names("outside"), (std::vector<std::string>{}));
}

}  // namespace
