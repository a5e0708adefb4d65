#include "sys/guarded_spawn.h"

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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "sys/fd_io.h"
#include "sys/fs.h"

// Between fork and exec (or _exit) our process may have other threads that
// held locks at the moment of the fork, so the guard and the child use only
// async-signal-safe calls there: no allocation, no stdio, no C++ library.
// Everything they need (argument arrays, the directory's path, descriptors)
// is prepared before the fork.

namespace sys {
namespace {

// Descriptor numbers inside the guard; everything above is closed.
constexpr int kLifelineFd = 3;
constexpr int kReportsFd = 4;
constexpr int kChildErrFd = 5;
constexpr int kFirstUnusedFd = 6;

// Reports from the guard (and from the child, when its exec fails). Each is
// written in one write of fewer than PIPE_BUF bytes, so none tears.
struct Report {
  std::int32_t tag;
  std::int32_t value;
};
constexpr std::int32_t kPidReport = 'P';         // value: the child's pid
constexpr std::int32_t kForkFailedReport = 'F';  // value: errno
constexpr std::int32_t kExecFailedReport = 'E';  // value: errno
constexpr std::int32_t kExitReport = 'X';        // value: the wait status
constexpr std::int32_t kDirFailedReport = 'D';   // value: errno of the mkdir or rename
constexpr std::int32_t kLockFailedReport = 'L';  // value: errno of the directory's lock

// How long the guard keeps killing and reaping until the child's tree is
// gone. SIGKILL takes effect within milliseconds; the bound only keeps a
// process stuck in the kernel from holding the guard forever.
constexpr int kDrainRounds = 5000;
constexpr long kDrainPauseNs = 2'000'000;

struct Prepared {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* ownDir;       // null for none
  char* const* ownSubdirs;  // null-terminated
  const char* bornAs;       // null for none
  char* argArea;            // our command line's bytes in memory; null if unknown
  std::size_t argAreaSize;
};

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
  int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[512];
  long pid = 0;  // digits may run across reads
  while (true) {
    ssize_t got = ::read(fd, buf, sizeof buf);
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
  ::close(fd);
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
  int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  while (!ChildEnded(child)) {
    // Without pidfds (kernels before 5.3) the child is checked on a short tick.
    pollfd p[2] = {{kLifelineFd, POLLIN, 0}, {pidFd, POLLIN, 0}};
    int n = ::poll(p, pidFd >= 0 ? 2 : 1, pidFd >= 0 ? -1 : 50);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && p[0].revents != 0) {
      char sink[64];
      ssize_t got = ::read(kLifelineFd, sink, sizeof sink);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }
  if (pidFd >= 0) ::close(pidFd);
}

// Gives the calling process the guard's name, in its command line too: the
// middle process calls it, and the guard it forks inherits both. The command
// line is the memory of our own arguments (the fork's copy of it), cleared
// and overwritten; its last byte stays 0, so the kernel shows just that.
void TakeGuardName(const Prepared& p) {
  ::prctl(PR_SET_NAME, kGuardName);
  if (!p.argArea) return;
  for (std::size_t i = 0; i < p.argAreaSize; ++i) {
    p.argArea[i] = i + 1 < sizeof kGuardName && i + 1 < p.argAreaSize ? kGuardName[i] : '\0';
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
// after reporting why not. The lock's descriptor stays open until the guard
// exits and closes with the exec in the child.
bool MakeOwnDir(const Prepared& p) {
  const char* born = p.bornAs ? p.bornAs : p.ownDir;
  if (::mkdir(born, 0700) != 0) {
    WriteReport(kReportsFd, kDirFailedReport, errno);  // not ours: left alone
    return false;
  }
  int lock = ::open(born, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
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

std::vector<char*> CStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Where the bytes of our command line lie: /proc/self/stat's arg_start and
// arg_end, its fields 48 and 49. The fields are counted from the closing
// parenthesis of field 2, the name, which may hold spaces. {null, 0} when
// unknown.
std::pair<char*, std::size_t> OurArgArea() {
  auto stat = ReadFile("/proc/self/stat");
  if (!stat) return {nullptr, 0};
  std::size_t at = stat->rfind(')');
  if (at == std::string::npos) return {nullptr, 0};
  std::string_view rest = std::string_view(*stat).substr(at + 1);
  unsigned long long bounds[2] = {0, 0};
  for (int field = 3; field <= 49; ++field) {
    std::size_t begin = rest.find_first_not_of(" \n");
    if (begin == std::string_view::npos) return {nullptr, 0};
    rest.remove_prefix(begin);
    std::string_view word = rest.substr(0, rest.find_first_of(" \n"));
    rest.remove_prefix(word.size());
    if (field >= 48) bounds[field - 48] = std::strtoull(std::string(word).c_str(), nullptr, 10);
  }
  auto [start, end] = bounds;
  if (start == 0 || end <= start || end - start > (std::size_t{1} << 20)) return {nullptr, 0};
  return {reinterpret_cast<char*>(static_cast<std::uintptr_t>(start)),
          static_cast<std::size_t>(end - start)};
}

base::Error SpawnError(const char* what, int err) {
  return base::Error::New(fmt::format("{}: {}", what, std::strerror(err)));
}

// Takes one report into `child`; false at the end of the reports or on a
// failed read.
bool ReadReport(GuardedChild& child, Report& r) {
  char* at = reinterpret_cast<char*>(&r);
  std::size_t have = 0;
  while (have < sizeof r) {
    ssize_t got = ::read(child.reports, at + have, sizeof r - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  if (r.tag == kExecFailedReport) child.execError = r.value;
  if (r.tag == kExitReport) {
    child.exited = true;
    child.waitStatus = r.value;
  }
  return true;
}

void CloseAll(std::initializer_list<int*> fds) {
  for (int* fd : fds) CloseFd(*fd);
}

}  // namespace

base::Expected<GuardedChild> SpawnGuarded(const GuardedSpawn& spec) {
  std::vector<std::string> argvStore;
  argvStore.reserve(spec.args.size() + 1);
  argvStore.push_back(spec.program);
  argvStore.insert(argvStore.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv = CStrings(argvStore);
  std::vector<char*> envp = CStrings(spec.env);
  std::vector<char*> subdirs = CStrings(spec.ownSubdirs);
  auto [argArea, argAreaSize] = OurArgArea();
  Prepared p{spec.program.c_str(),
             argv.data(),
             envp.data(),
             spec.ownDir.empty() ? nullptr : spec.ownDir.c_str(),
             subdirs.data(),
             spec.ownDir.empty() || spec.bornAs.empty() ? nullptr : spec.bornAs.c_str(),
             argArea,
             argAreaSize};

  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return SpawnError("open /dev/null", errno);
  PipeEnds lifeline, reports, childErr;
  for (PipeEnds* pipe : {&lifeline, &reports, &childErr}) {
    auto made = MakePipe();
    if (!made) {
      CloseAll({&devNull, &lifeline.read, &lifeline.write, &reports.read, &reports.write,
                &childErr.read, &childErr.write});
      return made.error();
    }
    *pipe = *made;
  }

  // The guard is started through a middle process that exits at once, so it
  // is not our child: we never reap it (nor, through it, the browser, whose
  // resource use would otherwise be charged to us), and a handler of our
  // process that reaps children cannot interfere.
  pid_t middle = ::fork();
  if (middle == 0) {
    TakeGuardName(p);
    pid_t guard = ::fork();
    if (guard == 0) RunGuard(p, lifeline.read, reports.write, childErr.write, devNull);
    if (guard < 0) WriteReport(reports.write, kForkFailedReport, errno);
    ::_exit(0);
  }
  int forkErr = errno;
  CloseAll({&devNull, &lifeline.read, &reports.write, &childErr.write});
  GuardedChild child;
  child.lifeline = lifeline.write;
  child.reports = reports.read;
  child.output = childErr.read;
  if (middle < 0) {
    CloseAll({&child.lifeline, &child.reports, &child.output});
    return SpawnError("fork", forkErr);
  }
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }

  // The child's failed exec may be reported before its pid.
  Report r{};
  while (ReadReport(child, r)) {
    if (r.tag == kPidReport) {
      child.child = r.value;
      return child;
    }
    if (r.tag == kForkFailedReport || r.tag == kDirFailedReport || r.tag == kLockFailedReport) {
      StopGuard(child);
      CloseAll({&child.reports, &child.output});
      if (r.tag == kForkFailedReport) return SpawnError("fork", r.value);
      if (r.tag == kLockFailedReport) {
        return SpawnError(fmt::format("lock {}", p.bornAs ? p.bornAs : spec.ownDir).c_str(),
                          r.value);
      }
      return SpawnError(fmt::format("mkdir {}", spec.ownDir).c_str(), r.value);
    }
  }
  StopGuard(child);
  CloseAll({&child.reports, &child.output});
  return base::Error::New("the guard process ended before it started the program");
}

std::string ChildEndText(GuardedChild& child, std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  while (!child.exited && child.reports >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() < 0) break;
    pollfd p{child.reports, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Report r{};
    if (!ReadReport(child, r)) break;
  }
  if (child.execError != 0) {
    return fmt::format("could not be executed: {}", std::strerror(child.execError));
  }
  if (!child.exited) return "";
  int st = child.waitStatus;
  if (WIFEXITED(st)) return fmt::format("exited with status {}", WEXITSTATUS(st));
  if (WIFSIGNALED(st)) return fmt::format("was killed by signal {}", WTERMSIG(st));
  return "ended";
}

void StopGuard(GuardedChild& child) {
  CloseFd(child.lifeline);
  // Once the child has executed, the guard holds the only write end of the
  // reports: their end is the guard's exit.
  Report r{};
  while (child.reports >= 0 && ReadReport(child, r)) {
  }
}

}  // namespace sys
