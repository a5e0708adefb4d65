#include "sys/abandoned_dirs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/fs.h"
#include "sys/unique_fd.h"

namespace sys {
namespace {

// Removes `name` in `baseFd` if it is a directory of `owner` whose lock is
// free. The lock is then ours until the removal is done, so a second sweep
// at the same time leaves it to this one.
void RemoveIfAbandoned(int baseFd, const std::string& name, uid_t owner) {
  UniqueFd fd(::openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == owner &&
      ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    (void)RemoveTreeBelowSignalSafe(fd.get());
    // Only the directory that was emptied goes, should the name have been
    // taken by another one meanwhile.
    struct stat now {};
    if (::fstatat(baseFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      (void)::unlinkat(baseFd, name.c_str(), AT_REMOVEDIR);
    }
  }
}

}  // namespace

void RemoveAbandonedDirs(const std::string& base, std::string_view prefix) {
  auto entries = ListDir(base);
  if (!entries) return;
  UniqueFd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!baseFd) return;
  uid_t owner = ::geteuid();
  for (const DirEntry& e : *entries) {
    if (e.kind == FileKind::Directory && e.name.starts_with(prefix)) {
      RemoveIfAbandoned(baseFd.get(), e.name, owner);
    }
  }
}

}  // namespace sys
