#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "env/env.h"
#include "env/readers.h"
#include "support/env_fixture.h"
#include "sys/fs.h"

namespace env {

// Readable failures: every field by name.
void PrintTo(const LoadedEnv& c, std::ostream* os) {
  *os << "{AgentBin=" << c.AgentBin << " AgentNode=" << c.AgentNode
      << " AgentScript=" << c.AgentScript << " CommandShell=" << c.CommandShell
      << " Host=" << c.Host << " Port=" << c.Port << " RequiredKey=" << c.RequiredKey
      << " DefaultModel=" << c.DefaultModel << " Provider=" << c.Provider << " Force=" << c.Force
      << " ApproveMcps=" << c.ApproveMcps << " StrictModel=" << c.StrictModel
      << " Workspace=" << c.Workspace << " TimeoutMs=" << c.TimeoutMs
      << " TLSCertPath=" << c.TLSCertPath << " TLSKeyPath=" << c.TLSKeyPath
      << " SessionsLogPath=" << c.SessionsLogPath << " ChatOnlyWorkspace=" << c.ChatOnlyWorkspace
      << " Verbose=" << c.Verbose << " MaxMode=" << c.MaxMode
      << " ConfigDirs=" << testing::PrintToString(c.ConfigDirs) << " MultiPort=" << c.MultiPort
      << " WinCmdlineMax=" << c.WinCmdlineMax << " GeminiAccountDir=" << c.GeminiAccountDir
      << " GeminiBrowserVisible=" << c.GeminiBrowserVisible
      << " GeminiMaxSessions=" << c.GeminiMaxSessions << "}";
}

}  // namespace env

namespace {

using env::EnvSource;
using env::LoadedEnv;

// The record for HOME=/h, working directory /w and nothing else set.
LoadedEnv defaults() {
  // Fields without a line here, such as RequiredKey and ConfigDirs, are expected to keep the
  // initial values of LoadedEnv. A new field whose default differs from its initial value needs a
  // line, or the cases in the table fail.
  LoadedEnv c;
  c.AgentBin = "agent";
  c.CommandShell = "cmd.exe";
  c.Host = "127.0.0.1";
  c.Port = 8765;
  c.DefaultModel = "auto";
  c.StrictModel = true;
  c.Workspace = "/w";
  c.TimeoutMs = 300000;
  c.SessionsLogPath = "/h/.relaymoor/sessions.log";
  c.ChatOnlyWorkspace = true;
  c.WinCmdlineMax = 30000;
  c.GeminiAccountDir = "/h/.relaymoor/gemini-accounts";
  c.GeminiMaxSessions = 3;
  return c;
}

// One run of the loader. The expectation is written as a change to the defaults, so a case
// mentions just the fields that it moves.
struct SettingsCase {
  const char* name;
  EnvSource vars;  // HOME=/h is added unless the case sets HOME itself
  std::function<void(LoadedEnv&)> change;
  // The member initialiser lets a case leave the working directory out; the one with a relative
  // directory gives its own.
  const char* cwd = "/w";
};

TEST(LoadEnvConfig, SettingsTable) {
  const SettingsCase cases[] = {
      {"defaults", {}, [](LoadedEnv&) {}},
      {"blank values are defaults",
       {{"CURSOR_BRIDGE_HOST", "  "},
        {"CURSOR_BRIDGE_PORT", ""},
        {"CURSOR_BRIDGE_STRICT_MODEL", "\t"},
        {"GEMINI_ACCOUNT_DIR", " "},
        {"CURSOR_BRIDGE_WORKSPACE", ""}},
       [](LoadedEnv&) {}},
      {"every variable set",
       {{"CURSOR_AGENT_BIN", " /opt/agent "},
        {"CURSOR_AGENT_NODE", "node"},
        {"CURSOR_AGENT_SCRIPT", "s.js"},
        {"COMSPEC", "pwsh"},
        {"CURSOR_BRIDGE_HOST", "0.0.0.0"},
        {"CURSOR_BRIDGE_PORT", "9000"},
        {"CURSOR_BRIDGE_API_KEY", "k"},
        {"CURSOR_BRIDGE_DEFAULT_MODEL", "vendor/model-x"},
        {"CURSOR_BRIDGE_PROVIDER", "p"},
        {"CURSOR_BRIDGE_FORCE", "yes"},
        {"CURSOR_BRIDGE_APPROVE_MCPS", "ON"},
        {"CURSOR_BRIDGE_STRICT_MODEL", "off"},
        {"CURSOR_BRIDGE_WORKSPACE", "/ws"},
        {"CURSOR_BRIDGE_TIMEOUT_MS", "5"},
        {"CURSOR_BRIDGE_TLS_CERT", "/c.pem"},
        {"CURSOR_BRIDGE_TLS_KEY", "k.pem"},
        {"CURSOR_BRIDGE_SESSIONS_LOG", "/var/s.log"},
        {"CURSOR_BRIDGE_CHAT_ONLY_WORKSPACE", "0"},
        {"CURSOR_BRIDGE_VERBOSE", "1"},
        {"CURSOR_BRIDGE_MAX_MODE", "true"},
        {"CURSOR_CONFIG_DIRS", "/c1,/c2"},
        {"CURSOR_BRIDGE_MULTI_PORT", "True"},
        {"CURSOR_BRIDGE_WIN_CMDLINE_MAX", "8000"},
        {"GEMINI_ACCOUNT_DIR", "/g"},
        {"GEMINI_BROWSER_VISIBLE", "yes"},
        {"GEMINI_MAX_SESSIONS", "9"}},
       [](LoadedEnv& c) {
         c.AgentBin = "/opt/agent";
         c.AgentNode = "node";
         c.AgentScript = "s.js";
         c.CommandShell = "pwsh";
         c.Host = "0.0.0.0";
         c.Port = 9000;
         c.RequiredKey = "k";
         c.DefaultModel = "model-x";
         c.Provider = "p";
         c.Force = true;
         c.ApproveMcps = true;
         c.StrictModel = false;
         c.Workspace = "/ws";
         c.TimeoutMs = 5;
         c.TLSCertPath = "/c.pem";
         c.TLSKeyPath = "/w/k.pem";
         c.SessionsLogPath = "/var/s.log";
         c.ChatOnlyWorkspace = false;
         c.Verbose = true;
         c.MaxMode = true;
         c.ConfigDirs = {"/c1", "/c2"};
         c.MultiPort = true;
         c.WinCmdlineMax = 8000;
         c.GeminiAccountDir = "/g";
         c.GeminiBrowserVisible = true;
         c.GeminiMaxSessions = 9;
       }},
      {"agent bin falls through its names",
       {{"CURSOR_AGENT_BIN", " "}, {"CURSOR_CLI_BIN", ""}, {"CURSOR_CLI_PATH", "cli"}},
       [](LoadedEnv& c) { c.AgentBin = "cli"; }},
      {"agent bin prefers the first",
       {{"CURSOR_CLI_BIN", "b"}, {"CURSOR_CLI_PATH", "c"}},
       [](LoadedEnv& c) { c.AgentBin = "b"; }},
      {"port 0", {{"CURSOR_BRIDGE_PORT", "0"}}, [](LoadedEnv&) {}},
      {"port -5", {{"CURSOR_BRIDGE_PORT", "-5"}}, [](LoadedEnv&) {}},
      {"port word", {{"CURSOR_BRIDGE_PORT", "http"}}, [](LoadedEnv&) {}},
      {"port 1", {{"CURSOR_BRIDGE_PORT", "1"}}, [](LoadedEnv& c) { c.Port = 1; }},
      {"port above 65535", {{"CURSOR_BRIDGE_PORT", "70000"}}, [](LoadedEnv& c) { c.Port = 70000; }},
      {"cmdline 100",
       {{"CURSOR_BRIDGE_WIN_CMDLINE_MAX", "100"}},
       [](LoadedEnv& c) { c.WinCmdlineMax = 4096; }},
      {"cmdline negative",
       {{"CURSOR_BRIDGE_WIN_CMDLINE_MAX", "-1"}},
       [](LoadedEnv& c) { c.WinCmdlineMax = 4096; }},
      {"cmdline 4096",
       {{"CURSOR_BRIDGE_WIN_CMDLINE_MAX", "4096"}},
       [](LoadedEnv& c) { c.WinCmdlineMax = 4096; }},
      {"cmdline 40000",
       {{"CURSOR_BRIDGE_WIN_CMDLINE_MAX", "40000"}},
       [](LoadedEnv& c) { c.WinCmdlineMax = 32700; }},
      {"cmdline 32700",
       {{"CURSOR_BRIDGE_WIN_CMDLINE_MAX", "32700"}},
       [](LoadedEnv& c) { c.WinCmdlineMax = 32700; }},
      {"cmdline 32701",
       {{"CURSOR_BRIDGE_WIN_CMDLINE_MAX", "32701"}},
       [](LoadedEnv& c) { c.WinCmdlineMax = 32700; }},
      {"cmdline word", {{"CURSOR_BRIDGE_WIN_CMDLINE_MAX", "max"}}, [](LoadedEnv&) {}},
      {"timeout and sessions keep zero and negatives",
       {{"CURSOR_BRIDGE_TIMEOUT_MS", "0"}, {"GEMINI_MAX_SESSIONS", "-2"}},
       [](LoadedEnv& c) {
         c.TimeoutMs = 0;
         c.GeminiMaxSessions = -2;
       }},
      {"switch word outside the table keeps the default",
       {{"CURSOR_BRIDGE_STRICT_MODEL", "maybe"}, {"CURSOR_BRIDGE_FORCE", "y"}},
       [](LoadedEnv&) {}},
      {"HOME blank, USERPROFILE set",
       {{"HOME", "  "}, {"USERPROFILE", "/u"}},
       [](LoadedEnv& c) {
         c.SessionsLogPath = "/u/.relaymoor/sessions.log";
         c.GeminiAccountDir = "/u/.relaymoor/gemini-accounts";
       }},
      {"HOME wins over USERPROFILE", {{"HOME", "/h"}, {"USERPROFILE", "/u"}}, [](LoadedEnv&) {}},
      {"home missing altogether",
       {{"HOME", ""}},
       [](LoadedEnv& c) {
         c.SessionsLogPath = "/w/sessions.log";
         c.GeminiAccountDir = ".relaymoor/gemini-accounts";
       }},
      {"home with a trailing slash is cleaned in the joins", {{"HOME", "/h//"}}, [](LoadedEnv&) {}},
      {"relative path variables join the working directory",
       {{"GEMINI_ACCOUNT_DIR", "pool/../g/"},
        {"CURSOR_BRIDGE_WORKSPACE", "./ws"},
        {"CURSOR_BRIDGE_SESSIONS_LOG", "logs//s.log"},
        {"CURSOR_BRIDGE_TLS_CERT", "../c.pem"},
        {"CURSOR_BRIDGE_TLS_KEY", " k "}},
       [](LoadedEnv& c) {
         c.GeminiAccountDir = "/w/g";
         c.Workspace = "/w/ws";
         c.SessionsLogPath = "/w/logs/s.log";
         c.TLSCertPath = "/c.pem";
         c.TLSKeyPath = "/w/k";
       }},
      {"absolute path variables stay unchanged",
       {{"GEMINI_ACCOUNT_DIR", "/g/../x/"},
        {"CURSOR_BRIDGE_WORKSPACE", "/ws/"},
        {"CURSOR_BRIDGE_SESSIONS_LOG", "//s.log"}},
       [](LoadedEnv& c) {
         c.GeminiAccountDir = "/g/../x/";
         c.Workspace = "/ws/";
         c.SessionsLogPath = "//s.log";
       }},
      {"relative working directory is used as given",
       {{"HOME", ""}, {"GEMINI_ACCOUNT_DIR", "g"}},
       [](LoadedEnv& c) {
         c.Workspace = "rel/./w";
         c.SessionsLogPath = "rel/w/sessions.log";
         c.GeminiAccountDir = "rel/w/g";
       },
       "rel/./w"},
      {"config dirs: only the first variable",
       {{"CURSOR_CONFIG_DIRS", "x"}, {"CURSOR_ACCOUNT_DIRS", "y"}},
       [](LoadedEnv& c) { c.ConfigDirs = {"/w/x"}; }},
      {"config dirs: second variable, trimmed pieces",
       {{"CURSOR_CONFIG_DIRS", " "}, {"CURSOR_ACCOUNT_DIRS", " a , /b ,"}},
       [](LoadedEnv& c) {
         c.ConfigDirs = {"/w/a", "/b"};
       }},
      {"config dirs: order and duplicates kept",
       {{"CURSOR_CONFIG_DIRS",
         "z,a,,z,\xC2\xA0"
         "./q/\xC2\xA0"}},
       [](LoadedEnv& c) {
         c.ConfigDirs = {"/w/z", "/w/a", "/w/z", "/w/q"};
       }},
      {"config dirs: only commas, second variable not consulted",
       {{"CURSOR_CONFIG_DIRS", " , ,, "}, {"CURSOR_ACCOUNT_DIRS", "y"}},
       [](LoadedEnv&) {}},
      {"model: vendor/ gives auto",
       {{"CURSOR_BRIDGE_DEFAULT_MODEL", "vendor/"}},
       [](LoadedEnv&) {}},
      {"model: blank after the slash stays",
       {{"CURSOR_BRIDGE_DEFAULT_MODEL", "vendor/ m"}},
       [](LoadedEnv& c) { c.DefaultModel = " m"; }},
      {"model: last of several pieces",
       {{"CURSOR_BRIDGE_DEFAULT_MODEL", " a/b/c "}},
       [](LoadedEnv& c) { c.DefaultModel = "c"; }},
      {"model: plain id",
       {{"CURSOR_BRIDGE_DEFAULT_MODEL", "m1"}},
       [](LoadedEnv& c) { c.DefaultModel = "m1"; }},
  };
  for (const SettingsCase& c : cases) {
    EnvSource e = c.vars;
    e.emplace("HOME", "/h");
    LoadedEnv want = defaults();
    c.change(want);
    EXPECT_EQ(env::LoadEnvConfig(&e, c.cwd), want) << c.name;
    // The tools' loader gives the same by the same rules.
    EXPECT_TRUE(static_cast<const env::GeminiSettings&>(env::LoadToolSettings(e, c.cwd)) ==
                static_cast<const env::GeminiSettings&>(want))
        << c.name;
  }
}

// What signport-status reads on every run and every Tab: its settings, and
// no listing of the relay's account directories.
TEST(LoadToolSettings, ReadsTheToolsSettingsAndListsNoAccounts) {
  envtest::TempTree tree;
  tree.file("u/.relaymoor/accounts/one/cli-config.json", R"({"authInfo":{"email":"a@b"}})");
  std::vector<std::string> listed;
  auto hook =
      sys::SetListDirHookForTesting([&](std::string_view name) { listed.emplace_back(name); });

  const EnvSource e = {{"HOME", " "},
                       {"USERPROFILE", tree.path("u")},
                       {"GEMINI_ACCOUNT_DIR", "pool"},
                       {"GEMINI_BROWSER_VISIBLE", "on"},
                       {"GEMINI_MAX_SESSIONS", "7"}};
  env::ToolSettings got = env::LoadToolSettings(e, "/w");
  EXPECT_EQ(got.Home, tree.path("u"));
  EXPECT_EQ(got.GeminiAccountDir, "/w/pool");
  EXPECT_TRUE(got.GeminiBrowserVisible);
  EXPECT_EQ(got.GeminiMaxSessions, 7);
  EXPECT_THAT(listed, ::testing::IsEmpty());

  EXPECT_EQ(env::LoadToolSettings({}, "/w").Home, "");
  EXPECT_EQ(env::LoadToolSettings({}, "/w").GeminiAccountDir, ".relaymoor/gemini-accounts")
      << "relative without a home, as LoadEnvConfig's";

  // The relay's loader does list them: the hook sees what the tools skip.
  EXPECT_EQ(env::LoadEnvConfig(&e, "/w").ConfigDirs.size(), 1u);
  EXPECT_THAT(listed, ::testing::Not(::testing::IsEmpty()));
}

// The whole id is trimmed first and then cut after its last slash; what remains is not trimmed
// again, so "v/" followed by a no-break space and m keeps that space. If nothing remains, as for
// "a/b/", the result is "auto".
TEST(LoadEnvConfig, NormalizeModelId) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "auto"},         {"  ", "auto"},
      {"/", "auto"},        {"a/b/", "auto"},
      {"a/b/c", "c"},       {"vendor/model-x", "model-x"},
      {" model ", "model"}, {"v/\xC2\xA0m", "\xC2\xA0m"},
      {"//x", "x"},
  };
  for (auto [raw, want] : cases) EXPECT_EQ(env::normalizeModelId(raw), want) << raw;
}

// Two comes before one because 'T' (0x54) is smaller than 'o' (0x6F); an order that ignores case
// would reverse them.
TEST(LoadEnvConfig, DiscoversAccountsUnderTheHomeDirectory) {
  envtest::TempTree tree;
  const std::string signedIn = R"({"authInfo":{"email":"me@example.com"}})";
  tree.file("u/.relaymoor/accounts/one/cli-config.json", signedIn);
  tree.file("u/.relaymoor/accounts/Two/cli-config.json", signedIn);

  // Three ways to the same home: HOME itself, USERPROFILE behind a blank HOME, and a directory
  // list of one comma. That list is set but yields no pieces, so discovery still runs.
  for (const EnvSource& e : {EnvSource{{"HOME", tree.path("u")}},
                             EnvSource{{"HOME", " "}, {"USERPROFILE", tree.path("u")}},
                             EnvSource{{"HOME", tree.path("u")}, {"CURSOR_CONFIG_DIRS", ","}}}) {
    LoadedEnv got = env::LoadEnvConfig(&e, "/w");
    EXPECT_EQ(got.ConfigDirs, (std::vector<std::string>{tree.path("u/.relaymoor/accounts/Two"),
                                                        tree.path("u/.relaymoor/accounts/one")}));
    // The same source gives the same record again.
    EXPECT_EQ(env::LoadEnvConfig(&e, "/w"), got);
  }

  // Configured directories replace discovery, existing or not.
  const EnvSource e = {{"HOME", tree.path("u")}, {"CURSOR_ACCOUNT_DIRS", "/nowhere"}};
  EXPECT_EQ(env::LoadEnvConfig(&e, "/w").ConfigDirs, std::vector<std::string>{"/nowhere"});
}

// The process enters the directory through a symbolic link, and the expected paths keep the link's
// name instead of the resolved one.
TEST(LoadEnvConfig, EmptyCwdIsTheProcessWorkingDirectory) {
  envtest::TempTree tree;
  std::string real = tree.dir("real");
  std::string link = tree.link("link", real);
  envtest::ScopedChdir cd(link);
  testsupport::ScopedEnv vars;
  // The system call for the current directory reports the resolved path, so the link's name can
  // only be learnt from PWD.
  vars.set("PWD", link);

  // With HOME empty the sessions log is placed in the working directory, so one load shows that
  // directory in three fields.
  const EnvSource e = {{"HOME", ""}, {"GEMINI_ACCOUNT_DIR", "g"}};
  LoadedEnv got = env::LoadEnvConfig(&e, "");
  EXPECT_EQ(got.Workspace, link);
  EXPECT_EQ(got.SessionsLogPath, link + "/sessions.log");
  EXPECT_EQ(got.GeminiAccountDir, link + "/g");
}

TEST(LoadEnvConfig, UnknownWorkingDirectoryIsDot) {
  envtest::TempTree tree;
  std::string gone = tree.dir("gone");
  envtest::ScopedChdir cd(gone);
  // The directory is entered first and removed afterwards, which leaves the process in a place
  // that no longer has a path. It has to be empty, since rmdir refuses otherwise.
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  testsupport::ScopedEnv vars;
  // PWD still names the removed directory; it must not be taken as the answer.
  vars.set("PWD", gone);
  // Confirms the precondition: if a working directory were still found, the checks below would not
  // test the fallback to ".".
  ASSERT_FALSE(env::processWorkingDir().has_value());

  const EnvSource e = {{"HOME", ""}, {"CURSOR_BRIDGE_TLS_KEY", "k.pem"}};
  LoadedEnv got = env::LoadEnvConfig(&e, "");
  EXPECT_EQ(got.Workspace, ".");
  // Joining to "." leaves no "./" in front, so the log and the key are plain relative names, while
  // Workspace is the "." itself.
  EXPECT_EQ(got.SessionsLogPath, "sessions.log");
  EXPECT_EQ(got.TLSKeyPath, "k.pem");
  EXPECT_EQ(got.GeminiAccountDir, ".relaymoor/gemini-accounts");
}

// Two directories each hold a .env file: here is the current directory, other is passed as the
// working directory. The values differ so that each result shows where it came from.
TEST(LoadEnvConfig, NoSourceReadsProcessEnvironmentAndItsDotEnv) {
  envtest::TempTree tree;
  std::string here = tree.dir("here");
  std::string other = tree.dir("other");
  tree.file("here/.env",
            "GEMINI_MAX_SESSIONS=7\nCURSOR_BRIDGE_HOST=from-file\nCURSOR_BRIDGE_PROVIDER=file\n");
  // A decoy: if the loader read the .env of the directory it was passed, the session limit would
  // be 1 and the key "other".
  tree.file("other/.env", "GEMINI_MAX_SESSIONS=1\nCURSOR_BRIDGE_API_KEY=other\n");
  envtest::ScopedChdir cd(here);
  testsupport::ScopedEnv vars;
  vars.set("PWD", here);
  vars.set("HOME", "/h");
  // Both variables are removed, not emptied, because an empty variable would hide the file's
  // value. The limit can then come from the file, and the key would show if the decoy were read.
  vars.set("GEMINI_MAX_SESSIONS", std::nullopt);
  vars.set("CURSOR_BRIDGE_API_KEY", std::nullopt);
  vars.set("CURSOR_BRIDGE_HOST", "from-env");
  vars.set("CURSOR_BRIDGE_PROVIDER", "");  // empty still masks the file

  // The null source brings in the process environment and the .env of the current directory; the
  // second argument still decides the workspace.
  LoadedEnv got = env::LoadEnvConfig(nullptr, other);
  // 7 comes from here/.env, which is used because the environment has no such variable; the host
  // is set in both places and the environment wins.
  EXPECT_EQ(got.GeminiMaxSessions, 7);
  EXPECT_EQ(got.Host, "from-env");
  EXPECT_EQ(got.Provider, "");
  EXPECT_EQ(got.RequiredKey, "");
  // The passed directory becomes the workspace even though its .env file was not used.
  EXPECT_EQ(got.Workspace, other);
}

}  // namespace
