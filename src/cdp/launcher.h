// Starting a local Chromium-family browser for automation.
//
// The browser gets a fresh, empty profile in a new 0700 directory under the
// temporary directory, listens for DevTools on a port the system picks, and
// runs in a process group of its own, so Ctrl+C at the terminal reaches only
// our program. A guard process ends that whole group (and the helpers that
// left it, such as Chromium's crash handler) when our process ends, however it
// ends (SIGKILL included), and then removes the profile directory:
// it holds the signed-in session's cookies in the clear and nothing reads it
// again. Should the guard be killed on its own, the browser goes with it, and
// destroying the LaunchedBrowser removes the directory; should the guard be
// killed together with our process, the directory stays behind, and the
// next launch removes it (see LaunchOptions::sweepBases).
//
// Where the browser's program, its extra switches, its directory's bases
// and its environment come from is the caller's: LaunchOptionsFromEnv
// builds them from an environment by the rules the programs document
// (CHROME_PATH, PATH, CHROME_FLAGS, TMPDIR, XDG_RUNTIME_DIR), and nothing
// here reads the process environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cdp {

// How long a launch waits for the browser's endpoint unless told otherwise.
// A browser on this machine reports it well within a second even when the
// machine is loaded; only a broken one ever reaches this.
inline constexpr std::chrono::seconds kEndpointTimeout{30};

// What a browser that finds no display is told to do unless the caller knows
// better: enough where nobody needs to see the window.
inline constexpr std::string_view kNoDisplayAdvice =
    "set DISPLAY to a running X server, or run the program under xvfb-run";

struct LaunchOptions {
  bool headless = true;  // false: the browser shows a window
  // The latest moment to wait for the browser's endpoint; none: kEndpointTimeout
  // from the start of the launch. (The same type as cdp::Deadline.)
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // What the error of a launch that found no display tells the user to do,
  // after "there is no display for the browser window; ".
  std::string noDisplayAdvice{kNoDisplayAdvice};
  // Where to remove, before the launch, the directories of launches whose
  // guard is gone: ours by the shape of their name and the profile in them,
  // and by user, with the guard's lock free; never a mount. None:
  // every base a launch may put its directory in. Tests that share a base
  // with launches they must not disturb narrow it.
  std::optional<std::vector<std::string>> sweepBases;

  // The browser's program: `program` when it is not empty (CHROME_PATH's
  // value), which must be an executable file; else the first of chromium,
  // chromium-browser, google-chrome-stable, google-chrome found in a
  // directory of `searchPath` (PATH's entries, an empty one as "."), the
  // names in that order.
  std::string program;
  std::vector<std::string> searchPath;
  // Switches appended after ours, so that they win (CHROME_FLAGS' words).
  std::vector<std::string> extraFlags;
  // Why the switches could not be had (a CHROME_FLAGS that does not split):
  // a launch fails with it, once the program is found and before anything
  // starts, so that it is told where every other launch failure is.
  base::Error flagsError;
  // Where the browser's directory may go, absolute, in order of preference:
  // the first that keeps its socket paths short enough (BrowserDirFor).
  std::vector<std::string> tempBases{"/tmp"};
  // The browser's environment, "name=value" entries; a launch puts its own
  // TMPDIR and BREAKPAD_DUMP_LOCATION in place of any given.
  std::vector<std::string> environment;
};

// Where the browser's directory (profile, temporary files, crash dumps) goes:
// "<base>/cdp-browser-<name>" under the first of `bases` that keeps the
// browser's socket paths below the system's limit. Chromium puts its
// singleton socket under its temporary directory, and a too long path stops
// it from starting at all. An error when no base will do.
base::Expected<std::string> BrowserDirFor(const std::vector<std::string>& bases,
                                          const std::string& name);

// Whether a launch with TMPDIR set to `dir` keeps the browser's directory
// under `dir`, rather than passing it over for a shorter base: what a test
// asks before it looks under its own TMPDIR for what a browser leaves.
bool KeepsBrowserDirUnder(const std::string& dir);

// A running browser. Destroying it ends the browser's process group, waits for
// the guard and removes the profile directory.
class LaunchedBrowser {
 public:
  struct State;  // the guard, the drained standard error; launcher.cpp's own
  explicit LaunchedBrowser(std::unique_ptr<State> state);
  ~LaunchedBrowser();
  LaunchedBrowser(const LaunchedBrowser&) = delete;
  LaunchedBrowser& operator=(const LaunchedBrowser&) = delete;

  // "ws://127.0.0.1:PORT/devtools/browser/..." as the browser printed it.
  const std::string& WebSocketUrl() const;
  pid_t Pid() const;
  // The browser's user data directory, "<TMPDIR>/cdp-browser-<random>/profile",
  // the random part 16 letters and digits; its parent also holds the browser's
  // temporary files and crash dumps and goes with it.
  const std::string& ProfileDir() const;
  // The last lines the browser wrote to its standard error.
  std::string RecentOutput() const;

 private:
  std::unique_ptr<State> state_;
};

// The options a program's environment gives: `entries` holds its
// "name=value" entries (the first of a repeated name counts, as for
// getenv), and `currentDir` is what a relative TMPDIR or XDG_RUNTIME_DIR is
// taken against. CHROME_PATH (blank counts as unset) and PATH give the
// program or where to search for it; CHROME_FLAGS, split by SplitFlags, the
// extra switches, or the flagsError "failed to read CHROME_FLAGS: ...";
// TMPDIR (else /tmp), /tmp and XDG_RUNTIME_DIR (when not empty) the bases;
// `entries` itself the browser's environment. Nothing is looked up on disk:
// the program is found when a launch needs it. The other fields keep their
// defaults.
LaunchOptions LaunchOptionsFromEnv(const std::vector<std::string>& entries,
                                   const std::string& currentDir);

// The browser executable that `options` name, by the rules of
// LaunchOptions::program.
base::Expected<std::string> FindBrowser(const LaunchOptions& options);

// The words of a CHROME_FLAGS value: white space separates; single quotes
// group literally; double quotes group, with a backslash quoting " \ $ ` and
// newline inside them; a backslash outside quotes quotes the next character.
// Nothing is expanded. An unterminated quote is an error.
base::Expected<std::vector<std::string>> SplitFlags(const std::string& text);

// The full argument list (without the program) for a launch: the profile,
// the DevTools port, headless or not, the switches that keep a closed network
// quiet and the browser from presenting itself as automated, --no-sandbox
// only for root (Chromium refuses to start as root without it), and
// options.extraFlags last, so that they win over ours.
std::vector<std::string> LaunchArgs(const LaunchOptions& options, const std::string& profileDir,
                                    bool runningAsRoot);

// The one line of a failed browser's output that says why it failed, fit for
// a terminal (control characters escaped, Chromium's log prefix dropped, long
// lines cut): the first line naming a known cause, given as that cause with
// what to do about it (for a missing display, `noDisplayAdvice`), else the
// last line that is not blank. Empty when there is none.
std::string TellingLine(const std::vector<std::string>& lines,
                        std::string_view noDisplayAdvice = kNoDisplayAdvice);

// Starts the browser and waits until it reports its DevTools endpoint. When
// the browser ends first, the error is one line: how it ended and the telling
// line of its output (for example Chromium's "Missing X server or $DISPLAY").
base::Expected<std::unique_ptr<LaunchedBrowser>> Launch(const LaunchOptions& options);

}  // namespace cdp
