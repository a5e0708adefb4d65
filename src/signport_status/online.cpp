// The online check is not part of this build yet: --online is parsed and
// documented, and fails here, in the one place that calls the check. Once it
// is, this runs it and hands its outcomes to WriteReport:
//
//   auto outcomes = geminiweb::CheckOnline(reports, opts);
//   if (!outcomes) { ...one error line...; return 1; }
//   return WriteReport({&reports, &*outcomes, sys::NowMillis()}, json);
#include "signport_status/online.h"

#include "sys/console.h"

namespace signportstatus {

int runOnline(const std::vector<geminiweb::SessionReport>&, const geminiweb::OnlineOptions&, bool) {
  sys::WriteErr("signport-status: --online is not available in this build\n");
  return 1;
}

}  // namespace signportstatus
