#include "sys/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace sys {
namespace {

// The self-pipe: the handler writes one byte per queued signal, the waiter
// blocks reading it. Both ends stay open for the life of the process, since
// a handler may run at any moment until then.
int pipeRead = -1;
int pipeWrite = -1;
// 1 while a signal sits in the slot. Lock-free, so the handler may touch it.
std::atomic<int> slotFull{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void RecordSignal(int signo) {
  int saved = errno;
  int expected = 0;
  if (slotFull.compare_exchange_strong(expected, 1)) {
    unsigned char byte = static_cast<unsigned char>(signo);
    // Cannot fail for want of room: the pipe holds at most this one byte.
    (void)!::write(pipeWrite, &byte, 1);
  }
  errno = saved;
}

base::Error Subscribe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return base::Error::New(fmt::format("pipe: {}", std::strerror(errno)));
  }
  pipeRead = fds[0];
  pipeWrite = fds[1];
  struct sigaction sa {};
  sa.sa_handler = RecordSignal;
  sigemptyset(&sa.sa_mask);
  // Restarted calls keep the client's threads and the waiter undisturbed.
  sa.sa_flags = SA_RESTART;
  for (int signo : {SIGINT, SIGTERM}) {
    if (::sigaction(signo, &sa, nullptr) != 0) {
      return base::Error::New(fmt::format("sigaction: {}", std::strerror(errno)));
    }
  }
  return base::Error::Success();
}

}  // namespace

base::Error SubscribeStopSignals() {
  static std::once_flag once;
  static base::Error result;
  std::call_once(once, [] { result = Subscribe(); });
  return result;
}

base::Expected<int> TakeStopSignal() {
  if (pipeRead < 0) return base::Error::New("not subscribed to SIGINT and SIGTERM");
  unsigned char byte = 0;
  while (true) {
    ssize_t n = ::read(pipeRead, &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return base::Error::New(
        fmt::format("wait for a signal: {}", n == 0 ? "pipe closed" : std::strerror(errno)));
  }
  // The slot is free again once its byte is taken.
  slotFull.store(0);
  return static_cast<int>(byte);
}

}  // namespace sys
