#include "geminiweb/store/pool.h"

#include <fmt/format.h>

#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/paths.h"
#include "sys/clock.h"
#include "sys/fs.h"

namespace geminiweb {
namespace {

std::mutex clockMu;
PoolClock clockForTesting;

PoolClock exchangeClock(PoolClock now) {
  std::lock_guard lock(clockMu);
  return std::exchange(clockForTesting, std::move(now));
}

int64_t nowMillis() {
  std::lock_guard lock(clockMu);
  return clockForTesting ? clockForTesting() : sys::NowMillis();
}

// Counters come from files anyone may have edited; they saturate instead of
// overflowing.
int64_t addSaturating(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// The record a name stands for: the last one created under it.
GeminiSession* findLast(std::vector<std::shared_ptr<GeminiSession>>& sessions,
                        const std::string& name) {
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    if ((*it)->Name == name) return it->get();
  }
  return nullptr;
}

base::Error notFound(const std::string& name) {
  return base::Error::New("session not found: " + name);
}

}  // namespace

base::HookGuard<PoolClock> SetClockForTesting(PoolClock now) {
  return {&exchangeClock, exchangeClock(std::move(now))};
}

void SessionPool::saveSession(const GeminiSession& s) {
  // A loaded record carries whatever name its file held; one that is no plain
  // directory name would be written outside the pool, so it stays in memory.
  if (!isSessionName(s.Name)) return;
  auto text = sessionJson(s);
  if (!text) return;
  // Replaced whole where the folder allows it, so a crash leaves the old
  // record instead of a truncated one.
  (void)sys::ReplaceFile(base::JoinPath({dir, s.Name, "session.json"}), *text, 0644);
}

base::Expected<std::shared_ptr<GeminiSession>> SessionPool::CreateSession(const std::string& name) {
  // A name with a separator, or "." or "..", would put the session outside the
  // pool or below another session, where no later opening finds it.
  if (!isSessionName(name)) {
    return base::Error::Wrap("failed to create session dir: ",
                             base::Error::New(fmt::format("invalid session name {:?}", name)));
  }
  std::lock_guard lock(mu);
  std::string sessionDir = base::JoinPath({dir, name});
  // The loader skips a session folder that is a link, so one made here would
  // write, under this name, into whatever folder it leads to: another
  // session's, say. Links above it (the pool folder, the home) are fine.
  auto kind = sys::LinkKind(sessionDir);
  if (!kind) return base::Error::Wrap("failed to create session dir: ", kind.error());
  if (*kind == sys::FileKind::Symlink) {
    return base::Error::Wrap(
        "failed to create session dir: ",
        base::Error::New(fmt::format("{} is a symbolic link, not a session folder", sessionDir)));
  }
  if (base::Error err = sys::MakeDirs(sessionDir, 0755)) {
    return base::Error::Wrap("failed to create session dir: ", err);
  }
  auto s = std::make_shared<GeminiSession>();
  s->Name = name;
  s->CookieFile = base::JoinPath({sessionDir, "cookies.json"});
  s->LastUsed = nowMillis();
  sessions.push_back(s);
  saveSession(*s);
  return s;
}

int64_t SessionPool::Count() {
  std::lock_guard lock(mu);
  return static_cast<int64_t>(sessions.size());
}

std::vector<std::string> SessionPool::GetSessionNames() {
  std::lock_guard lock(mu);
  std::vector<std::string> names;
  names.reserve(sessions.size());
  for (const auto& s : sessions) names.push_back(s->Name);
  return names;
}

base::Expected<std::shared_ptr<GeminiSession>> SessionPool::GetAvailable() {
  std::lock_guard lock(mu);
  int64_t now = nowMillis();
  std::shared_ptr<GeminiSession> best;
  // From the back, so the first record seen under a name is the one that name
  // stands for; earlier ones under a repeated name are passed over, since
  // handing one out would send StartSession to the other record. Ties go to
  // the earlier record, hence <=.
  std::unordered_set<std::string_view> seen;
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    const auto& s = *it;
    if (!seen.insert(s->Name).second) continue;
    if (s->RateLimitEnd > now) continue;
    if (!best || s->ActiveCount < best->ActiveCount ||
        (s->ActiveCount == best->ActiveCount && s->LastUsed <= best->LastUsed)) {
      best = s;
    }
  }
  if (!best) return base::Error::New("no available session");
  return best;
}

base::Error SessionPool::StartSession(const std::string& name) {
  std::lock_guard lock(mu);
  GeminiSession* s = findLast(sessions, name);
  if (!s) return notFound(name);
  s->ActiveCount = addSaturating(s->ActiveCount, 1);
  s->LastUsed = nowMillis();
  saveSession(*s);
  return base::Error::Success();
}

base::Error SessionPool::EndSession(const std::string& name) {
  std::lock_guard lock(mu);
  GeminiSession* s = findLast(sessions, name);
  if (!s) return notFound(name);
  s->ActiveCount = s->ActiveCount > 0 ? s->ActiveCount - 1 : 0;
  saveSession(*s);
  return base::Error::Success();
}

base::Error SessionPool::RateLimitSession(const std::string& name, int64_t durationMs) {
  std::lock_guard lock(mu);
  GeminiSession* s = findLast(sessions, name);
  if (!s) return notFound(name);
  s->RateLimitEnd = addSaturating(nowMillis(), durationMs);
  saveSession(*s);
  return base::Error::Success();
}

}  // namespace geminiweb
