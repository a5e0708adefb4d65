#include "sys/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/paths.h"
#include "sys/unique_fd.h"

namespace sys {
namespace {

base::Error SysError(std::string_view op, const std::string& path, int err) {
  return base::Error::New(fmt::format("{} {}: {}", op, path, std::strerror(err)),
                          err == ENOENT ? base::ErrorKind::NotFound : base::ErrorKind::Generic);
}

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Symlink;
  return FileKind::Other;
}

base::Expected<FileKind> StatKind(const std::string& path, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    if (errno == ENOENT) return FileKind::Missing;
    return SysError(follow ? "stat" : "lstat", path, errno);
  }
  return KindOf(st.st_mode);
}

std::mutex faultMu;
WriteFault writeFault;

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

std::mutex listHookMu;
ListDirHook listHook;

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  // 0 or the errno of a failed close (a delayed write error, on some file systems).
  int close() {
    int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

const char* KindWord(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "of an unknown kind";
}

base::Error NotRegular(std::string_view op, const std::string& path, mode_t mode) {
  return base::Error::New(
      fmt::format("{} {}: not a regular file but {}", op, path, KindWord(mode)));
}

base::Error TooLarge(const std::string& path, std::size_t limit) {
  std::string size =
      limit % (1 << 20) == 0 ? fmt::format("{} MiB", limit >> 20) : fmt::format("{} bytes", limit);
  return base::Error::New(fmt::format("read {}: larger than {}", path, size));
}

// The directory part and the last element, split at the last '/' without any
// cleaning: "a/../b" stays as it is, since a may be a symbolic link.
std::pair<std::string, std::string> SplitLast(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The file that `path` leads to once every symbolic link of its last element
// is followed (the directories on the way are the kernel's to follow). A link
// that leads nowhere gives the path it names.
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

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempRandom = 6;

std::string TempPrefix(const std::string& name) {
  return "." + name + std::string(kTempMark);  // the leading dot keeps it out of casual listings
}

bool IsOurTemp(std::string_view entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + kTempRandom || !entry.starts_with(prefix)) return false;
  return std::all_of(
      entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
}

// A save holds an exclusive flock on its temporary file from creation to
// rename, and the kernel drops it when the process dies. So a temporary file
// of ours that can be locked belongs to a save that was killed; it may hold
// cookie values and goes. One held by a running save, or one we cannot open,
// stays.
void RemoveStaleTemps(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::string prefix = TempPrefix(name);
  while (struct dirent* de = ::readdir(d)) {
    if (!IsOurTemp(de->d_name, prefix)) continue;
    Fd fd(::openat(::dirfd(d), de->d_name,
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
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
  ::closedir(d);
}

// Creates and locks a fresh temporary file beside `name` in `dir`, with
// `mode` and the umask. Returns its descriptor and sets `path`, or returns
// -errno.
int CreateTemp(const std::string& dir, const std::string& name, mode_t mode, std::string* path) {
  std::string prefix = dir + "/" + TempPrefix(name);  // uncleaned: dir may hold links and ".."
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + RandomName(kTempRandom);
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -errno;
    }
    // Between the create and the lock another save may take the file for a
    // stale one and remove it; then it has no name left and we start again.
    struct stat st {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      *path = std::move(candidate);
      return fd;
    }
    ::close(fd);
  }
  return -EEXIST;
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
// a FIFO, and it changes nothing.
base::Error OpenInPlace(const std::string& target, const std::string& shown, Fd* out, off_t* size) {
  Fd fd(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return SysError("open", shown, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return SysError("stat", shown, errno);
  if (!S_ISREG(st.st_mode)) return NotRegular("write", shown, st.st_mode);
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return SysError("fcntl", shown, errno);
  }
  *out = std::move(fd);
  *size = st.st_size;
  return base::Error::Success();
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
  Fd fd;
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

// How a save of one file goes, decided before a byte of its text is written.
struct SavePlan {
  std::string target;  // the file itself, once links are followed
  std::string dir;     // target's folder, where the temporary file goes
  bool inPlace = false;
  Fd fd;            // unless inPlace: the temporary file, created and locked
  std::string tmp;  // its path

  // Removes the temporary file; the unlink comes before the close, so that
  // no other save ever finds it unlocked.
  void dropTemp() {
    if (fd.get() < 0) return;
    ::unlink(tmp.c_str());
    fd.reset();
  }
};

// Everything about a save of `path` short of its text: which file it is,
// whether it may be replaced at all, and whether the rename can keep what the
// file has or it has to be written in place. On success, the temporary file
// of a rename is made and locked, and carries the old file's attributes.
base::Error PlanSave(const std::string& path, mode_t newMode, SavePlan* plan) {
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
  int made = CreateTemp(dir, name, exists ? 0600 : newMode, &plan->tmp);
  if (made < 0) {
    if (exists && (made == -EACCES || made == -EPERM || made == -EROFS)) {
      plan->inPlace = true;  // a directory we may not write to, a file we may
      return base::Error::Success();
    }
    return SysError("create a temporary file for", path, -made);
  }
  plan->fd = Fd(made);
  if (!exists) return base::Error::Success();
  auto kept = KeepAttributes(plan->fd.get(), plan->target, old, path);
  if (!kept || !*kept) plan->dropTemp();
  if (!kept) return kept.error();
  plan->inPlace = !*kept;
  return base::Error::Success();
}

// Empties what it can of the open directory `dirFd`: files, links and empty
// directories go. Sets `entered` to an opened sub-directory that is not
// empty, leaving the rest of this level for later; returns when a pass finds
// the level empty, or the errno of a removal that failed.
int EmptyOneLevel(int dirFd, int* entered) {
  // linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
  alignas(8) char buf[4096];
  while (true) {
    // Removals while the directory is read may shift entries past the
    // reader, so it is read again until a pass finds nothing.
    if (::lseek(dirFd, 0, SEEK_SET) != 0) return errno;
    bool sawEntry = false;
    while (true) {
      long n = ::syscall(SYS_getdents64, dirFd, buf, sizeof buf);
      if (n < 0 && errno == ENOENT) return 0;  // the directory itself is gone
      if (n < 0) return errno;
      if (n == 0) break;
      for (long off = 0; off < n;) {
        unsigned short reclen;
        std::memcpy(&reclen, buf + off + 16, sizeof reclen);
        unsigned char type = static_cast<unsigned char>(buf[off + 18]);
        const char* name = buf + off + 19;
        off += reclen;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        sawEntry = true;
        if (type != DT_DIR) {
          if (::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) continue;
          if (errno != EISDIR) return errno;
        }
        if (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
        if (errno != ENOTEMPTY && errno != EEXIST) return errno;
        int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0 && errno == ENOENT) continue;  // removed meanwhile by another remover
        if (sub < 0) return errno;
        *entered = sub;
        return 0;
      }
    }
    if (!sawEntry) return 0;
  }
}

// Empties the directory open at `fd` (which it closes) to any depth. It
// walks down one directory at a time and back up through "..": each level
// is emptied of files and empty directories; the first directory that is
// not empty is entered, and a level found empty is left for its parent,
// whose next pass removes it. Nothing but the depth is kept, so no depth is
// too deep, and at most two descriptors are open at a time.
int EmptyTree(int fd) {
  long depth = 0;
  while (true) {
    int entered = -1;
    int err = EmptyOneLevel(fd, &entered);
    if (err != 0) {
      ::close(fd);
      return err;
    }
    if (entered >= 0) {
      ::close(fd);
      fd = entered;
      ++depth;
      continue;
    }
    if (depth == 0) break;
    int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int parentErr = errno;
    ::close(fd);
    if (parent < 0) return parentErr;
    fd = parent;
    --depth;
  }
  ::close(fd);
  return 0;
}

}  // namespace

base::Expected<FileKind> LinkKind(const std::string& path) {
  return StatKind(path, false);
}
base::Expected<FileKind> Kind(const std::string& path) {
  return StatKind(path, true);
}

base::Error MakeDirs(const std::string& path, mode_t mode) {
  // Each element in turn, as the text has it, never cleaned: the kernel
  // reaches "a/x/../b" through a/x, which may be a link, so a/x is made too,
  // and the directory made is the one that the same path later opens.
  for (std::size_t pos = 0; pos < path.size();) {
    std::size_t slash = std::min(path.find('/', pos), path.size());
    if (slash > pos) {  // not the root's slash, nor one of a doubled slash
      std::string prefix = path.substr(0, slash);
      if (::mkdir(prefix.c_str(), mode) != 0) {
        int err = errno;
        struct stat st {};
        if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          return SysError("mkdir", prefix, err == EEXIST ? ENOTDIR : err);
        }
      }
    }
    pos = slash + 1;
  }
  return base::Error::Success();
}

base::Expected<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return SysError("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// The shared body of the bounded reads: `rel` is opened relative to `dirFd`
// (AT_FDCWD for a plain path), and errors name `dirPath` + "/" + `rel`, put
// together only when something failed.
base::Expected<std::string> ReadRegularAt(int dirFd, const std::string& rel,
                                          const std::string* dirPath, std::size_t limit) {
  auto shown = [&] { return dirPath ? *dirPath + "/" + rel : rel; };
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer and that of
  // a device from waiting for a carrier; O_NOCTTY keeps a terminal from
  // becoming ours. Only a regular file is read past the fstat, and reads of a
  // regular file ignore O_NONBLOCK, so the flag can stay.
  UniqueFd fd(::openat(dirFd, rel.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return SysError("open", shown(), errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return SysError("stat", shown(), errno);
  if (!S_ISREG(st.st_mode)) return NotRegular("read", shown(), st.st_mode);
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return TooLarge(shown(), limit);
  // Read straight into the result with room for one byte more than the
  // file's size: a short read that brings the file to the size it had is
  // its end, so one read usually does. A file that grows meanwhile gets
  // more room, up to the same limit.
  std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t have = 0;
  while (true) {
    if (have == out.size()) {
      if (out.size() > limit) return TooLarge(shown(), limit);
      out.resize(std::min(out.size() * 2, limit + 1));
    }
    std::size_t want = out.size() - have;
    ssize_t n = ::read(fd.get(), out.data() + have, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", shown(), errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < want && have >= static_cast<std::size_t>(st.st_size)) break;
  }
  if (have > limit) return TooLarge(shown(), limit);
  out.resize(have);
  return out;
}

}  // namespace

base::Expected<std::string> ReadRegularFile(const std::string& path, std::size_t limit) {
  return ReadRegularAt(AT_FDCWD, path, nullptr, limit);
}

base::Expected<OpenedDir> OpenDir(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return SysError("open", path, errno);
  return OpenedDir{std::move(fd), path};
}

base::Expected<std::string> ReadRegularFileAt(const OpenedDir& dir, const std::string& rel,
                                              std::size_t limit) {
  return ReadRegularAt(dir.fd.get(), rel, &dir.path, limit);
}

void SetWriteFaultForTesting(WriteFault fault) {
  std::lock_guard lock(faultMu);
  writeFault = std::move(fault);
}

base::Error ReplaceFile(const std::string& path, std::string_view data, mode_t newMode) {
  SavePlan plan;
  if (base::Error err = PlanSave(path, newMode, &plan)) return err;
  if (plan.inPlace) return WriteInPlace(plan.target, path, data);

  auto fail = [&](base::Error err) {
    plan.dropTemp();
    return err;
  };
  if (base::Error err = InjectedFault(plan.fd.get())) return fail(err);
  if (base::Error err = WriteAll(plan.fd.get(), data, path)) return fail(err);
  if (::fsync(plan.fd.get()) != 0) return fail(SysError("fsync", path, errno));
  // The temporary file's lock has to last until the rename: a save that found
  // it unlocked would take it for a killed save's and remove it. It belongs to
  // the open file, so a second descriptor keeps it while the first is closed
  // for the error its close may report.
  Fd lock(::fcntl(plan.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (lock.get() < 0) return fail(SysError("dup", path, errno));
  if (int err = plan.fd.close()) {
    ::unlink(plan.tmp.c_str());
    return SysError("close", path, err);
  }
  if (::rename(plan.tmp.c_str(), plan.target.c_str()) != 0) {
    int err = errno;
    ::unlink(plan.tmp.c_str());
    return SysError("rename", path, err);
  }
  lock.reset();
  // Make the rename itself durable; a failure here loses nothing already there.
  Fd dfd(::open(plan.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return base::Error::Success();
}

base::Error CheckReplaceable(const std::string& path) {
  SavePlan plan;
  if (base::Error err = PlanSave(path, 0600, &plan)) return err;
  if (!plan.inPlace) {
    plan.dropTemp();
    return base::Error::Success();
  }
  Fd fd;
  off_t size = 0;
  return OpenInPlace(plan.target, path, &fd, &size);
}

void SetListDirHookForTesting(ListDirHook hook) {
  std::lock_guard lock(listHookMu);
  listHook = std::move(hook);
}

base::Expected<std::vector<DirEntry>> ListDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return SysError("open", path, errno);
  ListDirHook hook;
  {
    std::lock_guard lock(listHookMu);
    hook = listHook;
  }
  std::vector<DirEntry> entries;
  int err = 0;
  while (true) {
    // readdir tells its end from its failure only through errno, which
    // anything called in the loop may have set.
    errno = 0;
    struct dirent* de = ::readdir(dir);
    if (!de) {
      err = errno;
      break;
    }
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = hook ? static_cast<unsigned char>(DT_UNKNOWN) : de->d_type;
    FileKind kind = FileKind::Other;
    switch (type) {
      case DT_REG:
        kind = FileKind::Regular;
        break;
      case DT_DIR:
        kind = FileKind::Directory;
        break;
      case DT_LNK:
        kind = FileKind::Symlink;
        break;
      case DT_UNKNOWN: {
        if (hook) hook(name);
        struct stat st {};
        if (::fstatat(::dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          kind = KindOf(st.st_mode);
        } else if (errno == ENOENT) {
          continue;  // removed since it was listed
        }
        break;
      }
      default:
        break;
    }
    entries.push_back({std::move(name), kind});
  }
  ::closedir(dir);
  if (err != 0) return SysError("readdir", path, err);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

base::Error RemoveTree(const std::string& path) {
  if (int err = RemoveTreeSignalSafe(path.c_str())) return SysError("remove", path, err);
  return base::Error::Success();
}

int RemoveTreeSignalSafe(const char* path) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return 0;
    if (err == ENOTDIR || err == ELOOP) {  // a file or a link: itself only
      return ::unlink(path) == 0 || errno == ENOENT ? 0 : errno;
    }
    return ::rmdir(path) == 0 || errno == ENOENT ? 0 : err;  // an unreadable but empty one
  }
  if (int err = EmptyTree(fd)) return err;
  return ::rmdir(path) == 0 || errno == ENOENT ? 0 : errno;
}

int RemoveTreeBelowSignalSafe(int dirFd) {
  // A descriptor of its own, so that the walk moves no offset of the caller's.
  int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  return EmptyTree(fd);
}

std::string TempRoot() {
  const char* tmpdir = std::getenv("TMPDIR");
  return (tmpdir && *tmpdir) ? tmpdir : "/tmp";
}

std::string RandomName(std::size_t n) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<unsigned char> bytes(n);
  std::size_t have = 0;
  while (have < n) {
    ssize_t got = ::getrandom(bytes.data() + have, n - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without getrandom (a kernel before 3.17) the clock and pid stand in.
      std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 2654435761u ^
                           static_cast<std::uint64_t>(std::time(nullptr)) ^
                           reinterpret_cast<std::uintptr_t>(bytes.data());
      for (; have < n; ++have) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        bytes[have] = static_cast<unsigned char>(seed >> 33);
      }
      break;
    }
    have += static_cast<std::size_t>(got);
  }
  // 62 does not divide 256; the slight lean toward the first letters is harmless here.
  std::string out(n, 'x');
  for (std::size_t i = 0; i < n; ++i) out[i] = kAlphabet[bytes[i] % 62];
  return out;
}

base::Expected<std::string> MakeTempDir(std::string_view prefix) {
  std::string tmpl = base::JoinPath({TempRoot(), std::string(prefix) + "XXXXXX"});
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return SysError("mkdtemp", tmpl, errno);  // 0700
  return std::string(buf.data());
}

}  // namespace sys
