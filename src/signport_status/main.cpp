// signport-status: which saved sessions of the relay's account pool hold a
// sign-in, and, with --online, which of them Google still honours.
//
//   signport-status [--online] [--no-refresh] [--jobs N] [--min-usable N] [--json] [--names]
//                   [NAME...]
#include <fmt/format.h>

#include <atomic>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "base/terminal_text.h"
#include "cdp/launcher.h"
#include "env/env.h"
#include "geminiweb/online_check.h"
#include "geminiweb/store/pool_report.h"
#include "signport_status/options.h"
#include "signport_status/report_output.h"
#include "sys/clock.h"
#include "sys/console.h"
#include "sys/process_env.h"
#include "sys/stop_signals.h"

namespace signportstatus {
namespace {

constexpr std::string_view kHelp =
    "Usage: signport-status [OPTION]... [NAME]...\n"
    "Report the sessions saved in the relay's account pool: one line per session\n"
    "with its name, its state, when it was saved and a detail.\n"
    "\n"
    "On disk (the default), a session is:\n"
    "  saved          its cookies.json holds Google's sign-in cookies\n"
    "  no-sign-in     its cookies.json holds cookies, but no sign-in\n"
    "  no-cookies     it has no cookies.json: the login never finished\n"
    "  unreadable     its cookies.json cannot be read safely (the detail says why)\n"
    "  not-a-session  a folder the relay does not load (no or an invalid session.json)\n"
    "  missing        a NAME that the pool does not hold\n"
    "'saved' means that the sign-in cookies are on disk, not that Google still\n"
    "honours them: only --online can tell.\n"
    "\n"
    "Options:\n"
    "  --online        also check each session with Google in a headless browser,\n"
    "                  and save back the cookies Google rotated\n"
    "  --no-refresh    with --online: never write a cookie file\n"
    "  --jobs N        with --online: check up to N sessions at once (1 to 64; 4)\n"
    "  --min-usable N  exit 0 when at least N of the sessions reported are usable\n"
    "  --json          print one JSON document instead of the lines\n"
    "  --names         print only the session names, one a line\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "NAMEs restrict the report to those sessions. The pool is GEMINI_ACCOUNT_DIR\n"
    "from the environment or the working directory's .env, else\n"
    "~/.relaymoor/gemini-accounts; nothing is ever created.\n"
    "\n"
    "Exit status: 0 when every session reported is usable (saved, or signed-in\n"
    "with --online), or at least N of them with --min-usable N; 3 when not;\n"
    "1 when the report could not be made; 2 for a usage error; 130 or 143 when\n"
    "SIGINT or SIGTERM stopped --online (the report then shows the sessions not\n"
    "checked as interrupted).\n";

// Names, paths and error texts come from the disk, the environment and the
// command line; escape sequences in them must show, not act.
std::string shown(std::string_view outside) {
  return base::TerminalSafe(outside, base::LineBreaks::Escape);
}

int fail(std::string_view message) {
  sys::WriteErr(fmt::format("signport-status: {}\n", shown(message)));
  return 1;
}

// SIGINT and SIGTERM during the online check: the first one stops it, and
// the report so far is printed; any later one is held, so that a save under
// way finishes and the report comes out whole. Without a thread to wait for
// them, the signals keep their usual effect.
class StopOnSignal {
 public:
  StopOnSignal() {
    auto wakeup = sys::MakeWakeup();
    if (!wakeup) return;
    wakeup_ = std::move(*wakeup);
    try {
      watcher_ = std::thread([this] {
        if (sys::SubscribeStopSignals()) return;
        auto signo = sys::TakeStopSignal(*wakeup_);
        if (signo && *signo) {
          signal_ = **signo;
          stop_.request_stop();
        }
      });
    } catch (const std::system_error&) {
    }
  }
  ~StopOnSignal() {
    if (wakeup_) sys::Wake(*wakeup_);
    if (watcher_.joinable()) watcher_.join();
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

  std::stop_token token() const { return stop_.get_token(); }
  // The signal that stopped the check; 0 for none. Read once the check is
  // over, after the request it made.
  int signal() const { return signal_; }

 private:
  std::optional<sys::Wakeup> wakeup_;
  std::stop_source stop_;
  std::atomic<int> signal_{0};
  std::thread watcher_;
};

// Checks `reports` online in a browser launched as `launch` says, writes
// the report (JSON when `json`) and returns the exit status: an interrupted
// check's is the signal's, as a shell gives it (130 for SIGINT, 143 for
// SIGTERM).
int runOnline(const std::vector<geminiweb::SessionReport>& reports, geminiweb::OnlineOptions opts,
              cdp::LaunchOptions launch, bool json, int minUsable) {
  StopOnSignal signals;
  opts.Stop = signals.token();
  auto outcomes = geminiweb::CheckOnline(reports, opts, std::move(launch));
  if (!outcomes) return fail(outcomes.error().Message());
  int status = WriteReport(
      {&reports, &*outcomes, sys::NowMillis(), sys::StdoutIsTerminal(), minUsable}, json);
  if (int signo = signals.signal(); signo != 0 && status != 1) return 128 + signo;
  return status;
}

int run(int argc, char** argv) {
  auto parsed = ParseOptions(argc, argv);
  if (auto* usage = std::get_if<UsageError>(&parsed)) {
    sys::WriteErr(
        fmt::format("signport-status: {}\nTry 'signport-status --help' for more information.\n",
                    shown(usage->message)));
    return 2;
  }
  const Options& opts = std::get<Options>(parsed);
  if (opts.help) return WriteWhole(kHelp, 0);
  if (opts.version) return WriteWhole("signport-status " SIGNPORT_STATUS_VERSION "\n", 0);

  // The pool that signport logs into, found by the same settings code.
  env::EnvSource source = env::OsEnvToMap();
  std::string dir = env::LoadToolSettings(source, "").GeminiAccountDir;

  if (opts.names) {
    auto names = geminiweb::ReadPoolNames(dir);
    if (!names) return fail(names.error().Message());
    std::string out;
    for (const std::string& name : *names) out += shown(name) + "\n";
    return WriteWhole(out, 0);
  }

  // Only the online check needs the cookies themselves.
  auto reports = geminiweb::ReadPoolReport(dir, opts.sessions, {.KeepCookies = opts.online});
  if (!reports) return fail(reports.error().Message());
  if (reports->empty()) return WriteNoSessions(dir, opts.json);
  if (opts.online) {
    // The browser is looked for only when the check starts one.
    return runOnline(
        *reports, opts.onlineOpts,
        cdp::LaunchOptionsFromEnv(sys::EnvironEntries(), sys::CurrentDir().value_or(".")),
        opts.json, opts.minUsable);
  }
  return WriteReport(
      {&*reports, nullptr, sys::NowMillis(), sys::StdoutIsTerminal(), opts.minUsable}, opts.json);
}

}  // namespace
}  // namespace signportstatus

int main(int argc, char** argv) {
  sys::IgnoreBrokenPipes();
  return signportstatus::run(argc, argv);
}
