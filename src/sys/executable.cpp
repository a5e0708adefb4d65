#include "sys/executable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/os_error.h"

namespace sys {

base::Error CheckExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SysError({}, errno);  // the caller names the path
  if (!S_ISREG(st.st_mode)) return base::Error::New("not a regular file");
  // As root, access() grants X_OK when any execute bit is set, as exec does.
  if (::access(path.c_str(), X_OK) != 0) return base::Error::New("not executable");
  return base::Error::Success();
}

}  // namespace sys
