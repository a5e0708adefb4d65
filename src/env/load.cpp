#include <algorithm>

#include "base/paths.h"
#include "env/env.h"
#include "env/readers.h"

namespace env {
namespace {

std::string pathVar(const EnvSource& e, std::string_view name, std::string_view cwd) {
  return resolveAbs(getEnvVal(e, {name}), cwd);
}

// Comma-separated directories, each trimmed and resolved; empty pieces skipped,
// order and duplicates kept.
std::vector<std::string> splitDirs(std::string_view list, std::string_view cwd) {
  std::vector<std::string> out;
  // The last piece has no comma after it: substr(0, npos) takes the whole rest, and the loop ends
  // after handling it. "a, ,b" gives two pieces, a and b.
  while (true) {
    size_t comma = list.find(',');
    std::string_view piece = trimSpace(list.substr(0, comma));
    if (!piece.empty()) out.push_back(resolveAbs(piece, cwd));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

std::string normalizeModelId(std::string_view raw) {
  std::string_view id = trimSpace(raw);
  if (id.empty()) return "auto";
  size_t slash = id.rfind('/');
  if (slash != std::string_view::npos) id.remove_prefix(slash + 1);
  // Catches a trailing slash: "a/b" leaves "b", but "a/" leaves nothing.
  if (id.empty()) return "auto";
  return std::string(id);
}

ToolSettings LoadToolSettings(const EnvSource& e, std::string_view cwdArg) {
  std::string cwd(cwdArg);
  if (cwd.empty()) cwd = processWorkingDir().value_or(".");
  ToolSettings t;
  t.Home = getEnvVal(e, {"HOME", "USERPROFILE"});
  // With no home this stays relative and is taken against the current
  // directory when the pool is opened, not against `cwd`.
  t.GeminiAccountDir = pathVar(e, "GEMINI_ACCOUNT_DIR", cwd);
  if (t.GeminiAccountDir.empty()) {
    t.GeminiAccountDir = base::JoinPath({t.Home, ".relaymoor", "gemini-accounts"});
  }
  t.GeminiBrowserVisible = envBool(e, {"GEMINI_BROWSER_VISIBLE"}, false);
  t.GeminiMaxSessions = envInt(e, {"GEMINI_MAX_SESSIONS"}, 3);
  return t;
}

LoadedEnv LoadEnvConfig(const EnvSource* source, std::string_view cwdArg) {
  EnvSource own;
  if (!source) {
    own = OsEnvToMap();
    source = &own;
  }
  const EnvSource& e = *source;

  std::string cwd(cwdArg);
  if (cwd.empty()) cwd = processWorkingDir().value_or(".");
  const ToolSettings tools = LoadToolSettings(e, cwd);
  const std::string& home = tools.Home;

  LoadedEnv c;
  static_cast<GeminiSettings&>(c) = tools;
  c.AgentBin = getEnvVal(e, {"CURSOR_AGENT_BIN", "CURSOR_CLI_BIN", "CURSOR_CLI_PATH"});
  if (c.AgentBin.empty()) c.AgentBin = "agent";
  c.AgentNode = getEnvVal(e, {"CURSOR_AGENT_NODE"});
  c.AgentScript = getEnvVal(e, {"CURSOR_AGENT_SCRIPT"});
  c.CommandShell = getEnvVal(e, {"COMSPEC"});
  if (c.CommandShell.empty()) c.CommandShell = "cmd.exe";
  c.Host = getEnvVal(e, {"CURSOR_BRIDGE_HOST"});
  if (c.Host.empty()) c.Host = "127.0.0.1";
  c.Port = envInt(e, {"CURSOR_BRIDGE_PORT"}, 8765);
  if (c.Port < 1) c.Port = 8765;
  c.RequiredKey = getEnvVal(e, {"CURSOR_BRIDGE_API_KEY"});
  c.DefaultModel = normalizeModelId(getEnvVal(e, {"CURSOR_BRIDGE_DEFAULT_MODEL"}));
  c.Provider = getEnvVal(e, {"CURSOR_BRIDGE_PROVIDER"});
  c.Force = envBool(e, {"CURSOR_BRIDGE_FORCE"}, false);
  c.ApproveMcps = envBool(e, {"CURSOR_BRIDGE_APPROVE_MCPS"}, false);
  c.StrictModel = envBool(e, {"CURSOR_BRIDGE_STRICT_MODEL"}, true);

  c.Workspace = pathVar(e, "CURSOR_BRIDGE_WORKSPACE", cwd);
  if (c.Workspace.empty()) c.Workspace = cwd;
  c.TimeoutMs = envInt(e, {"CURSOR_BRIDGE_TIMEOUT_MS"}, 300000);
  c.TLSCertPath = pathVar(e, "CURSOR_BRIDGE_TLS_CERT", cwd);
  c.TLSKeyPath = pathVar(e, "CURSOR_BRIDGE_TLS_KEY", cwd);

  c.SessionsLogPath = pathVar(e, "CURSOR_BRIDGE_SESSIONS_LOG", cwd);
  if (c.SessionsLogPath.empty()) {
    c.SessionsLogPath = home.empty() ? base::JoinPath({cwd, "sessions.log"})
                                     : base::JoinPath({home, ".relaymoor", "sessions.log"});
  }

  c.ChatOnlyWorkspace = envBool(e, {"CURSOR_BRIDGE_CHAT_ONLY_WORKSPACE"}, true);
  c.Verbose = envBool(e, {"CURSOR_BRIDGE_VERBOSE"}, false);
  c.MaxMode = envBool(e, {"CURSOR_BRIDGE_MAX_MODE"}, false);

  c.ConfigDirs = splitDirs(getEnvVal(e, {"CURSOR_CONFIG_DIRS", "CURSOR_ACCOUNT_DIRS"}), cwd);
  if (c.ConfigDirs.empty()) c.ConfigDirs = discoverAccountDirs(home);

  c.MultiPort = envBool(e, {"CURSOR_BRIDGE_MULTI_PORT"}, false);
  c.WinCmdlineMax =
      std::clamp<int64_t>(envInt(e, {"CURSOR_BRIDGE_WIN_CMDLINE_MAX"}, 30000), 4096, 32700);
  return c;
}

}  // namespace env
