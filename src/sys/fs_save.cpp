// The whole-file save up to its last step: the plan of a save, the
// temporary file renamed over the old one or the file written in place where
// a rename would lose something it has, the lock each save holds on its
// temporary file, and the sweep of the ones killed saves left. The last step
// itself, under the folder's lock, is fs_folder_lock.cpp's.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "sys/abandoned_dirs.h"
#include "sys/fs.h"
#include "sys/fs_internal.h"
#include "sys/fs_save_internal.h"
#include "sys/unique_fd.h"

namespace sys {
namespace {

using fsinternal::NotRegular;
using fsinternal::SavePlan;

std::mutex faultMu;
WriteFault writeFault;

WriteFault ExchangeWriteFault(WriteFault fault) {
  std::lock_guard lock(faultMu);
  return std::exchange(writeFault, std::move(fault));
}

// The directory part and the last element, split at the last '/' without any
// cleaning: "a/../b" stays as it is, since a may be a symbolic link.
std::pair<std::string, std::string> SplitLast(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempRandom = 6;

std::string TempPrefix(const std::string& name) {
  return "." + name + std::string(kTempMark);  // the leading dot keeps it out of casual listings
}

// The name rule of the sweep of abandoned directories: the prefix, then
// exactly a RandomName's letters and digits.
bool IsOurTemp(std::string_view entry, const std::string& prefix) {
  return HasOwnDirName(entry,
                       OwnDirShape{.prefix = prefix, .randomLength = kTempRandom, .marker = {}});
}

// A save holds an exclusive flock on its temporary file from creation to
// rename, and the kernel drops it when the process dies. So a temporary file
// of ours that can be locked belongs to a save that was killed; it may hold
// cookie values and goes. One held by a running save, or one we cannot open,
// stays.
void RemoveStaleTemps(const std::string& dir, const std::string& name) {
  fsinternal::DirStream stream = fsinternal::OpenDirStream(dir);
  if (!stream) return;
  DIR* d = stream.get();
  std::string prefix = TempPrefix(name);
  while (struct dirent* de = ::readdir(d)) {
    if (!IsOurTemp(de->d_name, prefix)) continue;
    UniqueFd fd(::openat(::dirfd(d), de->d_name,
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The lock may have come free because its save just renamed the file
    // away; the name then leads elsewhere or nowhere, and nothing goes.
    struct stat now {};
    if (::fstatat(::dirfd(d), de->d_name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      continue;
    }
    ::unlinkat(::dirfd(d), de->d_name, 0);
  }
}

// Creates and locks a fresh temporary file beside `name` in `dir`, with
// `mode` and the umask. Sets `out` and `path` and returns 0, or returns the
// errno.
int CreateTemp(const std::string& dir, const std::string& name, mode_t mode, UniqueFd* out,
               std::string* path) {
  std::string prefix = dir + "/" + TempPrefix(name);  // uncleaned: dir may hold links and ".."
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + RandomName(kTempRandom);
    UniqueFd fd(
        ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      if (errno == EEXIST) continue;
      return errno;
    }
    // Between the create and the lock another save may take the file for a
    // stale one and remove it; then it has no name left and we start again.
    struct stat st {};
    if (::flock(fd.get(), LOCK_EX) == 0 && ::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) {
      *out = std::move(fd);
      *path = std::move(candidate);
      return 0;
    }
  }
  return EEXIST;
}

// A temporary file without a name (O_TMPFILE) in `dir`, for a check that
// never writes it: a kill cannot leave it behind, as it can a named one until
// the next save of the file. Returns the errno; EOPNOTSUPP (or EISDIR from a
// kernel that predates it) where the file system cannot make one.
int CreateNamelessTemp(const std::string& dir, mode_t mode, UniqueFd* out) {
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (!fd) return errno;
  *out = std::move(fd);
  return 0;
}

// The extended attributes of a file, by name; nullopt when they cannot be read.
template <typename List, typename Get>
std::optional<std::map<std::string, std::string>> Xattrs(List list, Get get) {
  std::map<std::string, std::string> out;
  std::string names;
  while (true) {
    ssize_t size = list(nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return out;  // a file system without them
      return std::nullopt;
    }
    names.resize(static_cast<std::size_t>(size));
    ssize_t got = list(names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return std::nullopt;  // ERANGE: grew meanwhile
  }
  for (std::size_t at = 0; at < names.size();) {
    std::string key = names.c_str() + at;
    at += key.size() + 1;
    if (key.empty()) continue;
    std::string value;
    while (true) {
      ssize_t size = get(key.c_str(), nullptr, 0);
      if (size < 0) return std::nullopt;
      value.resize(static_cast<std::size_t>(size));
      ssize_t got = get(key.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        break;
      }
      if (errno != ERANGE) return std::nullopt;
    }
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

// Gives the temporary file `fd` the owner, group and permission bits of the
// file `target` (stat `old`) and its `user.*` extended attributes, and checks
// that it now carries the same extended attributes. False when something
// cannot be carried over, so that the file has to be written in place; an
// error for any other failure.
base::Expected<bool> KeepAttributes(int fd, const std::string& target, const struct stat& old,
                                    const std::string& shown) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return SysError("stat", shown, errno);
  // The owner before the bits: a chown clears the set-id bits.
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      if (errno == EPERM || errno == EACCES) return false;
      return SysError("chown", shown, errno);
    }
  }
  const char* t = target.c_str();
  auto had = Xattrs([&](char* b, std::size_t n) { return ::llistxattr(t, b, n); },
                    [&](const char* k, void* b, std::size_t n) { return ::lgetxattr(t, k, b, n); });
  if (!had) return false;
  // A user's own attributes are plain data and copy as they are. The others
  // stay with an in-place write: an ACL, say, is bound up with the mode bits,
  // and a security label or capability is not ours to set. This comes before
  // the bits, which may take the write permission that setting needs away.
  for (const auto& [key, value] : *had) {
    if (!key.starts_with("user.")) continue;
    // A failure shows below as an attribute the new file lacks.
    (void)::fsetxattr(fd, key.c_str(), value.data(), value.size(), 0);
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) return SysError("chmod", shown, errno);
  // Attributes the new file gets anyway (a security label, a directory's
  // default ACL) cost nothing; any other would be lost by the rename.
  if (had->empty()) return true;
  auto got =
      Xattrs([&](char* b, std::size_t n) { return ::flistxattr(fd, b, n); },
             [&](const char* k, void* b, std::size_t n) { return ::fgetxattr(fd, k, b, n); });
  return got && *got == *had;
}

// Opens the file itself for an in-place write and sets `size` to its length.
// Only a regular file is opened; the open neither follows a link nor waits on
// a FIFO, and it changes nothing. Writes to a regular file ignore
// O_NONBLOCK, so the flag can stay.
base::Error OpenInPlace(const std::string& target, const std::string& shown, UniqueFd* out,
                        off_t* size) {
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return SysError("open", shown, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return SysError("stat", shown, errno);
  if (!S_ISREG(st.st_mode)) return NotRegular("write", shown, st.st_mode);
  *out = std::move(fd);
  *size = st.st_size;
  return base::Error::Success();
}

}  // namespace

namespace fsinternal {

base::Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return base::Error::Success();
}

base::Error InjectedFault(int fd) {
  std::lock_guard lock(faultMu);
  return writeFault ? writeFault(fd) : base::Error::Success();
}

base::Expected<std::string> ResolveLinks(const std::string& path) {
  std::string cur = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno == ENOENT) return cur;
      return SysError("stat", path, errno);
    }
    if (!S_ISLNK(st.st_mode)) return cur;
    if (hops == 40) return SysError("resolve", path, ELOOP);
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    while (true) {
      ssize_t n = ::readlink(cur.c_str(), target.data(), target.size());
      if (n < 0) return SysError("readlink", path, errno);
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // changed since the lstat
    }
    if (target.empty()) return SysError("readlink", path, ENOENT);
    cur = target.front() == '/' ? target : SplitLast(cur).first + "/" + target;
  }
}

// The write without a second file: the new text goes over the old one from
// its first byte, and the file is then cut to the new length.
//
// Room for the whole text is reserved first, so that a full disk or a quota
// fails the save before a byte of the old file changes. Once the blocks are
// the file's, writing over them cannot run out of space (on a file system
// that writes in place; a copy-on-write one can still fail half-way). Only
// where the file system cannot reserve does the file go the old way:
// emptied first, which frees its blocks for the new text, then written.
base::Error WriteInPlace(const std::string& target, const std::string& shown,
                         std::string_view data) {
  UniqueFd fd;
  off_t oldSize = 0;
  if (base::Error err = OpenInPlace(target, shown, &fd, &oldSize)) return err;
  const auto newSize = static_cast<off_t>(data.size());
  bool haveRoom = data.empty();
  if (!haveRoom) {
    if (::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, newSize) == 0) {
      haveRoom = true;
    } else if (errno != EOPNOTSUPP && errno != ENOSYS) {
      int err = errno;
      // A reservation that failed part-way may leave blocks past the end of
      // the file; cutting it at its own length gives them back and keeps
      // every byte.
      if (newSize > oldSize) (void)!::ftruncate(fd.get(), oldSize);
      return SysError("allocate", shown, err);
    }
  }
  if (!haveRoom && ::ftruncate(fd.get(), 0) != 0) return SysError("truncate", shown, errno);
  if (base::Error err = InjectedFault(fd.get())) return err;
  if (base::Error err = WriteAll(fd.get(), data, shown)) return err;
  // A shorter text leaves the old one's tail behind it until here.
  if (::ftruncate(fd.get(), newSize) != 0) return SysError("truncate", shown, errno);
  if (::fsync(fd.get()) != 0) return SysError("fsync", shown, errno);
  if (int err = fd.close()) return SysError("close", shown, err);
  return base::Error::Success();
}

// Everything about a save of `path` short of its text: which file it is,
// whether it may be replaced at all, and whether the rename can keep what the
// file has or it has to be written in place. On success, the temporary file
// of a rename is made and locked, and carries the old file's attributes.
base::Error PlanSave(const std::string& path, mode_t newMode, bool nameless, SavePlan* plan) {
  auto resolved = ResolveLinks(path);
  if (!resolved) return resolved.error();
  plan->target = std::move(*resolved);
  auto [dir, name] = SplitLast(plan->target);
  plan->dir = dir;

  struct stat old {};
  bool exists = ::lstat(plan->target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return SysError("stat", path, errno);
  if (exists && !S_ISREG(old.st_mode)) return NotRegular("write", path, old.st_mode);

  RemoveStaleTemps(dir, name);

  // Every name of a hard-linked file has to go on seeing the one file.
  plan->inPlace = exists && old.st_nlink > 1;
  if (plan->inPlace) return base::Error::Success();
  // A replaced file's text never sits in a file more open than 0600; a new
  // one is created as a plain create would make it, umask included.
  const mode_t mode = exists ? 0600 : newMode;
  int err = nameless ? CreateNamelessTemp(dir, mode, &plan->fd) : EOPNOTSUPP;
  if (err == EOPNOTSUPP || err == EISDIR) err = CreateTemp(dir, name, mode, &plan->fd, &plan->tmp);
  if (err) {
    if (exists && (err == EACCES || err == EPERM || err == EROFS)) {
      plan->inPlace = true;  // a directory we may not write to, a file we may
      return base::Error::Success();
    }
    return SysError("create a temporary file for", path, err);
  }
  if (!exists) return base::Error::Success();
  auto kept = KeepAttributes(plan->fd.get(), plan->target, old, path);
  if (!kept || !*kept) plan->dropTemp();
  if (!kept) return kept.error();
  plan->inPlace = !*kept;
  return base::Error::Success();
}

}  // namespace fsinternal

WriteFaultGuard SetWriteFaultForTesting(WriteFault fault) {
  return {&ExchangeWriteFault, ExchangeWriteFault(std::move(fault))};
}

base::Error CheckReplaceable(const std::string& path) {
  SavePlan plan;
  if (base::Error err = PlanSave(path, 0600, /*nameless=*/true, &plan)) return err;
  if (!plan.inPlace) {
    plan.dropTemp();
    return base::Error::Success();
  }
  UniqueFd fd;
  off_t size = 0;
  return OpenInPlace(plan.target, path, &fd, &size);
}

}  // namespace sys
