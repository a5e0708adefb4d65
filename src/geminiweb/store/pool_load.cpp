#include "geminiweb/store/pool.h"
#include "sys/fs.h"

namespace geminiweb {

base::Expected<std::vector<std::shared_ptr<GeminiSession>>> loadSessions(const std::string& dir) {
  auto entries = sys::ListDir(dir);
  if (!entries) return entries.error();
  std::vector<std::shared_ptr<GeminiSession>> out;
  // Each session.json is opened relative to the pool directory, so the
  // kernel walks two names for it, not the pool's whole path again.
  auto opened = sys::OpenDir(dir);
  if (!opened) return opened.error();
  std::string rel;  // one buffer for every name, not an allocation each
  for (const sys::DirEntry& e : *entries) {
    // The kind is the entry's own: a link to a session directory is skipped.
    if (e.kind != sys::FileKind::Directory) continue;
    rel.assign(e.name).append("/session.json");
    auto text = sys::ReadRegularFileAt(*opened, rel);
    if (!text) continue;
    auto s = parseSession(*text);
    if (!s) continue;
    out.push_back(std::make_shared<GeminiSession>(std::move(*s)));
  }
  return out;
}

base::Expected<std::shared_ptr<SessionPool>> NewSessionPool(const std::string& dir,
                                                            int64_t maxSessions) {
  if (base::Error err = sys::MakeDirs(dir, 0755)) {
    return base::Error::Wrap("failed to create session dir: ", err);
  }
  auto sessions = loadSessions(dir);
  if (!sessions) return base::Error::Wrap("failed to load sessions: ", sessions.error());
  auto pool = std::make_shared<SessionPool>();
  pool->sessions = std::move(*sessions);
  pool->dir = dir;
  pool->maxCount = maxSessions;
  return pool;
}

}  // namespace geminiweb
