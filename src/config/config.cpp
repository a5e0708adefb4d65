#include "config/config.h"

namespace config {

BridgeConfig LoadBridgeConfig(const env::EnvSource* e, std::string_view cwd) {
  env::LoadedEnv s = env::LoadEnvConfig(e, cwd);
  BridgeConfig c;
  static_cast<env::SharedSettings&>(c) = std::move(s);
  return c;
}

}  // namespace config
