// The online check's scheduler: workers that load the sessions, and
// preparers that make the next ones ready meanwhile, over one connection.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "geminiweb/online_check.h"
#include "geminiweb/online_internal.h"

namespace geminiweb {

namespace {

std::atomic<int> threadLimit{-1};

int exchangeThreadLimit(int limit) {
  return threadLimit.exchange(limit);
}

// The sessions of one run, by their place in `todo`: those not begun, and
// those made ready ahead, which the first free worker takes.
struct Queue {
  std::mutex mu;
  std::condition_variable_any changed;
  std::deque<std::size_t> unprepared;
  std::deque<std::pair<std::size_t, std::unique_ptr<online::Prepared>>> ready;
  std::size_t preparing = 0;  // made ready ahead right now
};

// The threads a run makes, as many as can be had.
class Threads {
 public:
  explicit Threads(int limit) : limit_(limit) {}
  bool start(std::function<void()> body) {
    if (limit_ >= 0 && static_cast<int>(threads_.size()) >= limit_) return false;
    try {
      threads_.emplace_back(std::move(body));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  void joinAll() { threads_.clear(); }

 private:
  int limit_;
  std::vector<std::jthread> threads_;
};

}  // namespace

ThreadLimitGuard SetThreadLimitForTesting(int limit) {
  return ThreadLimitGuard(&exchangeThreadLimit, exchangeThreadLimit(limit));
}

std::vector<OnlineOutcome> checkOnlineOver(const std::shared_ptr<cdp::Connection>& conn,
                                           const std::vector<SessionReport>& reports,
                                           const OnlineOptions& opts) {
  std::vector<OnlineOutcome> outcomes(reports.size());
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (online::hasCookieList(reports[i])) todo.push_back(i);
  }
  if (todo.empty()) return outcomes;
  const std::size_t jobs =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max(opts.Jobs, 1)), 1, todo.size());

  Queue q;
  for (std::size_t k = 0; k < todo.size(); ++k) q.unprepared.push_back(k);
  const std::stop_token& stop = opts.Stop;

  // A worker loads one session at a time: the first one made ready ahead,
  // waiting for one that is being made; else, when none is, the next not
  // begun, which it makes ready itself. So the sessions are begun in their
  // order, and at most `jobs` load at once.
  auto work = [&] {
    while (true) {
      std::size_t k = 0;
      std::unique_ptr<online::Prepared> p;
      {
        std::unique_lock lock(q.mu);
        q.changed.wait(lock, stop, [&] { return !q.ready.empty() || q.preparing == 0; });
        if (stop.stop_requested()) return;
        if (!q.ready.empty()) {
          std::tie(k, p) = std::move(q.ready.front());
          q.ready.pop_front();
        } else if (!q.unprepared.empty()) {
          k = q.unprepared.front();
          q.unprepared.pop_front();
        } else {
          return;
        }
      }
      q.changed.notify_all();  // room for one more ahead
      if (!p) p = online::prepare(conn, reports[todo[k]], opts);
      outcomes[todo[k]] = online::finish(*p, reports[todo[k]], opts);
      p.reset();  // closes its page and disposes of its context
    }
  };
  // A preparer makes sessions ready while the workers' loads wait on the
  // server and the renderers, at most `jobs` ahead: at most twice `jobs`
  // contexts exist at once.
  auto prepareAhead = [&] {
    while (true) {
      std::size_t k = 0;
      {
        std::unique_lock lock(q.mu);
        q.changed.wait(lock, stop,
                       [&] { return q.unprepared.empty() || q.ready.size() + q.preparing < jobs; });
        if (stop.stop_requested() || q.unprepared.empty()) return;
        k = q.unprepared.front();
        q.unprepared.pop_front();
        ++q.preparing;
      }
      auto p = online::prepare(conn, reports[todo[k]], opts);
      {
        std::lock_guard lock(q.mu);
        --q.preparing;
        q.ready.emplace_back(k, std::move(p));
      }
      q.changed.notify_all();
    }
  };

  {
    Threads threads(threadLimit.load());
    // Workers first: with few threads to be had, loads matter more than
    // making ready ahead. The calling thread is a worker too.
    for (std::size_t j = 1; j < jobs && threads.start(work); ++j) {
    }
    for (std::size_t j = 0; j < jobs && threads.start(prepareAhead); ++j) {
    }
    work();
    threads.joinAll();
  }
  // Left after a stop: ready ones go with their pages and contexts here.
  q.ready.clear();
  for (std::size_t i : todo) {
    if (!outcomes[i].Checked) outcomes[i] = online::unknown("interrupted");
  }
  return outcomes;
}

}  // namespace geminiweb
