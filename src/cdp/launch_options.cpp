// The launch options a program's environment gives, and the browser they
// name: the only place that knows which variables say what to launch.
#include <string_view>

#include <fmt/format.h>

#include "base/paths.h"
#include "cdp/launcher.h"
#include "sys/executable.h"
#include "sys/fs.h"

namespace cdp {
namespace {

constexpr const char* kBrowserNames[] = {"chromium", "chromium-browser", "google-chrome-stable",
                                         "google-chrome"};

// The value of `name` in `entries`; none when no entry names it. The first
// entry wins, as getenv's does.
std::optional<std::string> Lookup(const std::vector<std::string>& entries, std::string_view name) {
  for (const std::string& entry : entries) {
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name)) {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::vector<std::string> SplitSearchPath(std::string_view rest) {
  std::vector<std::string> dirs;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    dirs.emplace_back(dir.empty() ? "." : dir);  // an empty entry is the current directory
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return dirs;
}

}  // namespace

LaunchOptions LaunchOptionsFromEnv(const std::vector<std::string>& entries,
                                   const std::string& currentDir) {
  LaunchOptions options;
  options.program = Lookup(entries, "CHROME_PATH").value_or("");
  if (auto path = Lookup(entries, "PATH")) options.searchPath = SplitSearchPath(*path);
  if (auto flags = Lookup(entries, "CHROME_FLAGS")) {
    auto words = SplitFlags(*flags);
    if (words) {
      options.extraFlags = std::move(*words);
    } else {
      options.flagsError = base::Error::Wrap("failed to read CHROME_FLAGS: ", words.error());
    }
  }
  // The first base is where the user keeps temporary files; /tmp and the
  // runtime directory stand in when that one is too long for the sockets.
  options.tempBases = {sys::TempRoot(Lookup(entries, "TMPDIR").value_or("")), "/tmp"};
  if (auto runtime = Lookup(entries, "XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    options.tempBases.push_back(*runtime);
  }
  for (std::string& b : options.tempBases) {
    if (!base::IsAbsPath(b)) b = base::JoinPath({currentDir, b});
  }
  options.environment = entries;
  return options;
}

base::Expected<std::string> FindBrowser(const LaunchOptions& options) {
  if (!options.program.empty()) {
    if (base::Error err = sys::CheckExecutable(options.program)) {
      return base::Error::Wrap(
          fmt::format("CHROME_PATH is {}, which is not an executable file: ", options.program),
          err);
    }
    return options.program;
  }
  for (const char* name : kBrowserNames) {
    for (const std::string& dir : options.searchPath) {
      std::string candidate = base::JoinPath({dir, name});
      if (!sys::CheckExecutable(candidate)) return candidate;
    }
  }
  return base::Error::New(
      "no browser found: none of chromium, chromium-browser, google-chrome-stable, google-chrome "
      "is on PATH and CHROME_PATH is not set; install Chromium or set CHROME_PATH to the "
      "browser's executable");
}

}  // namespace cdp
