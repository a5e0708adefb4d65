// One session's check: its context, page and cookies made ready, then the
// app's load and the verdict on what the page shows.
#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "geminiweb/cookie_rotation.h"
#include "geminiweb/navigation.h"
#include "geminiweb/online_internal.h"
#include "geminiweb/page_cookies.h"
#include "geminiweb/sign_in_marker.h"
#include "geminiweb/store/sign_in.h"
#include "sys/clock.h"

namespace geminiweb::online {

namespace {

constexpr std::string_view kAccountsHost = "accounts.google.com";

// The host of an absolute URL: what lies between "://" and the next '/',
// '?', '#' or ':'.
std::string_view hostOf(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  url.remove_prefix(scheme + 3);
  return url.substr(0, url.find_first_of("/?#:"));
}

OnlineOutcome verdict(OnlineVerdict v, std::string reason) {
  OnlineOutcome out;
  out.Checked = true;
  out.Verdict = v;
  out.Reason = std::move(reason);
  return out;
}

// The verdict on a page that has loaded the app (or given up on it).
OnlineOutcome judge(const cdp::Page& page, const cdp::ResponseStatusWatch& status) {
  auto url = cdp::CurrentUrl(page);
  if (!url) return unknown("could not read the page's address: " + url.error().Message());
  std::string_view host = hostOf(*url);
  if (host == kAccountsHost) {
    return verdict(OnlineVerdict::SignedOut, "Google sent the app to its sign-in page");
  }
  if (int code = cdp::LastResponseStatus(status); code >= 400) {
    return unknown(fmt::format("the app answered HTTP {}", code));
  }
  if (host != kGeminiHost) return unknown(fmt::format("the app ended on another host, {}", host));
  auto text = readAppPage(page);
  if (!text) return unknown("could not read the app's page: " + text.error().Message());
  switch (judgeAppPage(*text)) {
    case PageAccount::SignedIn:
      return verdict(OnlineVerdict::SignedIn, "");
    case PageAccount::SignInLink:
      return verdict(OnlineVerdict::SignedOut, "the app offers to sign in");
    case PageAccount::Visitor:
      return verdict(OnlineVerdict::SignedOut,
                     "the app's page is a visitor's: its account is empty");
    case PageAccount::Neither:
      break;
  }
  return unknown("the app's page shows neither an account nor a sign-in link");
}

// The session's cookies on its page. A refused cookie that is not a sign-in
// one leaves the check meaningful, and only shows in the note; a refused
// sign-in cookie leaves nothing to judge.
void giveCookies(const cdp::Page& step, const SessionReport& r, Prepared& p) {
  // A fresh context holds no cookies, and an empty list would ask the
  // browser to clear them.
  if (r.CookieList.empty()) return;
  base::Error err = SetCookiesOnPage(step, r.CookieList);
  if (!err) return;
  const RefusedCookies* refused = err.Detail<RefusedCookies>();
  if (!refused) {
    p.failed = unknown("could not give the page the session's cookies: " + err.Message());
    return;
  }
  std::vector<std::string> signIn;
  for (std::size_t i : refused->indexes) {
    if (i < r.CookieList.size() && IsGoogleSignInCookie(r.CookieList[i])) {
      signIn.push_back(fmt::format("{:?}", r.CookieList[i].Name));
    }
  }
  if (signIn.empty()) {
    p.note = err.Message();
  } else {
    p.failed =
        unknown(fmt::format("the browser refused the sign-in cookie {}", fmt::join(signIn, ", ")));
  }
}

// The rotation when it is due, then the refresh, on one read of the page's
// cookies; a granted rotation changed them, so they are read again. A page
// whose cookies cannot be read is not rotated: the refresh says why.
void refreshSignedIn(const cdp::Page& page, const std::string& context, const SessionReport& r,
                     const OnlineOptions& opts, OnlineOutcome& out) {
  auto now = GetPageCookies(page);
  if (now && rotationDue(*now, r.CookieList, r.SavedAt, sys::NowMillis())) {
    if (base::Error err = rotateCookies(page.conn, context, cdp::Clock::now() + opts.StepTimeout)) {
      out.Note = "not refreshed: " + err.Message();  // and the file stays as it is
      return;
    }
    now = GetPageCookies(page);
  }
  refresh(now, r, out);
}

}  // namespace

OnlineOutcome unknown(std::string reason) {
  return verdict(OnlineVerdict::Unknown, std::move(reason));
}

Prepared::~Prepared() {
  status.reset();
  filter.reset();
  // A windowless page outlives its disposed context, and with it its
  // renderer; the browser aborts about a minute later on the target left
  // behind. Whatever became of the close, the context still goes: a
  // browser that no longer answers fails the dispose at its deadline too.
  if (page.conn) (void)cdp::ClosePage(cdp::WithTimeout(page, stepTimeout));
  page = {};
  if (!context.empty()) {
    (void)cdp::DisposeBrowserContext(*conn, context, cdp::Clock::now() + stepTimeout);
  }
}

std::unique_ptr<Prepared> prepare(const std::shared_ptr<cdp::Connection>& conn,
                                  const SessionReport& r, const OnlineOptions& opts) {
  auto p = std::make_unique<Prepared>(conn, opts.StepTimeout);
  auto context = cdp::CreateBrowserContext(*conn, cdp::Clock::now() + opts.StepTimeout);
  if (!context) {
    p->failed = unknown("could not open a browser context: " + context.error().Message());
    return p;
  }
  p->context = *context;
  // Nobody looks at the page, so it needs no window.
  auto opened =
      cdp::NewPage(conn, cdp::PageOptions{.browserContextId = *context, .windowless = true},
                   cdp::Clock::now() + opts.StepTimeout);
  if (!opened) {
    p->failed = unknown("could not open a page: " + opened.error().Message());
    return p;
  }
  p->page = *opened;
  const cdp::Page step = cdp::WithTimeout(p->page, opts.StepTimeout);
  auto status = cdp::WatchResponseStatus(step);
  if (!status) {
    p->failed = unknown("could not follow the page's responses: " + status.error().Message());
    return p;
  }
  p->status = *status;
  // The verdict is read from the app's document alone: its scripts, images,
  // fonts and style sheets are megabytes that change nothing of it.
  auto filter = cdp::LoadDocumentOnly(step);
  if (!filter) {
    p->failed =
        unknown("could not keep the page to the app's document: " + filter.error().Message());
    return p;
  }
  p->filter = *filter;
  giveCookies(step, r, *p);
  return p;
}

OnlineOutcome finish(const Prepared& p, const SessionReport& r, const OnlineOptions& opts) {
  // A stop ends the browser's connection, which fails whatever was made
  // ready since: no finding about the session either.
  if (opts.Stop.stop_requested()) return unknown("interrupted");
  if (p.failed) return *p.failed;
  OnlineOutcome out;
  if (base::Error err = NavigateToGemini(p.page, opts.LoadTimeout)) {
    out = err.Is(base::ErrorKind::Deadline)
              ? unknown(
                    fmt::format("the app did not load within {} seconds", opts.LoadTimeout.count()))
              : unknown("could not load the app: " + err.Message());
  } else {
    // Fresh bounds: the load may have taken most of the first ones.
    const cdp::Page after = cdp::WithTimeout(p.page, opts.StepTimeout);
    out = judge(after, *p.status);
    if (out.Verdict == OnlineVerdict::SignedIn && opts.Refresh && !opts.Stop.stop_requested()) {
      refreshSignedIn(after, p.context, r, opts, out);
    }
  }
  // What a stop cut short is no finding about the session.
  if (out.Verdict == OnlineVerdict::Unknown && opts.Stop.stop_requested()) {
    return unknown("interrupted");
  }
  if (!p.note.empty()) out.Note = out.Note.empty() ? p.note : p.note + "; " + out.Note;
  return out;
}

}  // namespace geminiweb::online
