// The readers through which every setting is taken from an EnvSource, and the
// pieces OsEnvToMap is made of. Used inside env only (and by its tests).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "env/env.h"

namespace env {

// `s` without Unicode white space at either end. Works on UTF-8 bytes; a byte
// that is not part of a valid sequence is not white space.
std::string_view trimSpace(std::string_view s);

// The process working directory; the process's PWD when that is absolute and
// names the same directory (so a path through a symbolic link is kept). None
// when the directory can't be determined.
std::optional<std::string> processWorkingDir();

// The entries of a .env file; none when it can't be read.
std::optional<EnvSource> parseDotEnv(const std::string& path);

// The entries of a .env file's text: each line's name and value around its
// first '=', both trimmed; blank lines, lines starting with '#' and lines
// without '=' are skipped; a later line wins over an earlier one.
EnvSource parseDotEnvText(std::string_view text);

// The first value among `names` that is not blank, trimmed; else "".
std::string getEnvVal(const EnvSource& e, std::initializer_list<std::string_view> names);

// 1/true/yes/on and 0/false/no/off in any letter case; `def` otherwise.
bool envBool(const EnvSource& e, std::initializer_list<std::string_view> names, bool def);

// A strict decimal signed 64-bit integer ([+-]digits); `def` otherwise.
int64_t envInt(const EnvSource& e, std::initializer_list<std::string_view> names, int64_t def);

// "" for "", `raw` untouched when absolute, else `cwd` joined with `raw`.
std::string resolveAbs(std::string_view raw, std::string_view cwd);

}  // namespace env
