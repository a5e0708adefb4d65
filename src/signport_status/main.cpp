// signport-status: which saved sessions of the relay's account pool hold a
// sign-in, and, with --online, which of them Google still honours.
//
//   signport-status [--online] [--no-refresh] [--jobs N] [--json] [--names] [NAME...]
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <variant>

#include "base/terminal_text.h"
#include "env/env.h"
#include "geminiweb/store/pool_report.h"
#include "signport_status/online.h"
#include "signport_status/options.h"
#include "signport_status/report_output.h"
#include "sys/clock.h"
#include "sys/console.h"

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
    "with --online), 3 when one is not, 1 when the report could not be made,\n"
    "2 for a usage error.\n";

// Names, paths and error texts come from the disk, the environment and the
// command line; escape sequences in them must show, not act.
std::string shown(std::string_view outside) {
  return base::TerminalSafe(outside, base::LineBreaks::Escape);
}

int fail(std::string_view message) {
  sys::WriteErr(fmt::format("signport-status: {}\n", shown(message)));
  return 1;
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
  if (opts.help) {
    sys::WriteOut(kHelp);
    return 0;
  }
  if (opts.version) {
    sys::WriteOut("signport-status " SIGNPORT_STATUS_VERSION "\n");
    return 0;
  }

  // The pool that signport logs into, found by the same settings code.
  env::EnvSource source = env::OsEnvToMap();
  std::string dir = env::LoadEnvConfig(&source, "").GeminiAccountDir;

  if (opts.names) {
    auto names = geminiweb::ReadPoolNames(dir);
    if (!names) return fail(names.error().Message());
    std::string out;
    for (const std::string& name : *names) out += shown(name) + "\n";
    sys::WriteOut(out);
    return 0;
  }

  // Only the online check needs the cookies themselves.
  auto reports = geminiweb::ReadPoolReport(dir, opts.sessions, {.KeepCookies = opts.online});
  if (!reports) return fail(reports.error().Message());
  // No session is no usable session: a script that starts the relay after
  // this check must not go on.
  if (reports->empty()) {
    if (opts.json) {
      sys::WriteOut("[]\n");
    } else {
      sys::WriteOut(fmt::format("The pool {} holds no sessions.\n", shown(dir)));
    }
    return 3;
  }
  if (opts.online) return runOnline(*reports, opts.onlineOpts, opts.json);
  return WriteReport({&*reports, nullptr, sys::NowMillis()}, opts.json);
}

}  // namespace
}  // namespace signportstatus

int main(int argc, char** argv) {
  sys::IgnoreBrokenPipes();
  return signportstatus::run(argc, argv);
}
