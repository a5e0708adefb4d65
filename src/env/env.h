// Settings of the relay: one name-to-value source made of the process
// environment and the working directory's .env file, and the record loaded
// from it with every default and limit applied.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace env {

// Variable name to value, both byte strings; names compare byte for byte.
using EnvSource = std::map<std::string, std::string, std::less<>>;

// Every variable of the process environment, untrimmed, plus each entry of
// the .env file in `cwdHint` (or, when the hint is empty, in the process
// working directory) whose name the environment lacks. A name set in the
// environment always wins, even with an empty value. Never fails.
EnvSource OsEnvToMap(std::string_view cwdHint = {});

// The settings of the Gemini web sessions: where the pool is, whether the
// login's browser shows, how many sessions the pool keeps.
struct GeminiSettings {
  std::string GeminiAccountDir;
  bool GeminiBrowserVisible = false;
  int64_t GeminiMaxSessions = 0;

  bool operator==(const GeminiSettings&) const = default;
};

// What the tools (signport, signport-status) read of the settings: the
// Gemini settings and the home directory they were found from.
struct ToolSettings : GeminiSettings {
  std::string Home;  // HOME, else USERPROFILE; "" when neither is set

  bool operator==(const ToolSettings&) const = default;
};

// The tools' settings from `e`, by the rules LoadEnvConfig applies to the
// same fields (it takes them from here); `cwd` as for LoadEnvConfig. Reads
// nothing but `e` and, when `cwd` is empty, the working directory: no
// account directory is listed. Never fails.
ToolSettings LoadToolSettings(const EnvSource& e, std::string_view cwd);

// The relay's settings that its configuration record takes over as they
// are (config::BridgeConfig): every field of LoadedEnv but the three of the
// agent's process.
struct SharedSettings : GeminiSettings {
  std::string AgentBin;
  std::string Host;
  int64_t Port = 0;
  std::string RequiredKey;
  std::string DefaultModel;
  std::string Provider;
  bool Force = false;
  bool ApproveMcps = false;
  bool StrictModel = false;
  std::string Workspace;
  int64_t TimeoutMs = 0;
  std::string TLSCertPath;
  std::string TLSKeyPath;
  std::string SessionsLogPath;
  bool ChatOnlyWorkspace = false;
  bool Verbose = false;
  bool MaxMode = false;
  std::vector<std::string> ConfigDirs;
  bool MultiPort = false;
  int64_t WinCmdlineMax = 0;

  bool operator==(const SharedSettings&) const = default;
};

struct LoadedEnv : SharedSettings {
  std::string AgentNode;
  std::string AgentScript;
  std::string CommandShell;

  bool operator==(const LoadedEnv&) const = default;
};

// The settings read from `e`; with no source, from a fresh OsEnvToMap() of
// the process working directory, whatever `cwd` says. `cwd` is the directory
// relative paths are taken against and the default workspace; empty stands
// for the process working directory (or "." when that is unknown). Never
// fails: a missing, blank or malformed value gives its default.
LoadedEnv LoadEnvConfig(const EnvSource* e, std::string_view cwd);

// The signed-in account directories under ~/.relaymoor/accounts of
// `homeDir`, in byte order of their names. Symbolic links are left out even
// when they point at a directory. Empty when `homeDir` is empty or the
// directory can't be listed.
std::vector<std::string> discoverAccountDirs(std::string_view homeDir);

// True when `dir`/cli-config.json parses and its authInfo.email is a
// non-empty string. A missing, unreadable or malformed file is false.
bool isAuthenticatedAccountDir(std::string_view dir);

// The same decision from the file's text alone.
bool isAuthenticatedConfigText(std::string_view text);

// The last '/'-separated piece of `raw` trimmed, or "auto" when `raw` is blank
// or ends with '/'.
std::string normalizeModelId(std::string_view raw);

}  // namespace env
