// SIGINT and SIGTERM as a request to stop waiting, rather than an end of the
// process.
//
// The subscription is process-wide and lasts until the process ends: once it
// is made, neither signal ends the process again. A handler that only records
// the signal runs on whichever thread the signal lands on. The recorded
// signals form a queue of one slot: the first one waits there until it is
// taken, and any that arrive while the slot is full are dropped.
//
// A parent may start us with both signals blocked; a thread inherits its mask
// from the thread that made it, so then every thread of ours blocks them, and
// the kernel would hold them pending for good. Subscribing unblocks both on
// the calling thread, which is enough: a signal sent to the process goes to a
// thread that does not block it. One held pending since before lands in the
// slot as soon as the subscription is made.
#pragma once

#include <optional>

#include "base/error.h"
#include "sys/unique_fd.h"

namespace sys {

// Subscribes the process to SIGINT and SIGTERM; later calls only unblock
// both signals on their own thread.
base::Error SubscribeStopSignals();

// A way for another thread to end a wait for a stop signal, when it learns
// that no signal could do any good any more (the browser went away). Owns an
// eventfd. Once woken it stays woken: every later wait on it ends at once.
struct Wakeup {
  UniqueFd fd;
};

base::Expected<Wakeup> MakeWakeup();

// Wakes every wait on `wakeup`, now or later. Safe from any thread and from a
// signal handler, as often as wanted.
void Wake(const Wakeup& wakeup);

// Blocks, without using the processor, until a signal is in the slot or
// `wakeup` is woken. Takes the signal and returns its number; none when woken
// with the slot empty. Needs the subscription.
base::Expected<std::optional<int>> TakeStopSignal(const Wakeup& wakeup);

// SIGHUP (a closed terminal) and SIGQUIT (Ctrl+\) held off while it lives,
// for work that must not be cut short, such as a save whose temporary file
// holds every cookie: they are recorded instead of ending the process. When
// it goes, both get back the action they had, and the first one recorded is
// raised again, so the process then ends as it would have. They are no stop
// signals: they end a wait no more than they did.
class EndSignalsHeld {
 public:
  EndSignalsHeld();
  ~EndSignalsHeld();
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;
};

}  // namespace sys
