// The process environment and working directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sys {

// The value of one variable; none when it is not set.
std::optional<std::string> GetEnv(const std::string& name);

// Every "name=value" entry of the process environment, as stored.
std::vector<std::string> EnvironEntries();

// The current directory as the system reports it; none when it can't be had.
std::optional<std::string> CurrentDir();

// True when both paths exist and name the same file (same device and inode).
bool SameFile(const std::string& a, const std::string& b);

// True when the process runs with effective user id 0.
bool RunningAsRoot();

}  // namespace sys
