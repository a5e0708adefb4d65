// The relay's configuration record, taken from the loaded settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"

namespace config {

struct BridgeConfig {
  std::string AgentBin;
  std::string Host;
  int64_t Port = 0;
  std::string RequiredKey;
  std::string DefaultModel;
  std::string Mode = "ask";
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
  std::string GeminiAccountDir;
  bool GeminiBrowserVisible = false;
  int64_t GeminiMaxSessions = 0;

  bool operator==(const BridgeConfig&) const = default;
};

// env::LoadEnvConfig(e, cwd) as a BridgeConfig: the shared fields copied,
// AgentNode, AgentScript and CommandShell dropped, Mode always "ask".
BridgeConfig LoadBridgeConfig(const env::EnvSource* e, std::string_view cwd);

}  // namespace config
