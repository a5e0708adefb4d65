// A program run as a child process with all three standard streams on pipes,
// for tests that drive a whole program the way a terminal user would. It
// starts with every signal at its default disposition and none blocked
// (unless its ChildSpec says otherwise), whatever this process inherited (a
// background job of a non-interactive shell starts with SIGINT ignored).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace testsupport {

struct ChildSpec {
  std::string program;
  std::vector<std::string> args;
  // Changes to this process's environment: a value sets the variable, none
  // removes it.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;  // the child's working directory; "" for ours
  // Signals whose disposition the child takes over from this process instead
  // of the default (to start it with SIGXFSZ ignored, say).
  std::vector<int> keepDisposition;
  // Standard output a pipe whose read end is closed from the start, as after
  // `| head -1` has exited: every write to it fails (or raises SIGPIPE).
  bool outputClosed = false;
  // Signals blocked in the child's signal mask, as some supervisors start
  // their children.
  std::vector<int> blocked;
};

class Child {
 public:
  // Starts the program. Its standard output and error are collected in the
  // background from the start.
  static base::Expected<std::unique_ptr<Child>> Start(const ChildSpec& spec);

  // Kills a child that is still running.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Feeds the child's standard input.
  void Write(std::string_view text);
  // Ends the child's input: its next read past what was written sees the end.
  void CloseInput();

  // Stops reading the child's standard output and fills its pipe to the
  // brim, as a reader that stopped reading would leave it: the child's next
  // write to it blocks until ReleaseOutput. Returns the bytes put in, which
  // Output() holds after ReleaseOutput, behind what the child wrote before.
  std::string HoldOutput();
  void ReleaseOutput();

  // Waits until the standard output collected so far ends with `suffix`.
  bool WaitForOutputEnding(std::string_view suffix, std::chrono::milliseconds timeout);

  // True while the child has not exited.
  bool Running();

  pid_t Pid() const;
  // Sends `signo` to the child, unless it has been reaped.
  void Signal(int signo);

  // Waits for the child to exit and for its output pipes to close; kills it
  // when `timeout` passes first. The exit status, or none when it did not
  // exit normally within the time.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // After Wait: the signal that ended the child, or none when it exited.
  std::optional<int> TermSignal() const;

  std::string Output() const;  // standard output so far
  std::string Errors() const;  // standard error so far

  // After the child has exited: the bytes written to its input that it never
  // read.
  std::string UnreadInput();

  struct State;  // child_process.cpp's own

 private:
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace testsupport
