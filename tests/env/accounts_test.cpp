/*
 * Checks which account directories count as signed in and how they are discovered under a home
 * directory. One table feeds isAuthenticatedAccountDir many versions of cli-config.json, from odd
 * but valid JSON to damaged or very deep documents, and a further test puts things in the file's
 * place that cannot be read to an end. The discovery tests then build whole trees of accounts and
 * compare the exact list of paths, order included.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "env/env.h"
#include "support/env_fixture.h"

namespace {

// The small document reused wherever a test needs an account that counts: an authInfo object whose
// email is a string that is not empty.
const char kSignedIn[] = R"({"authInfo":{"email":"me@example.com"}})";

// Depth must be at least 2: nested(3) gives two arrays, "deep":[[]], inside the object, but 1
// would leave "deep" without a value and 0 would wrap the unsigned subtraction.
std::string nested(size_t depth) {
  // `depth` levels in all: the top object, authInfo's sibling arrays below it.
  return R"({"authInfo":{"email":"a"},"deep":)" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}

// One config file and the expected answer; text is a std::string because several cases are
// computed, such as the nested and the concatenated ones.
struct ConfigCase {
  const char* name;
  std::string text;
  bool want;
};

TEST(Accounts, CliConfigRules) {
  // The cases pair up around each rule. An exact name beats one that differs in case, even when
  // the exact one holds null or an empty string, and of two equal names the later wins. The whole
  // document has to parse, so a fault far from authInfo, such as invalid UTF-8 in "x", still makes
  // the answer false. Depth is accepted up to 10000 levels and refused from 10001.
  const ConfigCase cases[] = {
      {"signed in", kSignedIn, true},
      {"blank e-mail counts", R"({"authInfo":{"email":"   "}})", true},
      {"other members ignored",
       R"({"x":[1,{"y":null}],"authInfo":{"name":3,"email":"a","z":{}},"n":1e999})", true},
      {"names without regard to case", R"({"AUTHINFO":{"Email":"a"}})", true},
      {"exact name preferred, outer", R"({"AuthInfo":{"email":"a"},"authInfo":null})", false},
      {"exact name preferred, outer kept", R"({"authInfo":{"email":"a"},"AUTHINFO":null})", true},
      {"exact name preferred, inner", R"({"authInfo":{"EMAIL":"","email":"x"}})", true},
      {"exact name preferred, inner empty", R"({"authInfo":{"email":"","EMAIL":"x"}})", false},
      {"repeated name: the later wins", R"({"authInfo":{"email":"a"},"authInfo":{}})", false},
      {"white space around the document", " \n\t{\"authInfo\":{\"email\":\"a\"}}\r\n ", true},
      {"empty e-mail", R"({"authInfo":{"email":""}})", false},
      {"e-mail null", R"({"authInfo":{"email":null}})", false},
      {"e-mail missing", R"({"authInfo":{}})", false},
      {"e-mail a number", R"({"authInfo":{"email":5}})", false},
      {"e-mail an array", R"({"authInfo":{"email":["a"]}})", false},
      {"authInfo null", R"({"authInfo":null})", false},
      {"authInfo missing", R"({"email":"a"})", false},
      {"authInfo a string", R"({"authInfo":"a@b"})", false},
      {"authInfo an array", R"({"authInfo":[{"email":"a"}]})", false},
      {"top level an array", R"([{"authInfo":{"email":"a"}}])", false},
      {"top level a string", R"("a")", false},
      {"top level null", "null", false},
      {"empty file", "", false},
      {"not JSON", "email = a", false},
      {"truncated", R"({"authInfo":{"email":"a")", false},
      {"trailing text", std::string(kSignedIn) + " x", false},
      {"trailing comma", R"({"authInfo":{"email":"a",}})", false},
      {"comment", "// c\n" + std::string(kSignedIn), false},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kSignedIn), false},
      {"invalid UTF-8 in the e-mail", "{\"authInfo\":{\"email\":\"\xFF\"}}", false},
      {"invalid UTF-8 elsewhere", "{\"x\":\"\xC0\xAF\",\"authInfo\":{\"email\":\"a\"}}", false},
      {"exponent beyond what the parser takes",
       R"({"n":1e99999999999999999999,"authInfo":{"email":"a"}})", false},
      {"10000 levels", nested(10000), true},
      {"10001 levels", nested(10001), false},
      {"a million levels", nested(1000000), false},
      {"a million open objects", std::string(1000000, '{'), false},
  };
  envtest::TempTree tree;
  std::string dir = tree.dir("acct");
  for (const ConfigCase& c : cases) {
    // The same file is rewritten for each case, so an answer remembered from an earlier round
    // would show up as a failure.
    tree.file("acct/cli-config.json", c.text);
    EXPECT_EQ(env::isAuthenticatedAccountDir(dir), c.want) << c.name;
  }
}

TEST(Accounts, UnreadableConfigIsNotSignedIn) {
  envtest::TempTree tree;
  EXPECT_FALSE(env::isAuthenticatedAccountDir(tree.path("missing")));
  EXPECT_FALSE(env::isAuthenticatedAccountDir(tree.dir("nofile")));
  // Here a directory sits under the name where the file is expected.
  tree.dir("isdir/cli-config.json");
  EXPECT_FALSE(env::isAuthenticatedAccountDir(tree.path("isdir")));
  // Neither a FIFO nor /dev/zero may hold up discovery (the alarm turns a
  // hang into a failure).
  ::alarm(20);
  tree.dir("fifo");
  // Nobody opens the FIFO for writing, so an ordinary blocking open for reading would wait for
  // good.
  ASSERT_EQ(::mkfifo(tree.path("fifo/cli-config.json").c_str(), 0644), 0);
  EXPECT_FALSE(env::isAuthenticatedAccountDir(tree.path("fifo")));
  tree.dir("zero");
  // Reading /dev/zero never reaches an end, so code that reads until end of file would not return.
  tree.link("zero/cli-config.json", "/dev/zero");
  EXPECT_FALSE(env::isAuthenticatedAccountDir(tree.path("zero")));
  ::alarm(0);
}

// In byte order '.' (0x2E) comes before 'B' (0x42) and 'B' before 'a' (0x61); an order that
// ignores case would put a ahead of B.
TEST(Accounts, DiscoveryVisitsDirectoriesInByteOrder) {
  envtest::TempTree tree;
  const std::string accounts = tree.dir("home/.relaymoor/accounts");
  tree.file("home/.relaymoor/accounts/a/cli-config.json", kSignedIn);
  tree.file("home/.relaymoor/accounts/B/cli-config.json", kSignedIn);
  tree.file("home/.relaymoor/accounts/.hidden/cli-config.json", kSignedIn);
  // A single space is a non-empty e-mail and counts, so blank is in the expected list while
  // empty-email is not.
  tree.file("home/.relaymoor/accounts/blank/cli-config.json", R"({"authInfo":{"email":" "}})");
  tree.file("home/.relaymoor/accounts/empty-email/cli-config.json", R"({"authInfo":{"email":""}})");
  tree.file("home/.relaymoor/accounts/no-auth/cli-config.json", R"({"user":"x"})");
  tree.file("home/.relaymoor/accounts/invalid/cli-config.json", "{not json");
  tree.dir("home/.relaymoor/accounts/no-config");
  tree.file("home/.relaymoor/accounts/plain-file", kSignedIn);
  // The link leads to the signed-in account a, yet is missing from the expected list: links are
  // not followed to accounts, which also keeps a from being listed twice.
  tree.link("home/.relaymoor/accounts/A-link", accounts + "/a");
  tree.link("home/.relaymoor/accounts/0-dangling", accounts + "/nothing");

  const std::vector<std::string> want = {accounts + "/.hidden", accounts + "/B", accounts + "/a",
                                         accounts + "/blank"};
  EXPECT_EQ(env::discoverAccountDirs(tree.path("home")), want);
  // Extra slashes after the home must not show up in the paths.
  EXPECT_EQ(env::discoverAccountDirs(tree.path("home") + "//"), want);
}

// An empty home, a missing one, a plain file where the accounts directory belongs and an empty
// accounts directory all give an empty list instead of an error.
TEST(Accounts, NothingToDiscover) {
  envtest::TempTree tree;
  EXPECT_TRUE(env::discoverAccountDirs("").empty());
  EXPECT_TRUE(env::discoverAccountDirs(tree.path("no-home")).empty());
  tree.file("file-home/.relaymoor/accounts", "not a directory");
  EXPECT_TRUE(env::discoverAccountDirs(tree.path("file-home")).empty());
  tree.dir("empty-home/.relaymoor/accounts");
  EXPECT_TRUE(env::discoverAccountDirs(tree.path("empty-home")).empty());
}

// The home "./h/" is cleaned to "h" but not made absolute; the change of directory makes the
// relative path resolve inside the tree.
TEST(Accounts, RelativeHomeGivesRelativePaths) {
  envtest::TempTree tree;
  tree.file("h/.relaymoor/accounts/x/cli-config.json", kSignedIn);
  envtest::ScopedChdir cd(tree.root());
  EXPECT_EQ(env::discoverAccountDirs("./h/"), std::vector<std::string>{"h/.relaymoor/accounts/x"});
}

}  // namespace
