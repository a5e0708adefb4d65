/*
 * Hands the loaded environment settings on as the relay's configuration record, field by field.
 * Defaults and limits were applied in env::LoadEnvConfig, so no value is checked again here. A
 * setting added to both records needs a line here too, or it keeps its BridgeConfig initializer.
 */
#include "config/config.h"

namespace config {

BridgeConfig LoadBridgeConfig(const env::EnvSource* e, std::string_view cwd) {
  // `s` is a local used only for this copy, so its strings and directory list can be moved out.
  env::LoadedEnv s = env::LoadEnvConfig(e, cwd);
  BridgeConfig c;
  c.AgentBin = std::move(s.AgentBin);
  c.Host = std::move(s.Host);
  c.Port = s.Port;
  c.RequiredKey = std::move(s.RequiredKey);
  c.DefaultModel = std::move(s.DefaultModel);
  c.Provider = std::move(s.Provider);
  c.Force = s.Force;
  c.ApproveMcps = s.ApproveMcps;
  c.StrictModel = s.StrictModel;
  c.Workspace = std::move(s.Workspace);
  c.TimeoutMs = s.TimeoutMs;
  c.TLSCertPath = std::move(s.TLSCertPath);
  c.TLSKeyPath = std::move(s.TLSKeyPath);
  c.SessionsLogPath = std::move(s.SessionsLogPath);
  c.ChatOnlyWorkspace = s.ChatOnlyWorkspace;
  c.Verbose = s.Verbose;
  c.MaxMode = s.MaxMode;
  c.ConfigDirs = std::move(s.ConfigDirs);
  c.MultiPort = s.MultiPort;
  c.WinCmdlineMax = s.WinCmdlineMax;
  c.GeminiAccountDir = std::move(s.GeminiAccountDir);
  c.GeminiBrowserVisible = s.GeminiBrowserVisible;
  c.GeminiMaxSessions = s.GeminiMaxSessions;
  return c;
}

}  // namespace config
