// The guard a process-wide test hook's setter hands back: when it goes, the
// hook that was set before is put back, so a test that fails half-way leaves
// no fault or clock of its own behind for the next one.
#pragma once

#include <utility>

namespace base {

template <typename Hook>
class [[nodiscard]] HookGuard {
 public:
  // Sets a hook and returns the one it replaced.
  using Exchange = Hook (*)(Hook);

  // `previous` is what `exchange` returned when this guard's hook was set.
  HookGuard(Exchange exchange, Hook previous)
      : exchange_(exchange), previous_(std::move(previous)) {}
  HookGuard(HookGuard&& other) noexcept
      : exchange_(std::exchange(other.exchange_, nullptr)), previous_(std::move(other.previous_)) {}
  HookGuard(const HookGuard&) = delete;
  HookGuard& operator=(const HookGuard&) = delete;
  HookGuard& operator=(HookGuard&&) = delete;
  ~HookGuard() {
    if (exchange_) (void)exchange_(std::move(previous_));
  }

 private:
  Exchange exchange_;
  Hook previous_;
};

}  // namespace base
