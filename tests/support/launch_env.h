// Launch options for a test's browsers, made as a program's main makes them
// but from values the test gives: no test sets a variable of its own
// process for a launch, where other threads may be reading the environment.
// A header of its own: it asks the launcher (cdp), which not every test links.
#pragma once

#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cdp/launcher.h"

extern char** environ;

namespace testsupport {

// Changes to an environment: a value sets the variable, none removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment with `changes` made, as "name=value" entries.
inline std::vector<std::string> EnvironWith(const EnvChanges& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!changes.contains(name)) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

// cdp::LaunchOptionsFromEnv of this process's environment with `changes`
// made (say the CHROME_FLAGS of a test server, or the DISPLAY of
// EnsureDisplay), relative paths taken against the working directory.
inline cdp::LaunchOptions LaunchOptionsWith(const EnvChanges& changes = {}) {
  std::string cwd(4096, '\0');
  cwd = ::getcwd(cwd.data(), cwd.size()) ? std::string(cwd.c_str()) : std::string(".");
  return cdp::LaunchOptionsFromEnv(EnvironWith(changes), cwd);
}

}  // namespace testsupport
