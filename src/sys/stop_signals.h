// SIGINT and SIGTERM as a request to stop waiting, rather than an end of the
// process.
//
// The subscription is process-wide and lasts until the process ends: once it
// is made, neither signal ends the process again. A handler that only records
// the signal runs on whichever thread the signal lands on, so the other
// threads need not block anything. The recorded signals form a queue of one
// slot: the first one waits there until it is taken, and any that arrive while
// the slot is full are dropped.
#pragma once

#include "base/error.h"

namespace sys {

// Subscribes the process to SIGINT and SIGTERM; later calls do nothing.
base::Error SubscribeStopSignals();

// Blocks, without using the processor, until a signal is in the slot, and
// takes it. Returns its number. Needs the subscription.
base::Expected<int> TakeStopSignal();

}  // namespace sys
