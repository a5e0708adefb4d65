#include "geminiweb/store/status.h"

#include <fmt/format.h>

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
  auto cookies = ParseCookieList(file->text);
  if (!cookies) {
    r.State = SavedState::Unreadable;
    addNote(r.Detail, "cookies.json is not a cookie list: " + cookies.error().Message());
  } else {
    r.State = HoldsGoogleSignIn(*cookies) ? SavedState::Saved : SavedState::NoSignIn;
    r.Cookies = static_cast<int64_t>(cookies->size());
    if (opts.KeepCookies) {
      r.CookieText = std::move(file->text);
      r.CookieList = std::move(*cookies);
    }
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

SessionReport newReport(const std::string& dir, const std::string& name) {
  SessionReport r;
  r.Name = name;
  r.Dir = base::JoinPath({dir, name});
  r.CookieFile = base::JoinPath({r.Dir, "cookies.json"});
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
  SessionReport r = newReport(dir, name);
  auto kind = sys::LinkKind(r.Dir);
  if (!kind) {
    r.State = SavedState::NotASession;
    r.Detail = kind.error().Message();
  } else if (*kind == sys::FileKind::Missing) {
    r.Dir.clear();
    r.CookieFile.clear();
  } else if (*kind == sys::FileKind::Directory) {
    readSession(pool, r, rel, opts);
  } else if (*kind == sys::FileKind::Symlink && isLinkToDir(r.Dir)) {
    reportLink(r);
  } else {
    r.State = SavedState::NotASession;
    r.Detail = "not a folder";
  }
  return r;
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
  out.reserve(entries->size());
  for (const sys::DirEntry& e : *entries) {
    if (e.kind == sys::FileKind::Directory) {
      readSession(*pool, out.emplace_back(newReport(dir, e.name)), rel, opts);
    } else if (e.kind == sys::FileKind::Symlink && isLinkToDir(base::JoinPath({dir, e.name}))) {
      reportLink(out.emplace_back(newReport(dir, e.name)));
    }
  }
  return out;
}

base::Expected<std::vector<std::string>> ReadPoolNames(const std::string& dir) {
  auto entries = sys::ListDir(dir);
  if (!entries) return base::Error::Wrap("failed to read the pool: ", entries.error());
  std::vector<std::string> out;
  for (const sys::DirEntry& e : *entries) {
    if (e.kind == sys::FileKind::Directory ||
        (e.kind == sys::FileKind::Symlink && isLinkToDir(base::JoinPath({dir, e.name})))) {
      out.push_back(e.name);
    }
  }
  return out;
}

}  // namespace geminiweb
