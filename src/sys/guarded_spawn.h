// Starting a child program under a guard process that outlives us just long
// enough to clean up after it.
//
//   our process ─fork─> middle ─fork─> guard ─fork─> child (exec'd program)
//        │                 (exits)     (own group)     (own process group)
//        │        lifeline pipe           ↑
//        └────────────────────────────────┘
//
// The guard is no child of ours (the middle process exits at once), so our
// process never reaps it or, through it, the child. It holds the read end of
// a "lifeline" pipe whose only write end is ours. When that end closes, because we closed it or
// because our process ended in any way (SIGKILL included), the guard kills the child's whole
// process group. It does the same when the child exits on its own, so nothing
// the child started lingers. Then it removes the directory it made for the
// child and exits.
//
// Should the guard be killed on its own while we live, the child goes with it
// (its parent-death signal), and the rest falls to us: StopGuard ends what is
// left of the child's group and removes the directory, as a sweep would
// (abandoned_dirs.h), now that its lock is free.
//
// The guard and the middle process go by a name of their own (kGuardName, in
// /proc/PID/comm and as their whole command line), so that `pkill our-tool`
// or `pkill -f our-tool` ends our process but not the guard that cleans up
// after it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "sys/unique_fd.h"

namespace sys {

struct GuardedSpawn {
  std::string program;            // a path; not searched on PATH
  std::vector<std::string> args;  // without the program itself
  std::vector<std::string> env;   // "name=value" entries, the child's whole environment
  // A directory that belongs to the guard from its birth: the guard creates
  // it (mode 0700) before it starts the program and removes it, with
  // everything in it, once the child is gone. So no moment exists in which
  // it is ours alone and our death would leave it behind. "" for none. It
  // must not exist yet: an existing one is someone else's, and the spawn
  // fails without touching it.
  std::string ownDir;
  std::vector<std::string> ownSubdirs;  // made in it, in order, also 0700; full paths
  // The guard holds an exclusive flock on `ownDir` itself for its whole life
  // (abandoned_dirs.h). With a name here, another one in the same folder, it
  // makes the directory under this name, locks it, and then renames it to
  // `ownDir`, so that nothing ever finds `ownDir` unlocked while its guard
  // lives. "" makes it as `ownDir` at once.
  std::string bornAs;
};

// The process name of the guard and the middle process.
inline constexpr char kGuardName[] = "cdp-guard";

// A running guarded child. The descriptors are close-on-exec and close when
// it goes, which ends the child's process group too (without waiting for
// that, as StopGuard does).
struct GuardedChild {
  pid_t child = -1;  // also the id of its process group
  // A pidfd of the child, taken while the guard kept it unreaped: it never
  // names another process, and while it shows the child unreaped, the
  // group's number is still the child's. None on kernels without pidfds.
  UniqueFd leader;
  UniqueFd lifeline;  // closing it ends the child's process group
  UniqueFd output;    // read end of the child's standard error
  UniqueFd reports;   // the guard's reports on the child's end
  // What the guard has reported of the child's end so far.
  int execError = 0;  // errno of a failed exec
  bool exited = false;
  int waitStatus = 0;  // as waitpid gives it, once exited
  // The guard's directory, once the guard has made it (and only then: one
  // that was there before is someone else's); StopGuard removes it should
  // the guard have left it.
  std::string ownDir;
};

// Starts `spec.program` with standard input and output on /dev/null and
// standard error on a pipe (GuardedChild::output). Returns once the guard has
// reported the child's pid; a program that cannot be executed shows up later,
// as an end of the child (ChildEndText).
base::Expected<GuardedChild> SpawnGuarded(const GuardedSpawn& spec);

// How the child ended, in words ("exited with status 1", "was killed by
// signal 9", "could not be executed: Permission denied"), waiting at most
// `wait` for the guard to report it. Empty when no report came in time.
std::string ChildEndText(GuardedChild& child, std::chrono::milliseconds wait);

// Closes the lifeline and waits until the guard has ended the child's group,
// removed the directory and exited (its reports end). A guard that was killed
// before it saw the child end leaves that to us: what is left of the child's
// group is SIGKILLed and the directory removed, unless its lock is held or it
// is not ours. The group is signalled by its number only while the child is
// unreaped, which keeps the number ours; once the child is gone the number
// may be another group's, and only the processes that are in the group and
// name the guard's directory in their command line (as the browser's all
// do) are ended, each through a pidfd. The other descriptors stay open.
void StopGuard(GuardedChild& child);

}  // namespace sys
