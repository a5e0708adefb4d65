#include "geminiweb/store/cookie_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include <gtest/gtest.h>

#include "support/golden.h"
#include "support/scratch.h"
#include "sys/fs.h"

namespace geminiweb {
namespace {

using testsupport::Golden;
using testsupport::ModeOf;
using testsupport::NamesIn;

// The two records differ in every field: a zero and a fractional expiry, a filled and an empty
// value, flags both on and both off. The first value holds &, < and > to exercise the escaping.
// Golden texts and whole-list comparisons depend on these values, so changing one means changing
// the golden file too.
std::vector<Cookie> SampleCookies() {
  return {
      {"__Secure-1PSID", "g.a000&<>x", ".google.com", "/", 0, true, true},
      {"NID", "", "gemini.google.com", "/app", 1700000000.5, false, false},
  };
}

class CookieFileTest : public ::testing::Test {
 protected:
  // With a mask of 022, the modes expected below do not depend on the shell that started the
  // tests.
  void SetUp() override { ::umask(022); }
  testsupport::TempDir tmp{"cookie-file-test-"};
  // Initialised from tmp, so it has to stay declared after it: members are built in the order of
  // their declaration.
  const std::string root = tmp.path();
};

TEST_F(CookieFileTest, SavesTheFixedLayoutAndLoadsItBack) {
  std::string path = root + "/pool/session-1/cookies.json";
  ASSERT_FALSE(SaveCookiesToFile(SampleCookies(), path));
  EXPECT_EQ(*sys::ReadFile(path), Golden("cookies.json"));
  // Neither pool nor session-1 existed, so the save had to make both levels; the file itself is
  // private to its owner.
  EXPECT_EQ(ModeOf(root + "/pool"), 0755u);
  EXPECT_EQ(ModeOf(root + "/pool/session-1"), 0755u);
  EXPECT_EQ(ModeOf(path), 0600u);

  auto back = LoadCookiesFromFile(path);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, SampleCookies());
}

TEST_F(CookieFileTest, EmptyListIsNullAndNullOrEmptyArrayLoadsEmpty) {
  std::string path = root + "/cookies.json";
  ASSERT_FALSE(SaveCookiesToFile({}, path));
  EXPECT_EQ(*sys::ReadFile(path), Golden("null_list.json"));
  // A list that was never filled and an explicit empty array both mean no cookies, and neither is
  // an error.
  for (const char* text : {"null", "[]", " [ ]\n"}) {
    ASSERT_FALSE(sys::ReplaceFile(path, text, 0600));
    auto got = LoadCookiesFromFile(path);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().Message();
    EXPECT_TRUE(got->empty()) << text;
  }
}

TEST_F(CookieFileTest, ShortListOverLongerFileLeavesNothingOfTheOld) {
  std::string path = root + "/cookies.json";
  std::vector<Cookie> many(20, SampleCookies()[0]);
  ASSERT_FALSE(SaveCookiesToFile(many, path));
  ::chmod(path.c_str(), 0640);
  std::vector<Cookie> one = {SampleCookies()[1]};
  ASSERT_FALSE(SaveCookiesToFile(one, path));
  EXPECT_EQ(*sys::ReadFile(path), *WriteJsonList(one, cookieFields));
  EXPECT_EQ(*LoadCookiesFromFile(path), one);
  EXPECT_EQ(ModeOf(path), 0640u);  // an existing file keeps its bits
  EXPECT_EQ(NamesIn(root), std::vector<std::string>{"cookies.json"});
}

TEST_F(CookieFileTest, DirectoryThroughARegularFileFailsAndWritesNothing) {
  ASSERT_FALSE(sys::ReplaceFile(root + "/f", "plain", 0644));
  base::Error err = SaveCookiesToFile(SampleCookies(), root + "/f/session/cookies.json");
  ASSERT_TRUE(err);
  // The message names the path component that could not be a directory, /f, and not the full path
  // that was asked for.
  EXPECT_EQ(err.Message(), "failed to create cookie dir: mkdir " + root + "/f: Not a directory");
  EXPECT_EQ(*sys::ReadFile(root + "/f"), "plain");
  EXPECT_EQ(NamesIn(root), std::vector<std::string>{"f"});
}

// A write that fails half-way (a full disk, say) must not cost the last good
// file: the half-written text stays in a temporary file that is removed.
TEST_F(CookieFileTest, FailedWriteLeavesTheOldFileWhole) {
  std::string path = root + "/cookies.json";
  ASSERT_FALSE(SaveCookiesToFile(SampleCookies(), path));
  std::string before = *sys::ReadFile(path);

  // The hook puts five bytes, "[", a newline, two blanks and "{", into the file being written and
  // then reports an error, so real partial text exists at the moment of failure.
  auto fault = sys::SetWriteFaultForTesting([](int fd) {
    EXPECT_EQ(::write(fd, "[\n  {", 5), 5);
    return base::Error::New("write cookies.json: No space left on device");
  });
  base::Error err = SaveCookiesToFile({SampleCookies()[1]}, path);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "failed to write cookies: write cookies.json: No space left on device");
  EXPECT_EQ(*sys::ReadFile(path), before);
  EXPECT_EQ(NamesIn(root), std::vector<std::string>{"cookies.json"});
}

TEST_F(CookieFileTest, UnwritableExpiryFailsBeforeTouchingTheDisk) {
  std::vector<Cookie> cookies = SampleCookies();
  // JSON has no way to write infinity. The message counts records from one, so cookies[1] is
  // "record 2".
  cookies[1].Expires = INFINITY;
  base::Error err = SaveCookiesToFile(cookies, root + "/new/cookies.json");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "failed to marshal cookies: record 2: field expires: unsupported value: +Inf");
  // The missing directory /new was not made either, which shows that the list is turned into text
  // before any directory is created.
  EXPECT_TRUE(NamesIn(root).empty());
}

TEST_F(CookieFileTest, LoadFailures) {
  auto missing = LoadCookiesFromFile(root + "/none.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "failed to read cookies: open " + root + "/none.json: No such file or directory");

  std::string path = root + "/cookies.json";
  // In turn: no text at all, an object where an array is due, a string where a bool is due, an
  // array never closed, and text after a complete array.
  for (const char* text : {"", "{\"name\":\"a\"}", "[{\"name\":\"a\",\"secure\":\"true\"}]",
                           "[{\"name\":\"a\"}", "[]x"}) {
    ASSERT_FALSE(sys::ReplaceFile(path, text, 0600));
    auto got = LoadCookiesFromFile(path);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_TRUE(got.error().Message().starts_with("failed to parse cookies: "))
        << got.error().Message();
  }
}

TEST_F(CookieFileTest, LoadToleratesOtherKeysAndCase) {
  std::string path = root + "/cookies.json";
  ASSERT_FALSE(sys::ReplaceFile(
      path,
      R"([{"Name":"SID","value":"\u0026\u003c\u003e","sameSite":"Lax","size":12,)"
      R"("partitionKey":{"topLevelSite":"x"},"HTTPONLY":true,"Secure":true,"expires":-1}])",
      0600));
  auto got = LoadCookiesFromFile(path);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], (Cookie{"SID", "&<>", "", "", -1, true, true}));
}

// What may sit in place of cookies.json: a FIFO (which used to hang the
// reader), a link to /dev/zero (which used to grow memory without bound).
// Both fail at once on the unreadable-file path, naming the file.
TEST_F(CookieFileTest, LoadRefusesWhatIsNoPlainFile) {
  ::alarm(20);  // a hang becomes a failure
  std::string fifo = root + "/fifo.json", zero = root + "/zero.json";
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here,
  // hence the alarm.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link is followed before the kind is judged, so the message expected below speaks of a
  // character device and not of a link.
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  auto got = LoadCookiesFromFile(fifo);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "failed to read cookies: read " + fifo + ": not a regular file but a FIFO");
  got = LoadCookiesFromFile(zero);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "failed to read cookies: read " + zero + ": not a regular file but a character device");
  ::alarm(0);
}

// A cookie file that links to a shared one: the save goes to the shared
// file, the link stays, and a new file follows the umask like any create.
TEST_F(CookieFileTest, SaveWritesThroughALinkAndANewFileFollowsTheUmask) {
  std::string shared = root + "/shared/cookies.json";
  ASSERT_FALSE(SaveCookiesToFile({}, shared));
  ASSERT_FALSE(sys::MakeDirs(root + "/session-1", 0755));
  std::string link = root + "/session-1/cookies.json";
  // A relative target is resolved from the directory that holds the link, so this leads from
  // session-1 to root/shared/cookies.json.
  ASSERT_EQ(::symlink("../shared/cookies.json", link.c_str()), 0);
  ASSERT_FALSE(SaveCookiesToFile(SampleCookies(), link));
  EXPECT_EQ(*LoadCookiesFromFile(shared), SampleCookies());
  // LinkKind looks at the link itself. Replacing the file by a rename onto the link's own path
  // would have turned it into a regular file and cut it off from the shared one.
  EXPECT_EQ(sys::LinkKind(link).value(), sys::FileKind::Symlink);
  EXPECT_EQ(NamesIn(root + "/shared"), std::vector<std::string>{"cookies.json"});

  ::umask(077);
  ASSERT_FALSE(SaveCookiesToFile(SampleCookies(), root + "/new/cookies.json"));
  // The mask 077 takes group and other bits from the directory's 0755, leaving 0700; the file's
  // 0600 has none to lose.
  EXPECT_EQ(ModeOf(root + "/new"), 0700u);
  EXPECT_EQ(ModeOf(root + "/new/cookies.json"), 0600u);
  ::umask(022);
}

}  // namespace
}  // namespace geminiweb
