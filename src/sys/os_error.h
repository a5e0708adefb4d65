// The one shape of an operating-system error in src/sys: what was tried and
// the system's reason for its failure. Whatever the call, a missing file is
// NotFound, so callers tell it apart by kind and never by text. Included
// only by src/sys.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"

namespace sys {

// "<what>: <the system's reason>"; the reason alone when `what` is empty.
inline base::Error SysError(std::string_view what, int err) {
  base::ErrorKind kind = err == ENOENT ? base::ErrorKind::NotFound : base::ErrorKind::Generic;
  if (what.empty()) return base::Error::New(std::strerror(err), kind);
  return base::Error::New(fmt::format("{}: {}", what, std::strerror(err)), kind);
}

// "<op> <path>: <the system's reason>".
inline base::Error SysError(std::string_view op, const std::string& path, int err) {
  return SysError(fmt::format("{} {}", op, path), err);
}

}  // namespace sys
