/*
 * Checks how a bridge configuration is assembled from a source of settings, by handing
 * LoadBridgeConfig a small map of variables and a working directory and comparing the record it
 * returns, field by field or as a whole. The fixture lays out a home with two signed-in accounts,
 * so a test that sets HOME to it also sees the directories that discovery finds. The last two
 * tests do without the fixture: one compares two whole records, the other passes a null source and
 * so has to arrange the process environment, the current directory and a .env file before it
 * loads.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include "support/env_fixture.h"

namespace {

using config::BridgeConfig;
using env::EnvSource;

// The two accounts that discovery finds under a home, listed in byte order.
class BridgeConfigTest : public ::testing::Test {
 protected:
  // The accounts are created as b, then A, while the tests expect A, then b, so a result that
  // merely follows the order of creation fails.
  void SetUp() override {
    const std::string signedIn = R"({"authInfo":{"email":"me@example.com"}})";
    tree.file("h/.relaymoor/accounts/b/cli-config.json", signedIn);
    tree.file("h/.relaymoor/accounts/A/cli-config.json", signedIn);
  }
  envtest::TempTree tree;
  // Declared after tree because members are initialised in order of declaration, and this
  // initialiser already calls tree.path.
  const std::string home = tree.path("h");
};

TEST_F(BridgeConfigTest, NothingSetGivesTheDefaults) {
  const EnvSource e = {{"HOME", home}};
  // The second argument stands for the working directory: with no workspace set it becomes the
  // Workspace itself, as checked below.
  BridgeConfig c = config::LoadBridgeConfig(&e, "/w");
  EXPECT_EQ(c.AgentBin, "agent");
  EXPECT_EQ(c.Host, "127.0.0.1");
  EXPECT_EQ(c.Port, 8765);
  EXPECT_EQ(c.RequiredKey, "");
  EXPECT_EQ(c.DefaultModel, "auto");
  EXPECT_EQ(c.Mode, "ask");
  EXPECT_EQ(c.Provider, "");
  EXPECT_FALSE(c.Force);
  EXPECT_FALSE(c.ApproveMcps);
  EXPECT_TRUE(c.StrictModel);
  EXPECT_EQ(c.Workspace, "/w");
  EXPECT_EQ(c.TimeoutMs, 300000);
  EXPECT_EQ(c.TLSCertPath, "");
  EXPECT_EQ(c.TLSKeyPath, "");
  EXPECT_EQ(c.SessionsLogPath, home + "/.relaymoor/sessions.log");
  EXPECT_TRUE(c.ChatOnlyWorkspace);
  EXPECT_FALSE(c.Verbose);
  EXPECT_FALSE(c.MaxMode);
  // No variable lists directories here, so the list comes from discovery under HOME.
  EXPECT_EQ(c.ConfigDirs, (std::vector<std::string>{home + "/.relaymoor/accounts/A",
                                                    home + "/.relaymoor/accounts/b"}));
  EXPECT_FALSE(c.MultiPort);
  EXPECT_EQ(c.WinCmdlineMax, 30000);
  EXPECT_EQ(c.GeminiAccountDir, home + "/.relaymoor/gemini-accounts");
  EXPECT_FALSE(c.GeminiBrowserVisible);
  EXPECT_EQ(c.GeminiMaxSessions, 3);
}

// Every setting has a value no other one has, so a field left out, or filled
// from a neighbour, shows by its name.
TEST_F(BridgeConfigTest, EverySettingLandsInItsOwnField) {
  const EnvSource e = {{"HOME", home},
                       {"CURSOR_AGENT_BIN", "agent-bin"},
                       {"CURSOR_BRIDGE_HOST", "host.example"},
                       {"CURSOR_BRIDGE_PORT", "4101"},
                       {"CURSOR_BRIDGE_API_KEY", "api-key"},
                       {"CURSOR_BRIDGE_DEFAULT_MODEL", "vendor/model-1"},
                       {"CURSOR_BRIDGE_MODE", "agent"},
                       {"MODE", "agent"},
                       {"CURSOR_BRIDGE_PROVIDER", "provider-1"},
                       {"CURSOR_BRIDGE_FORCE", "1"},
                       {"CURSOR_BRIDGE_APPROVE_MCPS", "1"},
                       {"CURSOR_BRIDGE_STRICT_MODEL", "0"},
                       {"CURSOR_BRIDGE_WORKSPACE", "ws"},
                       {"CURSOR_BRIDGE_TIMEOUT_MS", "4102"},
                       {"CURSOR_BRIDGE_TLS_CERT", "cert.pem"},
                       {"CURSOR_BRIDGE_TLS_KEY", "/keys/key.pem"},
                       {"CURSOR_BRIDGE_SESSIONS_LOG", "s.log"},
                       {"CURSOR_BRIDGE_CHAT_ONLY_WORKSPACE", "0"},
                       {"CURSOR_BRIDGE_VERBOSE", "1"},
                       {"CURSOR_BRIDGE_MAX_MODE", "1"},
                       {"CURSOR_ACCOUNT_DIRS", "x, /y, x"},
                       {"CURSOR_BRIDGE_MULTI_PORT", "1"},
                       {"CURSOR_BRIDGE_WIN_CMDLINE_MAX", "4103"},
                       {"GEMINI_ACCOUNT_DIR", "g"},
                       {"GEMINI_BROWSER_VISIBLE", "1"},
                       {"GEMINI_MAX_SESSIONS", "4104"},
                       {"CURSOR_AGENT_NODE", "node"},
                       {"CURSOR_AGENT_SCRIPT", "s.js"},
                       {"COMSPEC", "pwsh"}};
  BridgeConfig c = config::LoadBridgeConfig(&e, "/w");
  EXPECT_EQ(c.AgentBin, "agent-bin");
  EXPECT_EQ(c.Host, "host.example");
  EXPECT_EQ(c.Port, 4101);
  EXPECT_EQ(c.RequiredKey, "api-key");
  // The value is "vendor/model-1"; the part up to the slash is dropped.
  EXPECT_EQ(c.DefaultModel, "model-1");
  EXPECT_EQ(c.Mode, "ask");  // never taken from the settings
  EXPECT_EQ(c.Provider, "provider-1");
  EXPECT_TRUE(c.Force);
  EXPECT_TRUE(c.ApproveMcps);
  EXPECT_FALSE(c.StrictModel);
  // A relative path is joined to the working directory, so "ws" becomes "/w/ws"; the TLS key below
  // is absolute and stays as written.
  EXPECT_EQ(c.Workspace, "/w/ws");
  EXPECT_EQ(c.TimeoutMs, 4102);
  EXPECT_EQ(c.TLSCertPath, "/w/cert.pem");
  EXPECT_EQ(c.TLSKeyPath, "/keys/key.pem");
  EXPECT_EQ(c.SessionsLogPath, "/w/s.log");
  EXPECT_FALSE(c.ChatOnlyWorkspace);
  EXPECT_TRUE(c.Verbose);
  EXPECT_TRUE(c.MaxMode);
  // "x, /y, x" is split at the commas and each piece trimmed, then the relative ones are joined to
  // /w. The repeated x is kept as a third entry, and the accounts A and b under home are absent
  // because a configured list takes the place of discovery.
  EXPECT_EQ(c.ConfigDirs, (std::vector<std::string>{"/w/x", "/y", "/w/x"}));
  EXPECT_TRUE(c.MultiPort);
  EXPECT_EQ(c.WinCmdlineMax, 4103);
  EXPECT_EQ(c.GeminiAccountDir, "/w/g");
  EXPECT_TRUE(c.GeminiBrowserVisible);
  EXPECT_EQ(c.GeminiMaxSessions, 4104);
}

// A switch has only two values, so each is turned alone: the record must then
// differ from the defaults in that one field and nowhere else.
TEST_F(BridgeConfigTest, EachSwitchTurnsOnlyItsOwnField) {
  const struct {
    const char* var;
    const char* value;
    // A pointer to member lets one loop flip whichever field the case names.
    bool BridgeConfig::*field;
  } cases[] = {
      {"CURSOR_BRIDGE_FORCE", "1", &BridgeConfig::Force},
      {"CURSOR_BRIDGE_APPROVE_MCPS", "1", &BridgeConfig::ApproveMcps},
      {"CURSOR_BRIDGE_STRICT_MODEL", "0", &BridgeConfig::StrictModel},
      {"CURSOR_BRIDGE_CHAT_ONLY_WORKSPACE", "0", &BridgeConfig::ChatOnlyWorkspace},
      {"CURSOR_BRIDGE_VERBOSE", "1", &BridgeConfig::Verbose},
      {"CURSOR_BRIDGE_MAX_MODE", "1", &BridgeConfig::MaxMode},
      {"CURSOR_BRIDGE_MULTI_PORT", "1", &BridgeConfig::MultiPort},
      {"GEMINI_BROWSER_VISIBLE", "1", &BridgeConfig::GeminiBrowserVisible},
  };
  const EnvSource plain = {{"HOME", home}};
  const BridgeConfig defaults = config::LoadBridgeConfig(&plain, "/w");
  for (const auto& c : cases) {
    const EnvSource e = {{"HOME", home}, {c.var, c.value}};
    BridgeConfig want = defaults;
    // The expected value is the opposite of the default, not a fixed true: StrictModel and
    // ChatOnlyWorkspace start true and are turned off by "0", the others start false and are
    // turned on by "1".
    want.*c.field = !(defaults.*c.field);
    EXPECT_TRUE(config::LoadBridgeConfig(&e, "/w") == want) << c.var;
  }
}

// The two numbers treat bad input differently. A port of -3 falls back to the default 8765, yet
// 70000 passes through although it is above 65535. The command line limit is clamped at both ends:
// 10 rises to 4096 and 99999 drops to 32700.
TEST_F(BridgeConfigTest, LimitsComeThroughAsLoaded) {
  const EnvSource low = {
      {"HOME", home}, {"CURSOR_BRIDGE_PORT", "-3"}, {"CURSOR_BRIDGE_WIN_CMDLINE_MAX", "10"}};
  const EnvSource high = {
      {"HOME", home}, {"CURSOR_BRIDGE_PORT", "70000"}, {"CURSOR_BRIDGE_WIN_CMDLINE_MAX", "99999"}};
  BridgeConfig c = config::LoadBridgeConfig(&low, "/w");
  EXPECT_EQ(c.Port, 8765);
  EXPECT_EQ(c.WinCmdlineMax, 4096);
  c = config::LoadBridgeConfig(&high, "/w");
  EXPECT_EQ(c.Port, 70000);
  EXPECT_EQ(c.WinCmdlineMax, 32700);
}

// LoadEnvConfig keeps these three variables as AgentNode, AgentScript and CommandShell; the bridge
// record must compare equal with and without them.
TEST(BridgeConfig, DroppedSettingsLeaveNoTrace) {
  const EnvSource plain = {{"HOME", "/h"}};
  const EnvSource extra = {{"HOME", "/h"},
                           {"CURSOR_AGENT_NODE", "node"},
                           {"CURSOR_AGENT_SCRIPT", "s.js"},
                           {"COMSPEC", "pwsh"}};
  EXPECT_TRUE(config::LoadBridgeConfig(&plain, "/w") == config::LoadBridgeConfig(&extra, "/w"));
}

TEST(BridgeConfig, NoSourceReadsTheProcessEnvironment) {
  envtest::TempTree tree;
  std::string here = tree.dir("here");
  tree.file("here/.env", "GEMINI_MAX_SESSIONS=5\nCURSOR_BRIDGE_PROVIDER=file\n");
  // The .env file is looked up in the process's current directory, so the change of directory has
  // to come before the load, and PWD is set to agree with it.
  envtest::ScopedChdir cd(here);
  testsupport::ScopedEnv vars;
  vars.set("PWD", here);
  vars.set("HOME", "/h");
  // Unset, so that the 5 from the file can come through; the default is 3, which makes 5 proof
  // that the file was read.
  vars.set("GEMINI_MAX_SESSIONS", std::nullopt);
  // Set in both places with different values, to show that the environment wins over the file.
  vars.set("CURSOR_BRIDGE_PROVIDER", "env");

  // The null source selects the process environment and the empty string selects the process's own
  // working directory, which is why Workspace is expected to be here.
  BridgeConfig c = config::LoadBridgeConfig(nullptr, "");
  EXPECT_EQ(c.GeminiMaxSessions, 5);
  EXPECT_EQ(c.Provider, "env");
  EXPECT_EQ(c.Workspace, here);
  EXPECT_EQ(c.Mode, "ask");
}

}  // namespace
