// The spawning side of a guarded spawn, in our process; the guard's own
// process body is in guard_process.cpp.
#include "sys/guarded_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "sys/abandoned_dirs.h"
#include "sys/fd_io.h"
#include "sys/fs.h"
#include "sys/guard_process.h"
#include "sys/os_error.h"

namespace sys {
namespace {

using guard::kDirFailedReport;
using guard::kExecFailedReport;
using guard::kExitReport;
using guard::kForkFailedReport;
using guard::kLockFailedReport;
using guard::kPidReport;
using guard::Report;

// How long StopGuard keeps trying to remove the directory a killed guard
// left, while the processes of the child's group it has just killed finish
// their last writes into it. Only a directory that cannot be removed at all
// (a mount in it, say) waits it out.
constexpr int kLeftDirTries = 50;
constexpr std::chrono::milliseconds kLeftDirPause{20};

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

// Takes one report into `child`; false at the end of the reports or on a
// failed read.
bool ReadReport(GuardedChild& child, Report& r) {
  char* at = reinterpret_cast<char*>(&r);
  std::size_t have = 0;
  while (have < sizeof r) {
    ssize_t got = ::read(child.reports.get(), at + have, sizeof r - have);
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

// The process group and command line of `pid` from /proc; false when it is
// gone or unreadable.
bool GroupAndCommandLine(pid_t pid, pid_t& group, std::string& cmdline) {
  std::string dir = fmt::format("/proc/{}/", pid);
  auto stat = ReadFile(dir + "stat");
  auto args = ReadFile(dir + "cmdline");
  if (!stat || !args) return false;
  // After the name's closing parenthesis: state, parent, group.
  std::size_t at = stat->rfind(')');
  if (at == std::string::npos) return false;
  unsigned long parent = 0;
  long pgrp = 0;
  char state = 0;
  if (std::sscanf(stat->c_str() + at + 1, " %c %lu %ld", &state, &parent, &pgrp) != 3) {
    return false;
  }
  group = static_cast<pid_t>(pgrp);
  cmdline = std::move(*args);
  return true;
}

bool NamesDir(const std::string& cmdline, const std::string& dir) {
  return cmdline.find(dir + "/") != std::string::npos ||
         cmdline.find(dir + '\0') != std::string::npos;
}

// What is left of the group of a child whose guard was killed first.
void EndLeftGroup(GuardedChild& child) {
  if (child.leader && ::syscall(SYS_pidfd_send_signal, child.leader.get(), 0, nullptr, 0) == 0) {
    // Unreaped, so the group's number is still the child's (it could pass
    // on only if the child were reaped and all its group ended in the
    // moment between these two calls).
    ::kill(-child.child, SIGKILL);
    return;
  }
  if (child.ownDir.empty()) return;
  auto entries = ListDir("/proc");
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    if (e.name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::strtol(e.name.c_str(), nullptr, 10));
    pid_t group = 0;
    std::string cmdline;
    if (!GroupAndCommandLine(pid, group, cmdline) || group != child.child ||
        !NamesDir(cmdline, child.ownDir)) {
      continue;
    }
    // Looked at again once the pidfd holds the process, so that what is
    // signalled is what was looked at.
    UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!fd || !GroupAndCommandLine(pid, group, cmdline) || group != child.child ||
        !NamesDir(cmdline, child.ownDir)) {
      continue;
    }
    ::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0);
  }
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
  guard::Prepared p{spec.program.c_str(),
                    argv.data(),
                    envp.data(),
                    spec.ownDir.empty() ? nullptr : spec.ownDir.c_str(),
                    subdirs.data(),
                    spec.ownDir.empty() || spec.bornAs.empty() ? nullptr : spec.bornAs.c_str(),
                    kGuardName,
                    argArea,
                    argAreaSize};

  UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNull) return SysError("open /dev/null", errno);
  PipeEnds lifeline, reports, childErr;
  for (PipeEnds* pipe : {&lifeline, &reports, &childErr}) {
    auto made = MakePipe();
    if (!made) return made.error();
    *pipe = std::move(*made);
  }

  // The guard is started through a middle process that exits at once, so it
  // is not our child: we never reap it (nor, through it, the browser, whose
  // resource use would otherwise be charged to us), and a handler of our
  // process that reaps children cannot interfere.
  pid_t middle = ::fork();
  if (middle == 0) {
    guard::RunMiddle(p, lifeline.read.get(), reports.write.get(), childErr.write.get(),
                     devNull.get());
  }
  int forkErr = errno;
  // The guard's ends are the guard's alone: with ours closed, the reports
  // end when the guard exits, and the lifeline's only write end is ours.
  devNull.reset();
  lifeline.read.reset();
  reports.write.reset();
  childErr.write.reset();
  GuardedChild child;
  child.lifeline = std::move(lifeline.write);
  child.reports = std::move(reports.read);
  child.output = std::move(childErr.read);
  if (middle < 0) return SysError("fork", forkErr);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }

  // The child's failed exec may be reported before its pid.
  Report r{};
  while (ReadReport(child, r)) {
    if (r.tag == kPidReport) {
      child.child = r.value;
      child.ownDir = spec.ownDir;
      child.leader = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, child.child, 0)));
      // The guard reaps the child only just before it reports the end: with
      // that report already here, the pid may have passed on before the
      // pidfd was taken.
      pollfd more{child.reports.get(), POLLIN, 0};
      while (!child.exited && ::poll(&more, 1, 0) == 1 && (more.revents & POLLIN) &&
             ReadReport(child, r)) {
      }
      if (child.exited) child.leader.reset();
      return child;
    }
    if (r.tag == kForkFailedReport || r.tag == kDirFailedReport || r.tag == kLockFailedReport) {
      StopGuard(child);
      if (r.tag == kForkFailedReport) return SysError("fork", r.value);
      if (r.tag == kLockFailedReport) {
        return SysError("lock", p.bornAs ? std::string(p.bornAs) : spec.ownDir, r.value);
      }
      return SysError("mkdir", spec.ownDir, r.value);
    }
  }
  StopGuard(child);
  return base::Error::New("the guard process ended before it started the program");
}

std::string ChildEndText(GuardedChild& child, std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  while (!child.exited && child.reports) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() < 0) break;
    pollfd p{child.reports.get(), POLLIN, 0};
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
  child.lifeline.reset();
  // Once the child has executed, the guard holds the only write end of the
  // reports: their end is the guard's exit.
  Report r{};
  while (child.reports && ReadReport(child, r)) {
  }
  // The guard is gone. Without its word on the child's end it was killed
  // first: the child is dying of its parent-death signal, but what it started
  // in its group would live on.
  if (!child.exited && child.child > 0) EndLeftGroup(child);
  if (child.ownDir.empty()) return;
  for (int i = 0; !RemoveAbandonedDir(child.ownDir) && i < kLeftDirTries; ++i) {
    std::this_thread::sleep_for(kLeftDirPause);
  }
}

}  // namespace sys