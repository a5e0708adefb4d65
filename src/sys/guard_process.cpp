// The guard's own process body; guarded_spawn.cpp is the spawning side.
#include "sys/guard_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "sys/fs.h"
#include "sys/unique_fd.h"

// Between fork and exec (or _exit) our process may have other threads that
// held locks at the moment of the fork, so the guard and the child use only
// async-signal-safe calls there: no allocation, no stdio, no C++ library.
// Everything they need (argument arrays, the directory's path, descriptors)
// is prepared before the fork. A UniqueFd's close is one such call, and it
// is the only destructor that runs here; every path ends in _exit, so none of
// the objects of our process that the fork copied is ever destroyed.

namespace sys::guard {
namespace {

// Descriptor numbers inside the guard; everything above is closed.
constexpr int kLifelineFd = 3;
constexpr int kReportsFd = 4;
constexpr int kChildErrFd = 5;
constexpr int kFirstUnusedFd = 6;

// How long the guard keeps killing and reaping until the child's tree is
// gone. SIGKILL takes effect within milliseconds; the bound only keeps a
// process stuck in the kernel from holding the guard forever.
constexpr int kDrainRounds = 5000;
constexpr long kDrainPauseNs = 2'000'000;

void WriteReport(int fd, std::int32_t tag, std::int32_t value) {
  Report r{tag, value};
  while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
  }
}

// Every signal back to its default action, or ignored when it is in
// `ignored`, and none blocked, so nothing of our process's handlers runs in
// the guard or the child.
void ResetSignals(const int* ignored, int ignoredCount) {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction act {};
    act.sa_handler = SIG_DFL;
    for (int i = 0; i < ignoredCount; ++i) {
      if (ignored[i] == sig) act.sa_handler = SIG_IGN;
    }
    ::sigaction(sig, &act, nullptr);  // fails harmlessly for the C library's own
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void CloseFrom(int first) {
  if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
  rlimit lim{};
  rlim_t top = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < top) top = lim.rlim_cur;
  for (int fd = first; fd < static_cast<int>(top); ++fd) ::close(fd);
}

// SIGKILLs every child of the guard. As the subreaper of the child's tree it
// inherits every orphan of that tree, among them processes that left the
// child's group: Chromium starts its crash handler in a session of its own.
void KillChildren() {
  UniqueFd fd(::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC));
  if (!fd) return;
  char buf[512];
  long pid = 0;  // digits may run across reads
  while (true) {
    ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        pid = pid * 10 + (buf[i] - '0');
      } else {
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
        pid = 0;
      }
    }
  }
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// Kills the group `pgid` and the guard's other children until none is left,
// reaping them all.
void EndTree(pid_t pgid) {
  for (int round = 0; round < kDrainRounds; ++round) {
    ::kill(-pgid, SIGKILL);
    KillChildren();
    pid_t reaped;
    while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    bool noChildren = reaped < 0 && errno == ECHILD;
    if (noChildren && ::kill(-pgid, 0) != 0 && errno == ESRCH) return;
    timespec pause{0, kDrainPauseNs};
    ::nanosleep(&pause, nullptr);
  }
}

// True once `child` has ended; it stays unreaped, so its pid, which is also
// its group's id, cannot be taken by another process meanwhile.
bool ChildEnded(pid_t child) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid == child;
}

// Waits until our process closes the lifeline (or ends) or the child ends.
void WaitForEither(pid_t child) {
  UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  while (!ChildEnded(child)) {
    // Without pidfds (kernels before 5.3) the child is checked on a short tick.
    pollfd p[2] = {{kLifelineFd, POLLIN, 0}, {pidFd.get(), POLLIN, 0}};
    int n = ::poll(p, pidFd ? 2 : 1, pidFd ? -1 : 50);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && p[0].revents != 0) {
      char sink[64];
      ssize_t got = ::read(kLifelineFd, sink, sizeof sink);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }
}

// Gives the calling process the guard's name, in its command line too: the
// middle process calls it, and the guard it forks inherits both. The command
// line is the memory of our own arguments (the fork's copy of it), cleared
// and overwritten; its last byte stays 0, so the kernel shows just that.
void TakeGuardName(const Prepared& p) {
  ::prctl(PR_SET_NAME, p.name);
  if (!p.argArea) return;
  const char* name = p.name;
  for (std::size_t i = 0; i < p.argAreaSize; ++i) {
    bool inName = *name != '\0' && i + 1 < p.argAreaSize;
    p.argArea[i] = inName ? *name++ : '\0';
  }
}

// rename(2) that never replaces what is at `to`; 0 or errno. A file system
// that does not know RENAME_NOREPLACE gets a look first, which can lose only
// to a process that knows the random name.
int RenameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  struct stat st {};
  if (::lstat(to, &st) == 0) return EEXIST;
  return ::rename(from, to) == 0 ? 0 : errno;
}

// Makes the guard's directory, locked and with its subdirectories; false
// after reporting why not. The lock's descriptor is let go of, to stay open
// until the guard exits; it closes with the exec in the child.
bool MakeOwnDir(const Prepared& p) {
  const char* born = p.bornAs ? p.bornAs : p.ownDir;
  if (::mkdir(born, 0700) != 0) {
    WriteReport(kReportsFd, kDirFailedReport, errno);  // not ours: left alone
    return false;
  }
  UniqueFd lock(::open(born, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    RemoveTreeSignalSafe(born);
    WriteReport(kReportsFd, kLockFailedReport, err);
    return false;
  }
  if (p.bornAs) {
    if (int err = RenameNoReplace(born, p.ownDir)) {
      RemoveTreeSignalSafe(born);
      WriteReport(kReportsFd, kDirFailedReport, err);
      return false;
    }
  }
  for (char* const* sub = p.ownSubdirs; *sub; ++sub) {
    if (::mkdir(*sub, 0700) != 0) {
      int err = errno;
      RemoveTreeSignalSafe(p.ownDir);
      WriteReport(kReportsFd, kDirFailedReport, err);
      return false;
    }
  }
  (void)lock.release();
  return true;
}

[[noreturn]] void RunChild(const Prepared& p, pid_t guard) {
  ::setpgid(0, 0);
  // Should the guard itself be killed, the child goes with it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != guard) ::_exit(127);
  // An ignored signal stays ignored across exec, and the guard ignores the
  // terminal's signals and SIGPIPE (as our tools ignore SIGPIPE): the program
  // starts with every signal at its default and none blocked.
  ResetSignals(nullptr, 0);
  ::dup2(kChildErrFd, 2);
  ::close(kChildErrFd);
  ::close(kLifelineFd);
  ::fcntl(kReportsFd, F_SETFD, FD_CLOEXEC);  // closes by itself when the exec succeeds
  ::execve(p.program, p.argv, p.envp);
  WriteReport(kReportsFd, kExecFailedReport, errno);
  ::_exit(127);
}

[[noreturn]] void RunGuard(const Prepared& p, int lifeline, int reports, int childErr,
                           int devNull) {
  // The terminal's signals are for our process; the guard ends when it does.
  static constexpr int kIgnored[] = {SIGINT,  SIGQUIT, SIGHUP,  SIGTERM,
                                     SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};
  ResetSignals(kIgnored, sizeof kIgnored / sizeof kIgnored[0]);
  ::setpgid(0, 0);
  // Processes of the child's tree that lose their parent come to the guard,
  // which reaps them, instead of to init, which may not.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  // Move the descriptors we keep to fixed numbers and close every other one:
  // in a process that launches several children at once, the pipes of the
  // other launches must not stay open here.
  int l = ::fcntl(lifeline, F_DUPFD, 16);
  int r = ::fcntl(reports, F_DUPFD, 16);
  int e = ::fcntl(childErr, F_DUPFD, 16);
  int z = ::fcntl(devNull, F_DUPFD, 16);
  if (l < 0 || r < 0 || e < 0 || z < 0) ::_exit(1);
  ::dup2(z, 0);
  ::dup2(z, 1);
  ::dup2(z, 2);
  ::dup2(l, kLifelineFd);
  ::dup2(r, kReportsFd);
  ::dup2(e, kChildErrFd);
  CloseFrom(kFirstUnusedFd);

  // The directory is made here, not by our process, so that from its first
  // moment something outlives us to remove it.
  if (p.ownDir && !MakeOwnDir(p)) ::_exit(1);

  pid_t guard = ::getpid();
  pid_t child = ::fork();
  if (child == 0) RunChild(p, guard);
  ::close(kChildErrFd);
  if (child < 0) {
    WriteReport(kReportsFd, kForkFailedReport, errno);
    if (p.ownDir) RemoveTreeSignalSafe(p.ownDir);
    ::_exit(1);
  }
  ::setpgid(child, child);  // also from this side, so the group exists before any kill
  WriteReport(kReportsFd, kPidReport, child);

  WaitForEither(child);
  ::kill(-child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  WriteReport(kReportsFd, kExitReport, status);
  EndTree(child);
  if (p.ownDir) RemoveTreeSignalSafe(p.ownDir);
  ::_exit(0);
}

}  // namespace

void RunMiddle(const Prepared& p, int lifeline, int reports, int childErr, int devNull) {
  TakeGuardName(p);
  pid_t guard = ::fork();
  if (guard == 0) RunGuard(p, lifeline, reports, childErr, devNull);
  if (guard < 0) WriteReport(reports, kForkFailedReport, errno);
  ::_exit(0);
}

}  // namespace sys::guard
