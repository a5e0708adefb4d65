#include "sys/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/paths.h"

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

}  // namespace

base::Expected<FileKind> LinkKind(const std::string& path) {
  return StatKind(path, false);
}
base::Expected<FileKind> Kind(const std::string& path) {
  return StatKind(path, true);
}

base::Error MakeDirs(const std::string& path, mode_t mode) {
  std::string clean = base::CleanPath(path);
  // Walk down from the top, creating each missing element in turn.
  size_t pos = base::IsAbsPath(clean) ? 1 : 0;
  while (true) {
    size_t slash = clean.find('/', pos);
    std::string prefix = clean.substr(0, slash);
    if (::mkdir(prefix.c_str(), mode) != 0) {
      int err = errno;
      struct stat st {};
      if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return SysError("mkdir", prefix, err == EEXIST ? ENOTDIR : err);
      }
    }
    if (slash == std::string::npos) break;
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

void SetWriteFaultForTesting(WriteFault fault) {
  std::lock_guard lock(faultMu);
  writeFault = std::move(fault);
}

base::Error ReplaceFile(const std::string& path, std::string_view data, mode_t newMode) {
  // The leading dot keeps the file out of casual listings while it exists.
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string tmpl = base::JoinPath({base::DirPath(path), "." + name + ".tmp-XXXXXX"});
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return SysError("create", tmpl, errno);
  std::string tmp(buf.data());
  auto fail = [&](base::Error err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  };

  struct stat old {};
  mode_t mode;
  if (::stat(path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = newMode & ~mask;
  }
  if (::fchmod(fd, mode) != 0) return fail(SysError("chmod", tmp, errno));

  {
    std::lock_guard lock(faultMu);
    if (writeFault) {
      if (base::Error err = writeFault(fd)) return fail(err);
    }
  }
  if (base::Error err = WriteAll(fd, data, tmp)) return fail(err);
  if (::fsync(fd) != 0) return fail(SysError("fsync", tmp, errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return SysError("close", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return SysError("rename", path, err);
  }
  // Make the rename itself durable; a failure here loses nothing already there.
  int dfd = ::open(base::DirPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return base::Error::Success();
}

base::Expected<std::vector<DirEntry>> ListDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return SysError("open", path, errno);
  std::vector<DirEntry> entries;
  errno = 0;
  while (struct dirent* de = ::readdir(dir)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    FileKind kind = FileKind::Other;
    switch (de->d_type) {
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
        struct stat st {};
        if (::fstatat(::dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          kind = KindOf(st.st_mode);
        }
        break;
      }
      default:
        break;
    }
    entries.push_back({std::move(name), kind});
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return SysError("readdir", path, err);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

base::Error RemoveTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? base::Error::Success() : SysError("lstat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    auto entries = ListDir(path);
    if (!entries) return entries.error();
    for (const DirEntry& e : *entries) {
      if (base::Error err = RemoveTree(path + "/" + e.name)) return err;
    }
    if (::rmdir(path.c_str()) != 0) return SysError("rmdir", path, errno);
    return base::Error::Success();
  }
  if (::unlink(path.c_str()) != 0) return SysError("unlink", path, errno);
  return base::Error::Success();
}

base::Expected<std::string> MakeTempDir(std::string_view prefix) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string root = (tmpdir && *tmpdir) ? tmpdir : "/tmp";
  std::string tmpl = base::JoinPath({root, std::string(prefix) + "XXXXXX"});
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return SysError("mkdtemp", tmpl, errno);  // 0700
  return std::string(buf.data());
}

}  // namespace sys
