// Folders and listings: kinds of files, making, listing and removing
// directories (also between fork and exit), and temporary names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "base/paths.h"
#include "sys/fs.h"
#include "sys/fs_internal.h"
#include "sys/unique_fd.h"

namespace sys {
namespace {

using fsinternal::KindOf;

base::Expected<FileKind> StatKind(const std::string& path, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    if (errno == ENOENT) return FileKind::Missing;
    return SysError(follow ? "stat" : "lstat", path, errno);
  }
  return KindOf(st.st_mode);
}

std::mutex listHookMu;
ListDirHook listHook;

ListDirHook ExchangeListDirHook(ListDirHook hook) {
  std::lock_guard lock(listHookMu);
  return std::exchange(listHook, std::move(hook));
}

// The removers below run between fork and exit too: no allocation, no locks,
// nothing but system calls and the depth. A UniqueFd's close is one such call.

// Whether the directory open at `fd` is the root of a mount. What is mounted
// there, by a bind mount of the same file system too, is no part of the tree
// it stands in.
bool IsMountRoot(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // Before Linux 5.8 only a mount of another file system shows, by its device.
  struct stat self {
  }, parent{};
  return ::fstat(fd, &self) == 0 && ::fstatat(fd, "..", &parent, 0) == 0 &&
         self.st_dev != parent.st_dev;
}

// Empties what it can of the open directory `dirFd`: files, links and empty
// directories go. Sets `entered` to an opened sub-directory that is not
// empty, leaving the rest of this level for later; returns when a pass finds
// the level empty, or the errno of a removal that failed.
int EmptyOneLevel(int dirFd, UniqueFd* entered) {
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
        UniqueFd sub(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub && errno == ENOENT) continue;  // removed meanwhile by another remover
        if (!sub) return errno;
        if (IsMountRoot(sub.get())) return EBUSY;  // should its rmdir not have refused already
        *entered = std::move(sub);
        return 0;
      }
    }
    if (!sawEntry) return 0;
  }
}

// Empties the directory open at `fd` to any depth. It walks down one
// directory at a time and back up through "..": each level is emptied of
// files and empty directories; the first directory that is not empty is
// entered, and a level found empty is left for its parent, whose next pass
// removes it. Nothing but the depth is kept, so no depth is too deep, and at
// most two descriptors are open at a time.
//
// It never crosses into another mount: it does not start in the root of one,
// and a directory on which something is mounted refuses its removal (EBUSY)
// before the walk would enter it, which ends the walk with that error.
int EmptyTree(UniqueFd fd) {
  if (IsMountRoot(fd.get())) return EBUSY;
  long depth = 0;
  while (true) {
    UniqueFd entered;
    if (int err = EmptyOneLevel(fd.get(), &entered)) return err;
    if (entered) {
      fd = std::move(entered);
      ++depth;
      continue;
    }
    if (depth == 0) return 0;
    UniqueFd parent(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return errno;
    fd = std::move(parent);
    --depth;
  }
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

ListDirHookGuard SetListDirHookForTesting(ListDirHook hook) {
  return {&ExchangeListDirHook, ExchangeListDirHook(std::move(hook))};
}

base::Expected<std::vector<DirEntry>> ListDir(const std::string& path) {
  fsinternal::DirStream dir = fsinternal::OpenDirStream(path);
  if (!dir) return SysError("open", path, errno);
  ListDirHook hook;
  {
    std::lock_guard lock(listHookMu);
    hook = listHook;
  }
  std::vector<DirEntry> entries;
  while (true) {
    // readdir tells its end from its failure only through errno, which
    // anything called in the loop may have set.
    errno = 0;
    struct dirent* de = ::readdir(dir.get());
    if (!de) {
      if (errno != 0) return SysError("readdir", path, errno);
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
        if (::fstatat(::dirfd(dir.get()), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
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
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

base::Error RemoveTree(const std::string& path) {
  if (int err = RemoveTreeSignalSafe(path.c_str())) return SysError("remove", path, err);
  return base::Error::Success();
}

int RemoveTreeSignalSafe(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    int err = errno;
    if (err == ENOENT) return 0;
    if (err == ENOTDIR || err == ELOOP) {  // a file or a link: itself only
      return ::unlink(path) == 0 || errno == ENOENT ? 0 : errno;
    }
    return ::rmdir(path) == 0 || errno == ENOENT ? 0 : err;  // an unreadable but empty one
  }
  if (int err = EmptyTree(std::move(fd))) return err;
  return ::rmdir(path) == 0 || errno == ENOENT ? 0 : errno;
}

int RemoveTreeBelowSignalSafe(int dirFd) {
  // A descriptor of its own, so that the walk moves no offset of the caller's.
  UniqueFd fd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  return EmptyTree(std::move(fd));
}

std::string TempRoot(std::string_view tmpdir) {
  return tmpdir.empty() ? "/tmp" : std::string(tmpdir);
}

namespace {
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
}  // namespace

bool IsRandomNameChar(char c) {
  return c != '\0' && std::string_view(kAlphabet).find(c) != std::string_view::npos;
}

std::string RandomName(std::size_t n) {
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

base::Expected<std::string> MakeTempDir(std::string_view base, std::string_view prefix) {
  std::string tmpl = base::JoinPath({std::string(base), std::string(prefix) + "XXXXXX"});
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return SysError("mkdtemp", tmpl, errno);  // 0700
  return std::string(buf.data());
}

}  // namespace sys
