// Whether a path names a program we may run.
#pragma once

#include <string>

#include "base/error.h"

namespace sys {

// Success when `path` (symbolic links followed) is a regular file that this
// process may execute; otherwise the reason ("No such file or directory",
// "not a regular file", "not executable").
base::Error CheckExecutable(const std::string& path);

}  // namespace sys
