// The bounded reads: whole files, and whole regular files of a bounded size
// that are never waited on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "sys/fs.h"
#include "sys/fs_internal.h"
#include "sys/unique_fd.h"

namespace sys {
namespace {

using fsinternal::NotRegular;

base::Error TooLarge(const std::string& path, std::size_t limit) {
  std::string size =
      limit % (1 << 20) == 0 ? fmt::format("{} MiB", limit >> 20) : fmt::format("{} bytes", limit);
  return base::Error::New(fmt::format("read {}: larger than {}", path, size));
}

// The shared body of the bounded reads: `rel` is opened relative to `dirFd`
// (AT_FDCWD for a plain path), and errors name `dirPath` + "/" + `rel`, put
// together only when something failed.
base::Expected<std::string> ReadRegularAt(int dirFd, const std::string& rel,
                                          const std::string* dirPath, std::size_t limit,
                                          struct stat* status = nullptr) {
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
  if (status) *status = st;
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

base::Expected<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return SysError("open", path, errno);
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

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

base::Expected<RegularFileText> ReadRegularFileWithStatusAt(const OpenedDir& dir,
                                                            const std::string& rel,
                                                            std::size_t limit) {
  struct stat st {};
  auto text = ReadRegularAt(dir.fd.get(), rel, &dir.path, limit, &st);
  if (!text) return text.error();
  int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return RegularFileText{std::move(*text), ms, static_cast<unsigned>(st.st_mode & 07777)};
}

}  // namespace sys
