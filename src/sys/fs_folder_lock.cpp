// The last step of every save, the rename or the in-place write, and the
// exclusive lock on the file's folder that it is made under; and the
// conditional save, which checks the file under that lock right before it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "sys/fs.h"
#include "sys/fs_internal.h"
#include "sys/fs_save_internal.h"
#include "sys/unique_fd.h"

namespace sys {
namespace {

using fsinternal::InjectedFault;
using fsinternal::PlanSave;
using fsinternal::ResolveLinks;
using fsinternal::SavePlan;
using fsinternal::WriteAll;
using fsinternal::WriteInPlace;

// How long a save waits for another one's lock on the folder. A save holds
// it for the moment of its rename, or of an in-place write; one held far longer belongs to
// something stuck, and waiting on it for ever would hang the caller.
constexpr std::chrono::seconds kFolderLockWait{10};

// The exclusive flock on `dir` that every save into it holds for its last
// step: the rename, or the in-place write; none when the folder cannot be
// opened for reading (the header says why that is no failure).
base::Error LockFolder(const std::string& dir, const std::string& shown, UniqueFd* out) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return base::Error::Success();
  const auto until = std::chrono::steady_clock::now() + kFolderLockWait;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
      return SysError("lock the folder of", shown, err);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  *out = std::move(fd);
  return base::Error::Success();
}

// Whether `target` is still a regular file holding exactly `expected`. Only
// as many bytes are read as `expected` has, so whatever took its place
// cannot make this read long; a missing file, a link or another kind of
// file in its place holds nothing.
base::Expected<bool> StillHolds(const std::string& target, const std::string& shown,
                                std::string_view expected) {
  UniqueFd fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ELOOP) return false;
    return SysError("open", shown, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return SysError("stat", shown, errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != expected.size()) {
    return false;
  }
  std::string now(expected.size() + 1, '\0');  // one more, to see a file that grew meanwhile
  std::size_t have = 0;
  while (have < now.size()) {
    ssize_t n = ::read(fd.get(), now.data() + have, now.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", shown, errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  return have == expected.size() && std::string_view(now).substr(0, have) == expected;
}

// The save of ReplaceFile; with `expected`, made only while the file still
// holds that text. Its last step (the rename, or the in-place write) is made
// under the folder's lock, and so is the check, right before it: what the
// check saw is what that step replaces, whatever other saves of ours do.
base::Expected<SaveOutcome> Save(const std::string& path, std::string_view data, mode_t newMode,
                                 const std::string_view* expected) {
  SavePlan plan;
  auto changed = [&]() -> base::Expected<bool> {
    if (!expected) return false;
    auto holds = StillHolds(plan.target, path, *expected);
    if (!holds) return holds.error();
    return !*holds;
  };
  if (expected) {
    // Checked once before the plan too, so that a file gone or replaced
    // meanwhile costs no temporary file, and a folder gone is no error.
    auto target = ResolveLinks(path);
    if (!target) return target.error();
    auto holds = StillHolds(*target, path, *expected);
    if (!holds) return holds.error();
    if (!*holds) return SaveOutcome::ChangedMeanwhile;
  }
  if (base::Error err = PlanSave(path, newMode, /*nameless=*/false, &plan)) return err;
  UniqueFd folder;
  if (plan.inPlace) {
    if (base::Error err = LockFolder(plan.dir, path, &folder)) return err;
    auto c = changed();
    if (!c) return c.error();
    if (*c) return SaveOutcome::ChangedMeanwhile;
    if (base::Error err = WriteInPlace(plan.target, path, data)) return err;
    return SaveOutcome::Saved;
  }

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
  UniqueFd lock(::fcntl(plan.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!lock) return fail(SysError("dup", path, errno));
  if (int err = plan.fd.close()) {
    ::unlink(plan.tmp.c_str());
    return SysError("close", path, err);
  }
  auto dropTemp = [&](base::Error err) {
    ::unlink(plan.tmp.c_str());
    return err;
  };
  if (base::Error err = LockFolder(plan.dir, path, &folder)) return dropTemp(err);
  // Saves of ours are held off by the folder's lock; a writer that takes no
  // lock of ours (the relay) can only be seen here, as close to the rename
  // as it gets.
  auto c = changed();
  if (!c) return dropTemp(c.error());
  if (*c) {
    ::unlink(plan.tmp.c_str());
    return SaveOutcome::ChangedMeanwhile;
  }
  if (::rename(plan.tmp.c_str(), plan.target.c_str()) != 0) {
    return dropTemp(SysError("rename", path, errno));
  }
  folder.reset();
  lock.reset();
  // Make the rename itself durable; a failure here loses nothing already there.
  UniqueFd dfd(::open(plan.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
  return SaveOutcome::Saved;
}

}  // namespace

base::Error ReplaceFile(const std::string& path, std::string_view data, mode_t newMode) {
  auto saved = Save(path, data, newMode, nullptr);
  return saved ? base::Error::Success() : saved.error();
}

base::Expected<SaveOutcome> ReplaceFileIfUnchanged(const std::string& path, std::string_view data,
                                                   std::string_view expected, mode_t newMode) {
  return Save(path, data, newMode, &expected);
}

}  // namespace sys
