#include "sys/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace sys {
namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed terminal is no reason to stop the program
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void WriteOut(std::string_view text) {
  WriteAll(STDOUT_FILENO, text);
}
void WriteErr(std::string_view text) {
  WriteAll(STDERR_FILENO, text);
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
