/*
 * Runs a program with its three standard streams on pipes: Start spawns it, and a background
 * thread gathers what it prints while the test's thread writes input, waits and signals. Both
 * sides meet in State, whose mutex guards the collected text and the flags, and whose condition
 * variable wakes the waiting calls. The exit status is collected by waitpid at most once and kept,
 * and the calls that ask about the child's end work from that copy. The destructor ends the child,
 * then the thread, then the descriptors, in that order.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

using namespace std::chrono_literals;

base::Error sysError(const std::string& what) {
  return base::Error::New(what + ": " + std::strerror(errno));
}

// Leaves -1 behind, so a second close, as in the destructor after CloseInput, does nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct Child::State {
  pid_t pid = -1;
  std::optional<int> rawStatus;  // from waitpid, once reaped
  int input = -1;                // write end of the child's standard input
  // While this end is open, a write after the child's exit raises no SIGPIPE, and the bytes stay
  // in the pipe for UnreadInput.
  int inputReadEnd = -1;         // our copy of its read end, to see what was left
  int output = -1, errors = -1;  // read ends of its standard output and error

  mutable std::mutex mu;
  std::condition_variable changed;
  std::string out, err;
  bool outputsClosed = false;
  bool outputHeld = false;  // HoldOutput's: standard output is not read
  std::atomic<bool> stop{false};
  std::thread reader;

  void readLoop() {
    int fds[2] = {output, errors};
    std::string* bufs[2] = {&out, &err};
    while (!stop && (fds[0] >= 0 || fds[1] >= 0)) {
      bool held;
      {
        std::lock_guard lock(mu);
        held = outputHeld;
      }
      // A held output is left out of the poll, which would wake at once for
      // the bytes in it.
      pollfd p[2] = {{held ? -1 : fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
      // poll skips negative descriptors. The 50 ms limit bounds how long a change of `stop` or
      // `outputHeld` goes unnoticed, since neither wakes the poll.
      int n = ::poll(p, 2, 50);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // Under the lock, so that no read of the output slips in once
        // HoldOutput has returned.
        std::lock_guard lock(mu);
        // `held` was sampled before the poll, and HoldOutput may have run since, so the flag is
        // checked again.
        if (i == 0 && outputHeld) continue;
        char buf[4096];
        ssize_t got = ::read(fds[i], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          fds[i] = -1;  // closed at the end; the descriptor is closed by ~Child
        } else {
          bufs[i]->append(buf, static_cast<size_t>(got));
        }
        changed.notify_all();
      }
    }
    std::lock_guard lock(mu);
    outputsClosed = true;
    changed.notify_all();
  }

  // Once waitpid has returned the status, the pid may belong to another process, so later calls
  // answer from `rawStatus`. Without `block`, false means the child is still running.
  bool reap(bool block) {
    if (rawStatus) return true;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) rawStatus = status;
    return rawStatus.has_value();
  }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}

Child::~Child() {
  if (!state_->reap(false)) {
    ::kill(state_->pid, SIGKILL);
    state_->reap(true);
  }
  // The reader uses this State and its descriptor numbers, so it must be joined before they are
  // closed; a closed number could be reused under it.
  state_->stop = true;
  if (state_->reader.joinable()) state_->reader.join();
  closeFd(state_->input);
  closeFd(state_->inputReadEnd);
  closeFd(state_->output);
  closeFd(state_->errors);
}

base::Expected<std::unique_ptr<Child>> Child::Start(const ChildSpec& spec) {
  auto state = std::make_unique<State>();
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return sysError("pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) return sysError("pipe");
  if (::pipe2(err, O_CLOEXEC) != 0) return sysError("pipe");

  std::vector<std::string> envText;
  // Inherited entries that the spec names are dropped, then those with a value are added: A=0,
  // B=2, C=3 with A set to 1 and B to none gives C=3, A=1.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (!spec.env.count(name)) envText.push_back(entry);
  }
  for (const auto& [name, value] : spec.env) {
    if (value) envText.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  // Pointers are taken only once `envText` is complete, because growing the vector could move the
  // strings they point into.
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = {spec.program};
  argText.insert(argText.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  // dup2 clears close-on-exec on the child's copies; every other end of the
  // pipes stays with us.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, mask;
  sigfillset(&all);
  for (int signo : spec.keepDisposition) sigdelset(&all, signo);
  sigemptyset(&mask);
  for (int signo : spec.blocked) sigaddset(&mask, signo);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  // posix_spawn returns its error number instead of setting errno, hence `rc` in the message
  // below.
  int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return base::Error::New("posix_spawn " + spec.program + ": " + std::strerror(rc));
  }
  state->pid = pid;
  state->input = in[1];
  state->inputReadEnd = in[0];
  state->output = out[0];
  // The -1 left here makes the reader treat standard output as already ended and collect standard
  // error alone.
  if (spec.outputClosed) closeFd(state->output);
  state->errors = err[0];
  State* s = state.get();
  // The thread keeps a plain pointer, which stays valid when the unique_ptr moves into the Child.
  // The descriptors must be set before it starts.
  state->reader = std::thread([s] { s->readLoop(); });
  return std::unique_ptr<Child>(new Child(std::move(state)));
}

void Child::Write(std::string_view text) {
  // A pipe may take only part of the text, so the rest is offered again. An error other than EINTR
  // drops what remains without a report.
  while (!text.empty()) {
    ssize_t n = ::write(state_->input, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Child::CloseInput() {
  closeFd(state_->input);
}

std::string Child::HoldOutput() {
  {
    std::lock_guard lock(state_->mu);
    state_->outputHeld = true;
  }
  // A second opening of the pipe's write end, of our own, so that O_NONBLOCK
  // stays off the child's.
  int fd = ::open(("/proc/self/fd/" + std::to_string(state_->output)).c_str(),
                  O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "<open: " + std::string(std::strerror(errno)) + ">";
  std::string filler;
  // Pages first, then single bytes into what room is left in the last page.
  for (std::size_t chunk : {std::size_t{4096}, std::size_t{1}}) {
    const std::string bytes(chunk, '.');
    // A write of up to PIPE_BUF bytes, 4096 on Linux, goes in whole or fails when the pipe is
    // full, so `filler` holds exactly what went in.
    while (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(chunk)) {
      filler += bytes;
    }
  }
  ::close(fd);
  return filler;
}

void Child::ReleaseOutput() {
  std::lock_guard lock(state_->mu);
  state_->outputHeld = false;
}

bool Child::WaitForOutputEnding(std::string_view suffix, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  // The end of both outputs also stops the wait, so the suffix is tested once more to tell the two
  // apart.
  return state_->changed.wait_for(lock, timeout, [&] {
    return state_->out.ends_with(suffix) || state_->outputsClosed;
  }) && state_->out.ends_with(suffix);
}

bool Child::Running() {
  return !state_->reap(false);
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!state_->reap(false) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  if (!state_->reap(false)) {
    ::kill(state_->pid, SIGKILL);
    state_->reap(true);
  }
  {
    // Whatever the child started may hold the pipes a moment longer.
    std::unique_lock lock(state_->mu);
    // The limit counts from the original deadline, not from the exit. Output still held by
    // HoldOutput keeps `outputsClosed` false, so without ReleaseOutput this waits to the limit.
    state_->changed.wait_until(lock, until + 10s, [&] { return state_->outputsClosed; });
  }
  int status = *state_->rawStatus;
  // A child that exits with 3 gives 3; one killed above gives none, and TermSignal then gives
  // SIGKILL.
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

pid_t Child::Pid() const {
  return state_->pid;
}

void Child::Signal(int signo) {
  // Until it is reaped, an exited child keeps its pid, so the signal cannot reach an unrelated
  // process.
  if (!state_->rawStatus) ::kill(state_->pid, signo);
}

std::optional<int> Child::TermSignal() const {
  if (!state_->rawStatus || !WIFSIGNALED(*state_->rawStatus)) return std::nullopt;
  return WTERMSIG(*state_->rawStatus);
}

std::string Child::Output() const {
  std::lock_guard lock(state_->mu);
  return state_->out;
}

std::string Child::Errors() const {
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::string Child::UnreadInput() {
  closeFd(state_->input);
  std::string left;
  char buf[4096];
  ssize_t n;
  ::fcntl(state_->inputReadEnd, F_SETFL, O_NONBLOCK);
  // Ends at end of file, or at once on an empty pipe thanks to O_NONBLOCK. That flag is shared
  // with the child's standard input, so the child must have exited first.
  while ((n = ::read(state_->inputReadEnd, buf, sizeof buf)) > 0) {
    left.append(buf, static_cast<size_t>(n));
  }
  return left;
}

}  // namespace testsupport
