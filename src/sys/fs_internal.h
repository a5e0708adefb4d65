// What the pieces of the file-system layer share: kinds of files, the error
// of a file that is not regular and a directory stream that closes itself.
// Included only by src/sys; their other errors are sys/os_error.h's.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"
#include "sys/fs.h"
#include "sys/os_error.h"

namespace sys::fsinternal {

inline FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Symlink;
  return FileKind::Other;
}

inline const char* KindWord(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "of an unknown kind";
}

// "<op> <path>: not a regular file but a FIFO", and so on.
inline base::Error NotRegular(std::string_view op, const std::string& path, mode_t mode) {
  return base::Error::New(
      fmt::format("{} {}: not a regular file but {}", op, path, KindWord(mode)));
}

// An open directory stream; closedir, and with it its descriptor, when it goes.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

inline DirStream OpenDirStream(const std::string& path) {
  return DirStream(::opendir(path.c_str()));
}

}  // namespace sys::fsinternal
