#include "config/config.h"

#include <gtest/gtest.h>

#include "support/env_fixture.h"

namespace {

using config::BridgeConfig;
using env::EnvSource;
using env::LoadedEnv;

// Every field but Mode, taken from the loaded settings by hand, so a field
// that LoadBridgeConfig forgets or mixes up shows here.
BridgeConfig expectedFrom(const LoadedEnv& s) {
  BridgeConfig c;
  c.AgentBin = s.AgentBin;
  c.Host = s.Host;
  c.Port = s.Port;
  c.RequiredKey = s.RequiredKey;
  c.DefaultModel = s.DefaultModel;
  c.Provider = s.Provider;
  c.Force = s.Force;
  c.ApproveMcps = s.ApproveMcps;
  c.StrictModel = s.StrictModel;
  c.Workspace = s.Workspace;
  c.TimeoutMs = s.TimeoutMs;
  c.TLSCertPath = s.TLSCertPath;
  c.TLSKeyPath = s.TLSKeyPath;
  c.SessionsLogPath = s.SessionsLogPath;
  c.ChatOnlyWorkspace = s.ChatOnlyWorkspace;
  c.Verbose = s.Verbose;
  c.MaxMode = s.MaxMode;
  c.ConfigDirs = s.ConfigDirs;
  c.MultiPort = s.MultiPort;
  c.WinCmdlineMax = s.WinCmdlineMax;
  c.GeminiAccountDir = s.GeminiAccountDir;
  c.GeminiBrowserVisible = s.GeminiBrowserVisible;
  c.GeminiMaxSessions = s.GeminiMaxSessions;
  return c;
}

TEST(BridgeConfig, DefaultRecord) {
  BridgeConfig c;
  EXPECT_EQ(c.Mode, "ask");
  EXPECT_EQ(c.Port, 0);
  EXPECT_TRUE(c.AgentBin.empty());
  EXPECT_TRUE(c.ConfigDirs.empty());
  EXPECT_FALSE(c.StrictModel);
}

TEST(BridgeConfig, SharedFieldsEqualTheLoadedSettings) {
  envtest::TempTree tree;
  const std::string signedIn = R"({"authInfo":{"email":"me@example.com"}})";
  tree.file("h/.relaymoor/accounts/b/cli-config.json", signedIn);
  tree.file("h/.relaymoor/accounts/A/cli-config.json", signedIn);
  const std::string home = tree.path("h");

  const EnvSource sources[] = {
      {{"HOME", home}},
      {{"HOME", home},
       {"CURSOR_BRIDGE_PORT", "-3"},
       {"CURSOR_BRIDGE_WIN_CMDLINE_MAX", "99999"},
       {"CURSOR_BRIDGE_MODE", "agent"},
       {"MODE", "agent"}},
      {{"HOME", home},
       {"CURSOR_AGENT_BIN", "ab"},
       {"CURSOR_BRIDGE_HOST", "h"},
       {"CURSOR_BRIDGE_PORT", "70000"},
       {"CURSOR_BRIDGE_API_KEY", "k"},
       {"CURSOR_BRIDGE_DEFAULT_MODEL", "v/m"},
       {"CURSOR_BRIDGE_PROVIDER", "gemini-web"},
       {"CURSOR_BRIDGE_FORCE", "1"},
       {"CURSOR_BRIDGE_APPROVE_MCPS", "1"},
       {"CURSOR_BRIDGE_STRICT_MODEL", "0"},
       {"CURSOR_BRIDGE_WORKSPACE", "ws"},
       {"CURSOR_BRIDGE_TIMEOUT_MS", "-1"},
       {"CURSOR_BRIDGE_TLS_CERT", "c"},
       {"CURSOR_BRIDGE_TLS_KEY", "/k"},
       {"CURSOR_BRIDGE_SESSIONS_LOG", "s.log"},
       {"CURSOR_BRIDGE_CHAT_ONLY_WORKSPACE", "0"},
       {"CURSOR_BRIDGE_VERBOSE", "1"},
       {"CURSOR_BRIDGE_MAX_MODE", "1"},
       {"CURSOR_ACCOUNT_DIRS", "x, /y, x"},
       {"CURSOR_BRIDGE_MULTI_PORT", "1"},
       {"CURSOR_BRIDGE_WIN_CMDLINE_MAX", "10"},
       {"GEMINI_ACCOUNT_DIR", "g"},
       {"GEMINI_BROWSER_VISIBLE", "1"},
       {"GEMINI_MAX_SESSIONS", "0"}},
  };
  for (const EnvSource& e : sources) {
    LoadedEnv loaded = env::LoadEnvConfig(&e, "/w");
    BridgeConfig got = config::LoadBridgeConfig(&e, "/w");
    EXPECT_EQ(got.Mode, "ask");
    EXPECT_TRUE(got == expectedFrom(loaded)) << "source of " << e.size() << " variables";
  }

  // The limits and the discovered directories come through as loaded.
  BridgeConfig c = config::LoadBridgeConfig(&sources[1], "/w");
  EXPECT_EQ(c.Port, 8765);
  EXPECT_EQ(c.WinCmdlineMax, 32700);
  EXPECT_EQ(c.ConfigDirs, (std::vector<std::string>{home + "/.relaymoor/accounts/A",
                                                    home + "/.relaymoor/accounts/b"}));
  EXPECT_EQ(c.GeminiAccountDir, home + "/.relaymoor/gemini-accounts");
}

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
  envtest::ScopedChdir cd(here);
  testsupport::ScopedEnv vars;
  vars.set("PWD", here);
  vars.set("HOME", "/h");
  vars.set("GEMINI_MAX_SESSIONS", std::nullopt);
  vars.set("CURSOR_BRIDGE_PROVIDER", "env");

  BridgeConfig c = config::LoadBridgeConfig(nullptr, "");
  EXPECT_EQ(c.GeminiMaxSessions, 5);
  EXPECT_EQ(c.Provider, "env");
  EXPECT_EQ(c.Workspace, here);
  EXPECT_EQ(c.Mode, "ask");
}

}  // namespace
