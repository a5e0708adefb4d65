/*
 * Makes close-on-exec pipes and reads a descriptor in a wait that a second descriptor can end.
 */
#include "sys/fd_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "sys/os_error.h"

namespace sys {

base::Expected<PipeEnds> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return SysError("pipe", errno);
  return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

base::Expected<std::string> ReadOrStop(int fd, int stopFd, std::size_t max) {
  while (true) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    int n = ::poll(p, stopFd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("poll", errno);
    }
    // Tested before the data, so a stop wins even when bytes are waiting; they stay unread in
    // `fd`.
    if (stopFd >= 0 && p[1].revents != 0) return std::string();
    if (p[0].revents == 0) continue;
    std::string buf(max, '\0');
    // A hang-up without POLLIN gets here too; read then returns 0 and the result is empty.
    ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return SysError("read", errno);
    }
    buf.resize(static_cast<std::size_t>(got));
    return buf;
  }
}

}  // namespace sys
