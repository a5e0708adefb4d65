#include "geminiweb/store/pool_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "base/paths.h"
#include "geminiweb/store/cookie_file.h"
#include "geminiweb/store/session.h"
#include "geminiweb/store/sign_in.h"
#include "sys/fs.h"

namespace geminiweb {
namespace {

void addNote(std::string& detail, std::string_view note) {
  if (!detail.empty()) detail += "; ";
  detail += note;
}

// Group or others may read the cookies, which are the account's credentials.
std::string modeNote(unsigned mode) {
  std::string_view who = (mode & 004) ? "others" : "group";
  return fmt::format("mode {:04o}: readable by {}", mode, who);
}

struct CookieScan {
  int64_t count = 0;
  bool signedIn = false;
};

// What parseCookieList and HoldsGoogleSignIn would say of `text`, by the same
// reader, without keeping a cookie: one scratch record takes each element in
// turn, so a large pool costs no allocation per cookie.
base::Expected<CookieScan> scanCookies(std::string_view text) {
  CookieScan scan;
  Cookie scratch;
  auto settle = [&] {
    if (scan.count > 0 && IsGoogleSignInCookie(scratch)) scan.signedIn = true;
  };
  base::Error err = jsontext::ReadJsonRecordList(text, [&] {
    settle();
    ++scan.count;
    // Cleared, not replaced, so that the strings keep their room.
    scratch.Name.clear();
    scratch.Value.clear();
    scratch.Domain.clear();
    scratch.Path.clear();
    scratch.Expires = 0;
    scratch.HTTPOnly = scratch.Secure = false;
    return cookieFields(scratch);
  });
  if (err) return err;
  settle();
  return scan;
}

// Reads one session folder as the pool would load it, and then its cookies.
// Both files are opened relative to the pool's descriptor, as the loader
// opens them.
void readSession(const sys::OpenedDir& pool, SessionReport& r, std::string& rel,
                 const PoolReportOptions& opts) {
  rel.assign(r.Name).append("/session.json");
  auto record = sys::ReadRegularFileAt(pool, rel);
  if (!record) {
    r.State = SavedState::NotASession;
    r.Detail =
        record.error().Is(base::ErrorKind::NotFound) ? "no session.json" : record.error().Message();
    return;
  }
  auto session = parseSession(*record);
  if (!session) {
    r.State = SavedState::NotASession;
    r.Detail = "invalid session.json: " + session.error().Message();
    return;
  }
  r.RateLimitEnd = session->RateLimitEnd;
  // The relay knows the session by the name in its record.
  if (session->Name != r.Name)
    addNote(r.Detail, fmt::format("session.json names it {:?}", session->Name));

  rel.assign(r.Name).append("/cookies.json");
  auto file = sys::ReadRegularFileWithStatusAt(pool, rel);
  if (!file) {
    if (file.error().Is(base::ErrorKind::NotFound)) {
      r.State = SavedState::NoCookies;
    } else {
      r.State = SavedState::Unreadable;
      addNote(r.Detail, file.error().Message());
    }
    return;
  }
  r.SavedAt = file->modifiedMs;
  r.Mode = file->mode;
  base::Error invalid;
  if (opts.KeepCookies) {
    auto cookies = parseCookieList(file->text);
    if (cookies) {
      r.Cookies = static_cast<int64_t>(cookies->size());
      r.State = HoldsGoogleSignIn(*cookies) ? SavedState::Saved : SavedState::NoSignIn;
      r.CookieText = std::move(file->text);
      r.CookieList = std::move(*cookies);
    } else {
      invalid = cookies.error();
    }
  } else {
    auto scan = scanCookies(file->text);
    if (scan) {
      r.Cookies = scan->count;
      r.State = scan->signedIn ? SavedState::Saved : SavedState::NoSignIn;
    } else {
      invalid = scan.error();
    }
  }
  if (invalid) {
    r.State = SavedState::Unreadable;
    addNote(r.Detail, "cookies.json is not a cookie list: " + invalid.Message());
  }
  if (r.Mode & 044) addNote(r.Detail, modeNote(r.Mode));
}

// The pool does not load a session through a link, so neither does the report.
void reportLink(SessionReport& r) {
  r.State = SavedState::NotASession;
  r.Detail = "a symbolic link, which the pool does not follow";
}

bool isLinkToDir(const std::string& path) {
  auto kind = sys::Kind(path);
  return kind && *kind == sys::FileKind::Directory;
}

// `name` inside the folder `clean` (a cleaned path), in a string of just its
// size: a large pool keeps two of these per session. A session name needs no
// cleaning.
std::string inside(const std::string& clean, std::string_view name) {
  if (clean.empty()) return std::string(name);
  std::string path;
  bool root = clean == "/";
  path.reserve(clean.size() + 1 + name.size());
  path.append(clean);
  if (!root) path.push_back('/');
  path.append(name);
  return path;
}

// `cleanDir`: the pool's path, cleaned.
SessionReport newReport(const std::string& cleanDir, const std::string& name) {
  SessionReport r;
  r.Name = name;
  r.CookieFile = inside(inside(cleanDir, name), "cookies.json");
  return r;
}

// A name from the command line, which may name anything or nothing.
SessionReport reportNamed(const sys::OpenedDir& pool, const std::string& dir,
                          const std::string& name, std::string& rel,
                          const PoolReportOptions& opts) {
  if (!isSessionName(name)) {
    SessionReport r;
    r.Name = name;
    r.Detail = "not a session name";
    return r;
  }
  const std::string cleanDir = base::JoinPath({dir});
  SessionReport r = newReport(cleanDir, name);
  const std::string sessionDir = inside(cleanDir, name);
  auto kind = sys::LinkKind(sessionDir);
  if (!kind) {
    r.State = SavedState::NotASession;
    r.Detail = kind.error().Message();
  } else if (*kind == sys::FileKind::Missing) {
    r.CookieFile.clear();
  } else if (*kind == sys::FileKind::Directory) {
    readSession(pool, r, rel, opts);
  } else if (*kind == sys::FileKind::Symlink && isLinkToDir(sessionDir)) {
    reportLink(r);
  } else {
    r.State = SavedState::NotASession;
    r.Detail = "not a folder";
  }
  return r;
}

// Fills in the reports of a listed pool; a large pool is read by a few
// threads at once, each on a run of folders of its own, so that parsing the
// cookie files is not the whole cost. The pool's order is the reports' order
// whatever the threads do.
void readAll(const sys::OpenedDir& pool, std::vector<SessionReport>& reports,
             const std::vector<bool>& links, const PoolReportOptions& opts) {
  auto work = [&](std::size_t begin, std::size_t end) {
    std::string rel;  // one buffer for every file's name
    for (std::size_t i = begin; i < end; ++i) {
      if (links[i]) {
        reportLink(reports[i]);
      } else {
        readSession(pool, reports[i], rel, opts);
      }
    }
  };
  constexpr std::size_t kPerThread = 500, kMaxThreads = 4;
  std::size_t n = reports.size();
  std::size_t threads = std::min(
      {kMaxThreads, n / kPerThread, std::max<std::size_t>(1, std::thread::hardware_concurrency())});
  std::vector<std::thread> workers;
  std::size_t done = 0;  // reports handed to a worker or read here
  for (std::size_t t = 1; t < threads; ++t) {
    std::size_t end = n * t / threads;
    try {
      workers.emplace_back(work, done, end);
    } catch (const std::system_error&) {
      break;  // no more threads: this one reads the rest
    }
    done = end;
  }
  work(done, n);
  for (std::thread& w : workers) w.join();
}

base::Expected<sys::OpenedDir> openPool(const std::string& dir) {
  auto pool = sys::OpenDir(dir);
  if (!pool) return base::Error::Wrap("failed to read the pool: ", pool.error());
  return pool;
}

}  // namespace

std::string_view SavedStateName(SavedState state) {
  switch (state) {
    case SavedState::Saved:
      return "saved";
    case SavedState::NoSignIn:
      return "no-sign-in";
    case SavedState::NoCookies:
      return "no-cookies";
    case SavedState::Unreadable:
      return "unreadable";
    case SavedState::NotASession:
      return "not-a-session";
    case SavedState::Missing:
      break;
  }
  return "missing";
}

base::Expected<std::vector<SessionReport>> ReadPoolReport(const std::string& dir,
                                                          const std::vector<std::string>& names,
                                                          PoolReportOptions opts) {
  auto pool = openPool(dir);
  if (!pool) return pool.error();
  std::vector<SessionReport> out;
  std::string rel;  // one buffer for every file's name
  if (!names.empty()) {
    out.reserve(names.size());
    for (const std::string& name : names) out.push_back(reportNamed(*pool, dir, name, rel, opts));
    return out;
  }
  auto entries = sys::ListDir(dir);
  if (!entries) return base::Error::Wrap("failed to read the pool: ", entries.error());
  // Room for every entry at once: growing by doubling would hold two copies
  // of a large pool's reports for a moment.
  out.reserve(entries->size());
  std::vector<bool> links;
  std::string cleanDir = base::JoinPath({dir});
  for (const sys::DirEntry& e : *entries) {
    bool link = e.kind == sys::FileKind::Symlink && isLinkToDir(base::JoinPath({dir, e.name}));
    if (e.kind != sys::FileKind::Directory && !link) continue;
    out.push_back(newReport(cleanDir, e.name));
    links.push_back(link);
  }
  *entries = {};  // the names are in the reports now
  readAll(*pool, out, links, opts);
  return out;
}

base::Expected<std::vector<std::string>> ReadPoolNames(const std::string& dir) {
  // The report's own rule of what a session is, so that a name completed
  // from this list is never reported as not-a-session.
  auto reports = ReadPoolReport(dir, {}, {.KeepCookies = false});
  if (!reports) return reports.error();
  std::vector<std::string> out;
  for (SessionReport& r : *reports) {
    if (r.State != SavedState::NotASession) out.push_back(std::move(r.Name));
  }
  return out;
}

}  // namespace geminiweb
