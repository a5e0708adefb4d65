#include "base/paths.h"
#include "env/readers.h"
#include "sys/fs.h"
#include "sys/process_env.h"

namespace env {

std::optional<std::string> processWorkingDir() {
  // The shell's PWD keeps the path the user took, symbolic links included;
  // getcwd would resolve them. It is trusted only while it still names the
  // very directory we are in.
  std::optional<std::string> pwd = sys::GetEnv("PWD");
  if (pwd && base::IsAbsPath(*pwd) && sys::SameFile(*pwd, ".")) return pwd;
  return sys::CurrentDir();
}

std::optional<EnvSource> parseDotEnv(const std::string& path) {
  // A FIFO or a device named .env counts as unreadable instead of hanging us.
  base::Expected<std::string> text = sys::ReadRegularFile(path);
  if (!text) return std::nullopt;
  return parseDotEnvText(*text);
}

EnvSource parseDotEnvText(std::string_view text) {
  EnvSource out;
  std::string_view rest = text;
  while (true) {
    size_t lf = rest.find('\n');
    std::string_view line = trimSpace(rest.substr(0, lf));
    if (!line.empty() && line.front() != '#') {
      size_t eq = line.find('=');
      if (eq != std::string_view::npos) {
        out.insert_or_assign(std::string(trimSpace(line.substr(0, eq))),
                             std::string(trimSpace(line.substr(eq + 1))));
      }
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return out;
}

EnvSource OsEnvToMap(std::string_view cwdHint) {
  EnvSource out;
  for (const std::string& entry : sys::EnvironEntries()) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // getenv finds the first of duplicate names, so the first one wins here too.
    out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }

  std::string dir(cwdHint);
  if (dir.empty()) dir = processWorkingDir().value_or("");
  std::optional<EnvSource> file = parseDotEnv(base::JoinPath({dir, ".env"}));
  if (!file) return out;
  for (auto& [name, value] : *file) out.emplace(name, std::move(value));
  return out;
}

}  // namespace env
