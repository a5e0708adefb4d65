#include "sys/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <mutex>

#include "sys/os_error.h"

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

constexpr int kEndSignals[] = {SIGHUP, SIGQUIT};
// The first end signal that came while they were held; 0 for none.
std::atomic<int> heldSignal{0};

extern "C" void RecordHeldSignal(int signo) {
  int expected = 0;
  heldSignal.compare_exchange_strong(expected, signo);
}

base::Error Subscribe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return SysError("pipe", errno);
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
      return SysError("sigaction", errno);
    }
  }
  return base::Error::Success();
}

// Only once the handler is in place: a signal held pending until now is
// delivered as this returns, and must land in the slot rather than end the
// process.
base::Error Unblock() {
  sigset_t both;
  sigemptyset(&both);
  sigaddset(&both, SIGINT);
  sigaddset(&both, SIGTERM);
  if (int err = ::pthread_sigmask(SIG_UNBLOCK, &both, nullptr); err != 0) {
    return SysError("pthread_sigmask", err);
  }
  return base::Error::Success();
}

}  // namespace

base::Error SubscribeStopSignals() {
  static std::once_flag once;
  static base::Error result;
  std::call_once(once, [] { result = Subscribe(); });
  if (result) return result;
  return Unblock();
}

base::Expected<Wakeup> MakeWakeup() {
  // Non-blocking, so that Wake never waits, not even on a counter at its
  // (unreachable) top.
  Wakeup w{UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))};
  if (!w.fd) return SysError("eventfd", errno);
  return w;
}

void Wake(const Wakeup& wakeup) {
  int saved = errno;
  const std::uint64_t one = 1;
  // The counter is never read back, so it only grows: the wake stays.
  (void)!::write(wakeup.fd.get(), &one, sizeof one);
  errno = saved;
}

base::Expected<std::optional<int>> TakeStopSignal(const Wakeup& wakeup) {
  if (pipeRead < 0) return base::Error::New("not subscribed to SIGINT and SIGTERM");
  while (true) {
    pollfd p[2] = {{pipeRead, POLLIN, 0}, {wakeup.fd.get(), POLLIN, 0}};
    // A handler interrupts the poll even with SA_RESTART; the loop looks
    // again, and finds its byte.
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return SysError("wait for a signal: poll", errno);
    }
    // A signal in the slot comes first: the user asked for the capture, and
    // it may still succeed.
    if (p[0].revents != 0) break;
    if (p[1].revents != 0) return std::optional<int>();
  }
  unsigned char byte = 0;
  while (true) {
    ssize_t n = ::read(pipeRead, &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return base::Error::New("wait for a signal: pipe closed");
    return SysError("wait for a signal", errno);
  }
  // The slot is free again once its byte is taken.
  slotFull.store(0);
  return std::optional<int>(static_cast<int>(byte));
}

namespace {
// The actions before the hold, put back when it goes. One hold at a time.
struct sigaction endActions[std::size(kEndSignals)];
}  // namespace

EndSignalsHeld::EndSignalsHeld() {
  heldSignal.store(0);
  struct sigaction sa {};
  sa.sa_handler = RecordHeldSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Cannot fail for these signals; and unblocked on this thread, where a
  // parent's mask would otherwise hold them past the hold.
  sigset_t both;
  sigemptyset(&both);
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    ::sigaction(kEndSignals[i], &sa, &endActions[i]);
    sigaddset(&both, kEndSignals[i]);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
}

EndSignalsHeld::~EndSignalsHeld() {
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    ::sigaction(kEndSignals[i], &endActions[i], nullptr);
  }
  if (int signo = heldSignal.exchange(0)) ::raise(signo);
}

}  // namespace sys
