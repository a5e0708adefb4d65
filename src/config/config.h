// The relay's configuration record, taken from the loaded settings.
#pragma once

#include <string>
#include <string_view>

#include "env/env.h"

namespace config {

// The relay's record: the shared settings as LoadEnvConfig loads them, each
// under its own name (cfg.GeminiAccountDir), and the mode.
struct BridgeConfig : env::SharedSettings {
  std::string Mode = "ask";

  bool operator==(const BridgeConfig&) const = default;
};

// env::LoadEnvConfig(e, cwd) as a BridgeConfig: the shared fields copied,
// AgentNode, AgentScript and CommandShell dropped, Mode always "ask".
BridgeConfig LoadBridgeConfig(const env::EnvSource* e, std::string_view cwd);

}  // namespace config
