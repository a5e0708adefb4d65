#include "sys/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "sys/os_error.h"

namespace sys {
namespace {

// 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

// A closed terminal is no reason to stop the program.
void WriteOut(std::string_view text) {
  (void)WriteAll(STDOUT_FILENO, text);
}
void WriteErr(std::string_view text) {
  (void)WriteAll(STDERR_FILENO, text);
}

base::Error WriteOutChecked(std::string_view text) {
  int err = WriteAll(STDOUT_FILENO, text);
  if (err == 0 || err == EPIPE) return base::Error::Success();
  return SysError("write to standard output", err);
}

bool StdoutIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

void IgnoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);  // cannot fail for a valid signal
}

std::optional<char> ReadStdinByte() {
  char c;
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

}  // namespace sys
