// The one owner of a file descriptor: it closes the descriptor when it goes,
// so no way out of a function can leak one.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sys {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Hands the descriptor over; this owns nothing afterwards.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  // Closes what is held, ignoring the result, and takes `fd`. A close is
  // never retried: on Linux the descriptor is gone even after EINTR.
  void reset(int fd = -1) {
    int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }

  // Closes what is held and says how that went: 0 or the errno of the
  // close, which on some file systems is where a delayed write error shows.
  int close() {
    int old = std::exchange(fd_, -1);
    if (old < 0) return 0;
    return ::close(old) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace sys
