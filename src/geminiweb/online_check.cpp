#include "geminiweb/online_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "cdp/page/page.h"
#include "cdp/page/response_status.h"
#include "geminiweb/browser.h"
#include "geminiweb/navigation.h"
#include "geminiweb/page_cookies.h"
#include "geminiweb/sign_in_marker.h"
#include "geminiweb/store/cookie_file.h"
#include "geminiweb/store/sign_in.h"

namespace geminiweb {

namespace {

using namespace std::chrono_literals;

// Each step of a check around the app's load (a context, cookies, reading
// the page) is answered at once by a browser that is still there.
constexpr auto kStepTimeout = 10s;
constexpr std::string_view kAccountsHost = "accounts.google.com";

bool HasCookieList(const SessionReport& r) {
  return r.State == SavedState::Saved || r.State == SavedState::NoSignIn;
}

// The host of an absolute URL: what lies between "://" and the next '/',
// '?', '#' or ':'.
std::string_view HostOf(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  url.remove_prefix(scheme + 3);
  return url.substr(0, url.find_first_of("/?#:"));
}

// The capture carries no expiry (GetPageCookies), so two lists are the same
// when they hold the same cookies in any order, expiry aside.
bool SameCookies(std::vector<Cookie> a, std::vector<Cookie> b) {
  auto key = [](const Cookie& c) {
    return std::tie(c.Name, c.Domain, c.Path, c.Value, c.HTTPOnly, c.Secure);
  };
  auto less = [&](const Cookie& x, const Cookie& y) { return key(x) < key(y); };
  std::sort(a.begin(), a.end(), less);
  std::sort(b.begin(), b.end(), less);
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](const Cookie& x, const Cookie& y) { return key(x) == key(y); });
}

OnlineOutcome Verdict(OnlineVerdict v, std::string reason) {
  OnlineOutcome out;
  out.Checked = true;
  out.Verdict = v;
  out.Reason = std::move(reason);
  return out;
}

OnlineOutcome Unknown(std::string reason) {
  return Verdict(OnlineVerdict::Unknown, std::move(reason));
}

// Saves the cookies the signed-in page holds now over the report's file when
// Google changed some, and says what came of it on `out`.
void Refresh(const cdp::Page& page, const SessionReport& r, OnlineOutcome& out) {
  auto now = GetPageCookies(page);
  if (!now) {
    // GetPageCookies words a browser gone for the login's user, who can
    // keep its window open; here nobody can.
    out.Note = now.error().Is(base::ErrorKind::Closed)
                   ? "not refreshed: the browser went before its cookies could be read"
                   : "not refreshed: " + now.error().Message();
    return;
  }
  if (SameCookies(*now, r.CookieList)) return;
  // A page that lost the sign-in cookie meanwhile is not worth a file that
  // holds one.
  if (!HoldsGoogleSignIn(*now)) {
    out.Note = "not refreshed: the page's cookies hold no sign-in";
    return;
  }
  auto saved = SaveCookiesToFileIfUnchanged(*now, r.CookieFile, r.CookieText);
  if (!saved) {
    out.Note = "not refreshed: " + saved.error().Message();
  } else if (*saved == SaveResult::ChangedMeanwhile) {
    out.Note = "changed meanwhile; not refreshed";
  } else {
    out.Refreshed = true;
  }
}

// The verdict on a page that has loaded the app (or given up on it).
OnlineOutcome Judge(const cdp::Page& page, const cdp::ResponseStatusWatch& status) {
  auto url = cdp::CurrentUrl(page);
  if (!url) return Unknown("could not read the page's address: " + url.error().Message());
  std::string_view host = HostOf(*url);
  if (host == kAccountsHost) {
    return Verdict(OnlineVerdict::SignedOut, "Google sent the app to its sign-in page");
  }
  if (int code = cdp::LastResponseStatus(status); code >= 400) {
    return Unknown(fmt::format("the app answered HTTP {}", code));
  }
  if (host != kGeminiHost) return Unknown(fmt::format("the app ended on another host, {}", host));
  auto text = ReadAppPage(page);
  if (!text) return Unknown("could not read the app's page: " + text.error().Message());
  switch (JudgeAppPage(*text)) {
    case PageAccount::SignedIn:
      return Verdict(OnlineVerdict::SignedIn, "");
    case PageAccount::SignInLink:
      return Verdict(OnlineVerdict::SignedOut, "the app offers to sign in");
    case PageAccount::Neither:
      break;
  }
  return Unknown("the app's page shows neither an account nor a sign-in link");
}

// A session's own browser context and its page there, with the session's
// cookies and the watch on the responses in place before any navigation.
// The context goes again with this record, on every way out.
struct Prepared {
  std::shared_ptr<cdp::Connection> conn;
  std::string context;  // "" when none was made
  cdp::Page page;
  std::shared_ptr<cdp::ResponseStatusWatch> status;
  std::optional<OnlineOutcome> failed;  // what stopped the preparation

  explicit Prepared(std::shared_ptr<cdp::Connection> c) : conn(std::move(c)) {}
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared() {
    status.reset();
    // A windowless page outlives its disposed context, and with it its
    // renderer; the browser aborts about a minute later on the target left
    // behind. Whatever became of the close, the context still goes: a
    // browser that no longer answers fails the dispose at its deadline too.
    if (page.conn) static_cast<void>(cdp::ClosePage(cdp::WithTimeout(page, kStepTimeout)));
    page = {};
    if (!context.empty()) {
      static_cast<void>(
          cdp::DisposeBrowserContext(*conn, context, cdp::Clock::now() + kStepTimeout));
    }
  }
};

std::unique_ptr<Prepared> Prepare(const std::shared_ptr<cdp::Connection>& conn,
                                  const SessionReport& r) {
  auto p = std::make_unique<Prepared>(conn);
  auto context = cdp::CreateBrowserContext(*conn, cdp::Clock::now() + kStepTimeout);
  if (!context) {
    p->failed = Unknown("could not open a browser context: " + context.error().Message());
    return p;
  }
  p->context = *context;
  // Nobody looks at the page, so it needs no window.
  auto opened =
      cdp::NewPage(conn, cdp::PageOptions{.browserContextId = *context, .windowless = true},
                   cdp::Clock::now() + kStepTimeout);
  if (!opened) {
    p->failed = Unknown("could not open a page: " + opened.error().Message());
    return p;
  }
  p->page = *opened;
  const cdp::Page step = cdp::WithTimeout(p->page, kStepTimeout);
  auto status = cdp::WatchResponseStatus(step);
  if (!status) {
    p->failed = Unknown("could not follow the page's responses: " + status.error().Message());
    return p;
  }
  p->status = *status;
  if (base::Error err = SetCookiesOnPage(step, r.CookieList)) {
    p->failed = Unknown("could not give the page the session's cookies: " + err.Message());
  }
  return p;
}

// The rest of a session's check on its prepared page: the app's load, the
// verdict, the refresh.
OnlineOutcome Finish(const Prepared& p, const SessionReport& r, bool refresh) {
  if (p.failed) return *p.failed;
  if (base::Error err = NavigateToGemini(p.page)) {
    if (err.Is(base::ErrorKind::Deadline)) {
      return Unknown(
          fmt::format("the app did not load within {} seconds", kNavigationTimeout.count()));
    }
    return Unknown("could not load the app: " + err.Message());
  }
  // Fresh bounds: the load may have taken most of the first ones.
  const cdp::Page after = cdp::WithTimeout(p.page, kStepTimeout);
  OnlineOutcome out = Judge(after, *p.status);
  if (out.Verdict == OnlineVerdict::SignedIn && refresh) Refresh(after, r, out);
  return out;
}

// The next session's preparation, begun now on a thread of its own so that
// it overlaps the current session's load; done here and now when no thread
// can be had.
std::future<std::unique_ptr<Prepared>> PrepareAhead(const std::shared_ptr<cdp::Connection>& conn,
                                                    const SessionReport& r) {
  try {
    return std::async(std::launch::async, [&conn, &r] { return Prepare(conn, r); });
  } catch (const std::system_error&) {
    std::promise<std::unique_ptr<Prepared>> now;
    now.set_value(Prepare(conn, r));
    return now.get_future();
  }
}

}  // namespace

base::Expected<std::vector<OnlineOutcome>> CheckOnline(const std::vector<SessionReport>& reports,
                                                       const OnlineOptions& opts) {
  return CheckOnline(reports, opts, cdp::LaunchOptions{});
}

base::Expected<std::vector<OnlineOutcome>> CheckOnline(const std::vector<SessionReport>& reports,
                                                       const OnlineOptions& opts,
                                                       cdp::LaunchOptions launch) {
  std::vector<OnlineOutcome> outcomes(reports.size());
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (HasCookieList(reports[i])) todo.push_back(i);
  }
  if (todo.empty()) return outcomes;

  auto browser = NewBrowser(false, std::move(launch));
  if (!browser) return base::Error::Wrap("failed to check online: ", browser.error());

  // Each worker takes the next session until none is left; the connection
  // is shared, and each check has its own context and page on it. A worker
  // makes its next session's context and page while its current one loads,
  // so that the load's waits on the server and the renderer overlap the
  // making: at most twice --jobs contexts exist at once, and at most --jobs
  // sessions load.
  std::atomic<std::size_t> next{0};
  const std::shared_ptr<cdp::Connection>& conn = browser->browser;
  auto work = [&] {
    std::size_t k = next++;
    if (k >= todo.size()) return;
    std::unique_ptr<Prepared> current = Prepare(conn, reports[todo[k]]);
    while (current) {
      std::size_t ahead = next++;
      std::future<std::unique_ptr<Prepared>> following;
      if (ahead < todo.size()) following = PrepareAhead(conn, reports[todo[ahead]]);
      outcomes[todo[k]] = Finish(*current, reports[todo[k]], opts.Refresh);
      current.reset();  // disposes of its context
      if (following.valid()) current = following.get();
      k = ahead;
    }
  };
  const std::size_t jobs =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max(opts.Jobs, 1)), 1, todo.size());
  std::vector<std::jthread> workers;
  for (std::size_t j = 1; j < jobs; ++j) workers.emplace_back(work);
  work();
  workers.clear();  // joins
  static_cast<void>(browser->Close());
  return outcomes;
}

}  // namespace geminiweb
