#include "sys/abandoned_dirs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/paths.h"
#include "sys/fs.h"
#include "sys/unique_fd.h"

namespace sys {
namespace {

// Whether `name` in `dirFd` is a directory, not a link to one.
bool HasSubdir(int dirFd, std::string_view name) {
  struct stat st {};
  return ::fstatat(dirFd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

// Removes `name` in `baseFd` if it is a directory of `owner` whose lock is
// free and, when `marker` is given, that holds a directory of that name. The
// lock is then ours until the removal is done, so a second sweep at the same
// time leaves it to this one. True when the name is gone.
bool RemoveIfAbandoned(int baseFd, const std::string& name, uid_t owner, std::string_view marker) {
  UniqueFd fd(::openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ENOENT;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != owner) return false;
  if (!marker.empty() && !HasSubdir(fd.get(), marker)) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  if (RemoveTreeBelowSignalSafe(fd.get()) != 0) return false;
  // Only the directory that was emptied goes, should the name have been
  // taken by another one meanwhile.
  struct stat now {};
  if (::fstatat(baseFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return false;
  return ::unlinkat(baseFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

bool HasOwnDirName(std::string_view name, const OwnDirShape& shape) {
  if (!name.starts_with(shape.prefix)) return false;
  std::string_view random = name.substr(shape.prefix.size());
  if (random.size() != shape.randomLength) return false;
  for (char c : random) {
    if (!IsRandomNameChar(c)) return false;
  }
  return true;
}

void RemoveAbandonedDirs(const std::string& base, const OwnDirShape& shape) {
  auto entries = ListDir(base);
  if (!entries) return;
  UniqueFd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!baseFd) return;
  uid_t owner = ::geteuid();
  for (const DirEntry& e : *entries) {
    if (e.kind == FileKind::Directory && HasOwnDirName(e.name, shape)) {
      (void)RemoveIfAbandoned(baseFd.get(), e.name, owner, shape.marker);
    }
  }
}

bool RemoveAbandonedDir(const std::string& dir) {
  UniqueFd baseFd(::open(base::DirPath(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!baseFd) return errno == ENOENT;
  std::string name = dir.substr(dir.rfind('/') + 1);
  return RemoveIfAbandoned(baseFd.get(), name, ::geteuid(), {});
}

}  // namespace sys
