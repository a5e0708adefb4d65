// Opening a session pool of many sessions, against the least any opening has
// to do: list the directory and read every session.json whole.
//
//   pool_bench [--sessions N] [--runs R]
//
// Builds a pool of N sessions in a temporary directory, then runs each case R
// times, each run in a fresh process of its own so that peak memory (the
// process's maximum resident set) is comparable between cases. Prints the
// median time and peak memory per case. The "none" case measures the
// process's own baseline memory.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "geminiweb/store/pool.h"
#include "sys/fs.h"
#include "sys/process_env.h"

extern char** environ;

namespace {

// The bound: every entry read whole, kept as text, nothing parsed.
size_t plainLoop(const std::string& dir, std::vector<std::string>& texts) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  char buf[4096];
  while (struct dirent* de = ::readdir(d)) {
    if (de->d_name[0] == '.') continue;
    std::string rel = std::string(de->d_name) + "/session.json";
    int fd = ::openat(::dirfd(d), rel.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string text;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    texts.push_back(std::move(text));
  }
  ::closedir(d);
  return texts.size();
}

long maxRssKb() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// One measured run in this process; prints "<ns> <peak KB> <sessions>".
int runCase(const std::string& which, const std::string& dir) {
  auto start = std::chrono::steady_clock::now();
  size_t count = 0;
  std::vector<std::string> texts;
  std::shared_ptr<geminiweb::SessionPool> pool;
  if (which == "pool") {
    auto opened = geminiweb::NewSessionPool(dir, 3);
    if (!opened) {
      fmt::print(stderr, "{}\n", opened.error().Message());
      return 1;
    }
    pool = *opened;
    count = pool->sessions.size();
  } else if (which == "loop") {
    count = plainLoop(dir, texts);
  }
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  fmt::print("{} {} {}\n", ns, maxRssKb(), count);
  return 0;
}

struct Sample {
  double ms;
  long kb;
  size_t count;
};

Sample spawnCase(const std::string& self, const std::string& which, const std::string& dir) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<std::string> args = {self, "--case", which, "--dir", dir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  long long ns = 0;
  long kb = 0;
  size_t count = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(out.c_str(), "%lld %ld %zu", &ns, &kb, &count) != 3) {
    fmt::print(stderr, "case {} failed\n", which);
    std::exit(1);
  }
  return {static_cast<double>(ns) / 1e6, kb, count};
}

template <typename T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void makeFixture(const std::string& dir, int sessions) {
  for (int i = 1; i <= sessions; ++i) {
    geminiweb::GeminiSession s;
    s.Name = "session-" + std::to_string(i);
    std::string sessionDir = base::JoinPath({dir, s.Name});
    s.CookieFile = base::JoinPath({sessionDir, "cookies.json"});
    s.LastUsed = 1700000000000 + i;
    if (sys::MakeDirs(sessionDir, 0755)) std::exit(1);
    // A plain write: the fixture needs no crash safety, and fsync per file
    // would make building it the slowest part of the run.
    std::ofstream(sessionDir + "/session.json") << *geminiweb::sessionJson(s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string which, dir;
  int sessions = 10000, runs = 9;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--case") which = args[i + 1];
    if (args[i] == "--dir") dir = args[i + 1];
    if (args[i] == "--sessions") sessions = std::atoi(args[i + 1].c_str());
    if (args[i] == "--runs") runs = std::max(1, std::atoi(args[i + 1].c_str()));
  }
  if (!which.empty()) return runCase(which, dir);

  auto tmp = sys::MakeTempDir(sys::TempRoot(sys::GetEnv("TMPDIR").value_or("")), "pool-bench-");
  if (!tmp) {
    fmt::print(stderr, "{}\n", tmp.error().Message());
    return 1;
  }
  dir = base::JoinPath({*tmp, "accounts"});
  makeFixture(dir, sessions);

  std::string self = "/proc/self/exe";
  char path[4096];
  ssize_t len = ::readlink(self.c_str(), path, sizeof path - 1);
  if (len > 0) self.assign(path, static_cast<size_t>(len));

  const std::vector<std::string> cases = {"pool", "loop", "none"};
  std::vector<std::vector<Sample>> samples(cases.size());
  for (size_t c = 0; c < cases.size(); ++c) (void)spawnCase(self, cases[c], dir);  // warm up
  for (int r = 0; r < runs; ++r) {
    for (size_t c = 0; c < cases.size(); ++c) samples[c].push_back(spawnCase(self, cases[c], dir));
  }

  fmt::print("{} sessions, {} runs per case, {} cores\n", sessions, runs,
             ::sysconf(_SC_NPROCESSORS_ONLN));
  std::vector<double> ms(cases.size());
  std::vector<long> kb(cases.size());
  for (size_t c = 0; c < cases.size(); ++c) {
    std::vector<double> t;
    std::vector<long> m;
    for (const Sample& s : samples[c]) {
      t.push_back(s.ms);
      m.push_back(s.kb);
    }
    ms[c] = median(t);
    kb[c] = median(m);
    fmt::print("{:5}  median {:8.2f} ms  min {:8.2f} ms  peak {:7} KB  ({} loaded)\n", cases[c],
               ms[c], *std::min_element(t.begin(), t.end()), kb[c], samples[c].front().count);
  }
  fmt::print("pool / loop: time {:.2f}x, memory above baseline {:.2f}x\n", ms[0] / ms[1],
             static_cast<double>(kb[0] - kb[2]) / static_cast<double>(std::max(1L, kb[1] - kb[2])));
  (void)sys::RemoveTree(*tmp);
  return 0;
}
