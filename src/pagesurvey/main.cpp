// pagesurvey: a developer's aid for finding the page elements the automation
// works with. It opens the Gemini web app in a browser window (with the saved
// cookies of the pool session "session-1" when there are any), waits for
// Enter, and lists the elements that match candidate selectors for the prompt
// input, the send button and the model picker.
//
// Every line goes out in one unbuffered write, so a prompt is on screen before
// the program blocks for input.
#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/terminal_text.h"
#include "cdp/connect.h"
#include "cdp/launcher.h"
#include "cdp/page/page.h"
#include "cdp/router/connection.h"
#include "geminiweb/navigation.h"
#include "geminiweb/page_cookies.h"
#include "geminiweb/store/cookie_file.h"
#include "sys/console.h"
#include "sys/fs.h"
#include "sys/process_env.h"

namespace pagesurvey {
namespace {

// The pool's default place, seen from $HOME; the tool reads no settings, so a
// pool moved elsewhere is not seen.
constexpr std::string_view kCookieFileSuffix = "/.relaymoor/gemini-accounts/session-1/cookies.json";
constexpr std::size_t kTextLimit = 30;
constexpr std::size_t kButtonLimit = 5;

void println(std::string_view text) {
  sys::WriteOut(std::string(text) + "\n");
}

// `s` cut to its first `max` bytes (which may split a UTF-8 character) with
// "..." after them, when it is longer than that.
std::string truncate(const std::string& s, std::size_t max) {
  if (s.size() <= max) return s;
  return s.substr(0, max) + "...";
}

// Waits for Enter by reading standard input one byte at a time, so whatever
// the user typed after the byte that ended the wait stays for the next
// reader. Blanks before the newline are passed over; any other byte ends the
// wait and is consumed. End of input and read errors end it too.
void waitForEnter() {
  while (std::optional<char> c = sys::ReadStdinByte()) {
    switch (*c) {
      case ' ':
      case '\t':
      case '\r':
      case '\v':
      case '\f':
        continue;
      default:
        return;  // the newline, or the first byte of other text
    }
  }
}

enum class Section { InputFields, SendButtons, ModelSelector };

std::string attributeText(const cdp::Element& el, const std::string& name) {
  auto attr = cdp::Attribute(el, name);
  if (!attr || !attr->has_value()) return "";
  return **attr;
}

// What the page says, fit for the terminal: a page could otherwise clear or
// retitle it, or worse, with escape sequences in its attributes. Its
// direction marks are the page's own text, shown as the page has them.
std::string shown(std::string_view pageText) {
  return base::TerminalSafe(pageText, base::LineBreaks::Keep, base::BidiControls::Keep);
}

// One element line; items are read in the order they are printed, and an
// item whose read fails still leaves a line behind.
std::string elementLine(Section section, std::size_t index, const cdp::Element& el) {
  auto tag = cdp::Property(el, "tagName");
  std::string tagText = shown(tag ? *tag : "<nil>");
  std::string cls = shown(attributeText(el, "class"));
  std::string aria = shown(attributeText(el, "aria-label"));
  if (section == Section::InputFields) {
    std::string placeholder = shown(attributeText(el, "placeholder"));
    return fmt::format("    [{}] tag={} class={} aria-label={} placeholder={}\n", index, tagText,
                       cls, aria, placeholder);
  }
  // Cut first, by bytes, so the limit counts the page's own bytes.
  auto text = cdp::DisplayText(el);
  return fmt::format("    [{}] tag={} class={} aria-label={} text={}\n", index, tagText, cls, aria,
                     shown(truncate(text ? *text : "", kTextLimit)));
}

// One section of the report: its heading, then for each selector that finds
// something its line and the lines of its elements.
void reportSection(const cdp::Page& page, Section section, std::string_view heading,
                   const std::vector<std::string>& list) {
  println("");
  println(heading);
  for (const std::string& selector : list) {
    auto found = cdp::QuerySelectorAll(page, selector);
    if (!found || found->empty()) continue;
    const std::vector<cdp::Element>& elements = *found;
    if (section == Section::ModelSelector) {
      sys::WriteOut(fmt::format("  Found with: {}\n", selector));
    } else {
      sys::WriteOut(fmt::format("  Found {} elements with: {}\n", elements.size(), selector));
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (section == Section::SendButtons && i == kButtonLimit) {
        sys::WriteOut(fmt::format("    ... and {} more\n", elements.size() - kButtonLimit));
        break;
      }
      sys::WriteOut(elementLine(section, i, elements[i]));
    }
  }
}

// Prints what each candidate selector matches right now: each is queried
// once, with no waiting for elements to appear, so the report is a picture of
// the page at the moment of the Enter.
void analyzeDOM(const cdp::Page& page) {
  const std::vector<std::string> selectors = {"textarea", "[contenteditable=\"true\"]",
                                              "[role=\"textbox\"]", "input[type=\"text\"]"};
  const std::vector<std::string> buttonSelectors = {"button", "[role=\"button\"]",
                                                    "[type=\"submit\"]"};
  const std::vector<std::string> modelSelectors = {
      "[aria-label*=\"model\"]", "[aria-label*=\"Model\"]", "button[aria-haspopup]",
      "[data-test-id*=\"model\"]", "[class*=\"model\"]"};

  println("=== DOM Analysis ===");
  reportSection(page, Section::InputFields, "Looking for input fields...", selectors);
  reportSection(page, Section::SendButtons, "Looking for send buttons...", buttonSelectors);
  reportSection(page, Section::ModelSelector, "Looking for model selector...", modelSelectors);
}

// Puts the saved cookies of "session-1" into the browser before the first
// navigation. Anything that goes wrong here is silent: the session simply
// starts without cookies.
void preloadCookies(const cdp::Page& page, const std::string& home) {
  // Plain concatenation: an unset HOME looks at the root of the file system,
  // and a HOME ending in "/" gives a doubled slash, which reads as one.
  std::string cookieFile = home + std::string(kCookieFileSuffix);
  auto kind = sys::Kind(cookieFile);
  if (!kind || *kind == sys::FileKind::Missing) return;
  auto cookies = geminiweb::LoadCookiesFromFile(cookieFile);
  if (!cookies) return;
  // Whether the browser took them or not, the file was there and read.
  static_cast<void>(geminiweb::SetCookiesOnPage(page, *cookies));
  println("Loaded existing cookies");
}

// An error, fit for the terminal in one line: it carries paths from the
// environment and text from the browser, whose escape sequences must show,
// not act.
std::string errorText(const base::Error& err) {
  return base::TerminalSafe(err.Message(), base::LineBreaks::Escape);
}

// `home` is HOME as it is, "" when unset.
int run(cdp::LaunchOptions window, const std::string& home) {
  println("Starting Gemini DOM detection...");
  println("This will open a browser and analyze the Gemini web interface.");
  println("");

  window.headless = false;
  auto launched = cdp::Launch(window);
  if (!launched) {
    sys::WriteErr(fmt::format("Failed to launch browser: {}\n", errorText(launched.error())));
    return 1;
  }
  // Returning early below leaves the browser to its launch guard, which ends
  // it together with this process.
  auto conn = cdp::Connect((*launched)->WebSocketUrl());
  if (!conn) {
    sys::WriteErr(fmt::format("Failed to connect browser: {}\n", errorText(conn.error())));
    return 1;
  }
  auto page = cdp::NewPage(*conn);
  if (!page) {
    sys::WriteErr(fmt::format("Failed to create page: {}\n", errorText(page.error())));
    return 1;
  }

  preloadCookies(*page, home);

  println(fmt::format("Navigating to {}...", geminiweb::kGeminiHost));
  if (base::Error err = geminiweb::NavigateToGemini(*page)) {
    // The window stays open: the user can still reach the page by hand.
    sys::WriteErr(fmt::format("Failed to navigate: {}\n", errorText(err)));
  }

  println("");
  println("Browser is now open. Please:");
  println("1. Log in if needed");
  println("2. Wait for the chat interface to fully load");
  println("3. Look for the model selector dropdown");
  println("");
  println("Press Enter to analyze the DOM...");
  waitForEnter();

  analyzeDOM(*page);

  println("");
  println("Press Enter to close...");
  waitForEnter();

  // A browser that does not answer in time is ended by the launch guard.
  static_cast<void>(cdp::CloseBrowser(**conn, cdp::Clock::now() + std::chrono::seconds(5)));
  return 0;
}

}  // namespace
}  // namespace pagesurvey

int main() {
  sys::IgnoreBrokenPipes();
  return pagesurvey::run(
      cdp::LaunchOptionsFromEnv(sys::EnvironEntries(), sys::CurrentDir().value_or(".")),
      sys::GetEnv("HOME").value_or(""));
}
