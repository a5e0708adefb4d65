// Plain descriptor I/O for pipes between our threads and child processes.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"
#include "sys/unique_fd.h"

namespace sys {

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

// A new pipe, both ends close-on-exec.
base::Expected<PipeEnds> MakePipe();

// Waits until `fd` has data, is at its end, or `stopFd` becomes readable (for
// example because its pipe's write end was closed). Returns up to `max` bytes
// read from `fd`, or an empty string at end of file or on a stop.
base::Expected<std::string> ReadOrStop(int fd, int stopFd, std::size_t max = 4096);

}  // namespace sys
