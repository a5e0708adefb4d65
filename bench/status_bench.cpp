// The status report on disk for a large pool, against the least such a
// report has to do: list the pool and read both files of every session.
//
//   status_bench [--sessions N] [--runs R]
//
// Builds a pool of N signed-in sessions (a cookie file of 20 cookies each) in
// a temporary directory, then runs each case R times, each in a fresh
// process: "tool" is signport-status itself (text, then --json) with its
// output to /dev/null, "loop" this program's own plain loop, "none" this
// program doing nothing. Every case is timed from the parent, spawn to
// exit, so each carries the same start-up cost; the peak memory is the
// child's maximum resident set (wait4's rusage). Prints the median per case.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "geminiweb/store/cookie_file.h"
#include "geminiweb/store/session.h"
#include "sys/fs.h"
#include "sys/process_env.h"

extern char** environ;

namespace {

// The bound: every session folder's two files read whole, nothing parsed,
// nothing kept but a count.
int plainLoop(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 1;
  char buf[65536];
  size_t bytes = 0, files = 0;
  while (struct dirent* de = ::readdir(d)) {
    if (de->d_name[0] == '.') continue;
    for (const char* file : {"/session.json", "/cookies.json"}) {
      std::string rel = std::string(de->d_name) + file;
      int fd = ::openat(::dirfd(d), rel.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes += static_cast<size_t>(n);
      ::close(fd);
      ++files;
    }
  }
  ::closedir(d);
  return files > 0 && bytes > 0 ? 0 : 1;
}

struct Sample {
  double ms;
  long kb;
};

Sample spawnTimed(const std::vector<std::string>& args, const std::string& pool) {
  std::string env = "GEMINI_ACCOUNT_DIR=" + pool;
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(env.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  // The tool exits 0: every session of the fixture is saved.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "{} failed (status {:#x})\n", args[0], status);
    std::exit(1);
  }
  return {static_cast<double>(ns) / 1e6, ru.ru_maxrss};
}

template <typename T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void makeFixture(const std::string& dir, int sessions) {
  std::vector<geminiweb::Cookie> cookies;
  for (int i = 0; i < 20; ++i) {
    cookies.push_back({i == 0 ? "__Secure-1PSID" : fmt::format("COOKIE_{}", i),
                       std::string(100, static_cast<char>('a' + i)), ".google.com", "/",
                       1800000000.5, true, true});
  }
  std::string cookieText = *geminiweb::CookieListJson(cookies);
  for (int i = 1; i <= sessions; ++i) {
    geminiweb::GeminiSession s;
    s.Name = "session-" + std::to_string(i);
    std::string sessionDir = base::JoinPath({dir, s.Name});
    s.CookieFile = base::JoinPath({sessionDir, "cookies.json"});
    s.LastUsed = 1700000000000 + i;
    if (sys::MakeDirs(sessionDir, 0755)) std::exit(1);
    // Plain writes: the fixture needs no crash safety.
    std::ofstream(sessionDir + "/session.json") << *geminiweb::sessionJson(s);
    std::ofstream(s.CookieFile) << cookieText;
    ::chmod(s.CookieFile.c_str(), 0600);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int sessions = 10000, runs = 9;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--loop" && i + 1 < args.size()) return plainLoop(args[i + 1]);
    if (args[i] == "--none") return 0;
    if (i + 1 < args.size() && args[i] == "--sessions") sessions = std::atoi(args[i + 1].c_str());
    if (i + 1 < args.size() && args[i] == "--runs")
      runs = std::max(1, std::atoi(args[i + 1].c_str()));
  }

  auto tmp = sys::MakeTempDir(sys::TempRoot(sys::GetEnv("TMPDIR").value_or("")), "status-bench-");
  if (!tmp) {
    fmt::print(stderr, "{}\n", tmp.error().Message());
    return 1;
  }
  std::string dir = base::JoinPath({*tmp, "accounts"});
  makeFixture(dir, sessions);

  std::string self = "/proc/self/exe";
  char path[4096];
  ssize_t len = ::readlink(self.c_str(), path, sizeof path - 1);
  if (len > 0) self.assign(path, static_cast<size_t>(len));

  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"tool", {SIGNPORT_STATUS_PATH}},
      {"json", {SIGNPORT_STATUS_PATH, "--json"}},
      {"loop", {self, "--loop", dir}},
      {"none", {self, "--none"}},
  };
  std::vector<std::vector<Sample>> samples(cases.size());
  for (const Case& c : cases) (void)spawnTimed(c.args, dir);  // warm up the page cache
  for (int r = 0; r < runs; ++r) {
    for (size_t c = 0; c < cases.size(); ++c) samples[c].push_back(spawnTimed(cases[c].args, dir));
  }

  fmt::print("{} sessions, {} runs per case, {} cores\n", sessions, runs,
             ::sysconf(_SC_NPROCESSORS_ONLN));
  std::vector<double> ms(cases.size());
  for (size_t c = 0; c < cases.size(); ++c) {
    std::vector<double> t;
    std::vector<long> m;
    for (const Sample& s : samples[c]) {
      t.push_back(s.ms);
      m.push_back(s.kb);
    }
    ms[c] = median(t);
    fmt::print("{:5}  median {:8.2f} ms  min {:8.2f} ms  peak {:7} KB (max {})\n", cases[c].name,
               ms[c], *std::min_element(t.begin(), t.end()), median(m),
               *std::max_element(m.begin(), m.end()));
  }
  fmt::print("tool / loop: {:.2f}x; --json / loop: {:.2f}x\n", ms[0] / ms[2], ms[1] / ms[2]);
  (void)sys::RemoveTree(*tmp);
  return 0;
}
