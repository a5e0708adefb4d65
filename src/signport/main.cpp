// signport: signs a Gemini web session in by hand and saves it into the
// relay's account pool.
//
//   signport [options] [session-name]
//
// It reports where sessions are stored, opens a browser window on the Gemini
// web app and, when the user presses Ctrl+C, saves the page's cookies.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/terminal_text.h"
#include "cdp/launcher.h"
#include "env/env.h"
#include "geminiweb/login.h"
#include "sys/console.h"
#include "sys/process_env.h"

namespace signport {
namespace {

void printHelp() {
  sys::WriteOut(
      "使用方法: signport [options] [session-name]\n"
      "\n"
      "選項:\n"
      "  --visible, -v    顯示瀏覽器視窗（預設隱藏）\n"
      "  --help, -h       顯示此說明\n"
      "\n"
      "環境變數:\n"
      "  GEMINI_ACCOUNT_DIR       Session 儲存目錄（預設: ~/.relaymoor/gemini-accounts）\n"
      "  GEMINI_BROWSER_VISIBLE   是否顯示瀏覽器（true/false，預設: false）\n"
      "\n"
      "範例:\n"
      "  signport my-session\n"
      "  signport --visible my-session\n"
      "  GEMINI_BROWSER_VISIBLE=true signport\n");
}

// Paths, names and error texts come from the environment, the command line,
// the disk and the browser; escape sequences in them must show, not act.
std::string shown(std::string_view outside) {
  return base::TerminalSafe(outside, base::LineBreaks::Escape);
}

int run(int argc, char** argv) {
  bool visible = false;
  std::string accountName;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--visible" || arg == "-v") {
      visible = true;
    } else if (arg == "--help" || arg == "-h") {
      printHelp();
      return 0;
    } else if (arg.empty() || arg.front() != '-') {
      accountName = arg;
    }
    // Anything else that starts with '-' is ignored.
  }

  env::EnvSource source = env::OsEnvToMap();
  env::ToolSettings cfg = env::LoadToolSettings(source, "");
  // The option can only turn the window on; without it the setting decides.
  cfg.GeminiBrowserVisible = visible || cfg.GeminiBrowserVisible;
  // Built here, told only when the login starts a browser.
  cdp::LaunchOptions launch =
      cdp::LaunchOptionsFromEnv(sys::EnvironEntries(), sys::CurrentDir().value_or("."));

  sys::WriteOut(fmt::format("Session 儲存位置: {}\n", shown(cfg.GeminiAccountDir)));
  sys::WriteOut(fmt::format("瀏覽器可見: {}\n", cfg.GeminiBrowserVisible));

  auto login = geminiweb::RunLogin(cfg, accountName, std::move(launch));
  if (!login) {
    sys::WriteErr(fmt::format("Error: {}\n", shown(login.error().Message())));
    return 1;
  }
  if (!login->SignedIn) {
    sys::WriteErr(fmt::format(
        "Warning: session {} is saved, but it is not signed in to Google; the relay cannot use "
        "it until you run signport again and finish the sign-in in the window\n",
        shown(login->Session)));
  }
  return 0;
}

}  // namespace
}  // namespace signport

int main(int argc, char** argv) {
  sys::IgnoreBrokenPipes();
  return signport::run(argc, argv);
}
