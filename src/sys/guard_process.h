// The guard's own side of a guarded spawn (guarded_spawn.h): the middle
// process, the guard and the child, from our fork to their exec or _exit,
// and the reports the guard sends back to us. Only guarded_spawn.cpp
// includes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sys::guard {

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

// Everything the processes after the fork need, made before it: they may
// not allocate.
struct Prepared {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* ownDir;       // null for none
  char* const* ownSubdirs;  // null-terminated
  const char* bornAs;       // null for none
  const char* name;         // the guard's process name, shorter than 16 bytes
  char* argArea;            // our command line's bytes in memory; null if unknown
  std::size_t argAreaSize;
};

// The middle process's whole life, run in the child of our fork: it takes
// the guard's name, forks the guard and exits at once. The descriptors are
// those of our process, borrowed: the pipes' ends the guard keeps
// (`lifeline`'s read end, the write ends of `reports` and `childErr`) and
// /dev/null.
[[noreturn]] void RunMiddle(const Prepared& p, int lifeline, int reports, int childErr,
                            int devNull);

}  // namespace sys::guard
