// Times signport-status --online, the real program, against the local
// server standing in for Google, and measures the program's own peak
// resident memory and the browser's:
//   status_online_bench [RUNS] [BIG]
//
// First, the weight of the app's page: a pool of 20 signed-in sessions on
// the test server's small page (good-N) and one on its heavy page (heavy-N:
// 300 kB of inline script, 3 MiB of linked scripts, a style sheet, a font,
// images), each checked at --jobs 4, in turn for RUNS rounds, so both see the
// same machine state; the medians and their ratio are printed (bound 1.15).
// Then the count: pools of BIG/4, BIG/2 and BIG heavy sessions (200 when not
// given) at --jobs 8, once each: the time, the time per session beyond the
// smallest pool's, the program's own peak (VmHWM from /proc/PID/status,
// polled every millisecond until it exits, bound 8 MB) and the browser's
// (every process of its guard and below: the most at once, and the largest
// sum of their proportional set sizes, sampled every 0.2 s). The load average
// before and after goes with the figures. BENCH_CHROME_FLAGS adds switches
// to the browser's.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "geminiweb/store/cookie_file.h"
#include "geminiweb/store/session.h"
#include "support/google_fake.h"
#include "support/https_server.h"
#include "support/processes.h"
#include "sys/fs.h"
#include "sys/process_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "status_online_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// VmHWM of `pid` in kB; 0 once it cannot be read.
long PeakKb(pid_t pid) {
  std::istringstream in(testsupport::ReadProcFile(pid, "status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}
// BENCH_CHROME_FLAGS, appended to the browser's switches, tries a switch
// against the same pool without a rebuild.
std::string ExtraFlags() {
  const char* extra = std::getenv("BENCH_CHROME_FLAGS");
  return extra && *extra ? std::string(" ") + extra : std::string();
}

// Every process whose command line names `marker`, and every one below
// them. The browser runs below a guard that the program's launcher
// detaches, so it is found by its profile's path, which lies under the
// run's own TMPDIR. /proc is read with testsupport's plain calls: a process
// that ends during a read must not end the benchmark.
std::vector<pid_t> ProcessesOf(const std::string& marker) {
  std::vector<std::pair<pid_t, pid_t>> links;  // pid, parent
  testsupport::ForEachProcess(
      [&](pid_t pid) { links.emplace_back(pid, testsupport::ParentOf(pid)); });
  std::vector<pid_t> out = testsupport::ProcessesMentioning(marker);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (auto [pid, parent] : links) {
      if (parent == out[i] && std::find(out.begin(), out.end(), pid) == out.end()) {
        out.push_back(pid);
      }
    }
  }
  return out;
}

// A "Name:   123 kB" line's number in /proc/PID/<file>; 0 once gone.
long ProcKb(pid_t pid, const char* file, std::string_view name) {
  std::istringstream in(testsupport::ReadProcFile(pid, file));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name, 0) == 0) return std::strtol(line.c_str() + name.size(), nullptr, 10);
  }
  return 0;
}

// The proportional set size of `pid` in kB (shared pages split among their
// users, so that a sum over processes counts each page once).
long PssKb(pid_t pid) {
  return ProcKb(pid, "smaps_rollup", "Pss:");
}

struct Run {
  double seconds = 0;
  long peakKb = 0;                   // the program's own VmHWM
  long browserPssKb = 0;             // the largest sum over the browser's processes
  std::size_t browserProcesses = 0;  // the most at once, its guard's included
};

// Runs the program with `env`, whose TMPDIR is `tmp`, a folder of this run's.
Run RunStatus(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& cwd, const std::string& tmp) {
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  Run r;
  int status = 0;
  auto nextSample = Clock::now();
  while (true) {
    r.peakKb = std::max(r.peakKb, PeakKb(pid));
    if (Clock::now() >= nextSample) {
      std::vector<pid_t> below = ProcessesOf(tmp + "/");
      long pss = 0;
      for (pid_t p : below) pss += PssKb(p);
      r.browserPssKb = std::max(r.browserPssKb, pss);
      r.browserProcesses = std::max(r.browserProcesses, below.size());
      nextSample = Clock::now() + 200ms;
    }
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    std::this_thread::sleep_for(1ms);
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Die(fmt::format("signport-status {} did not exit with 0 (status {:#x})", args.back(), status));
  }
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A pool of `count` sessions of the fake's `kind`, signed in, named
// session-001 on, under `root`; returns its path. The files are dated ten
// minutes back, as a pool in use is, so that the rotation rule does not hold
// them back (the fake's good and heavy pages rotate on their own, so none is
// asked for).
std::string MakePool(const std::string& root, const std::string& kind, int count) {
  const std::string pool = root + "/pool-" + kind + "-" + std::to_string(count);
  for (int i = 1; i <= count; ++i) {
    std::string name = fmt::format("session-{:03}", i);
    std::string dir = pool + "/" + name;
    geminiweb::GeminiSession s{name, dir + "/cookies.json", 1, 0, 0};
    auto record = geminiweb::sessionJson(s);
    if (!record) Die(record.error().Message());
    if (base::Error err = sys::MakeDirs(dir, 0755)) Die(err.Message());
    if (base::Error err = sys::ReplaceFile(dir + "/session.json", *record, 0644)) {
      Die(err.Message());
    }
    std::string psid = fmt::format("{}-{}", kind, i);
    std::vector<geminiweb::Cookie> cookies = {
        {"__Secure-1PSID", psid, ".google.com", "/", 0, true, true},
        {"__Secure-1PSIDTS", "sidts-" + psid, ".google.com", "/", 0, true, true},
    };
    if (base::Error err = geminiweb::SaveCookiesToFile(cookies, s.CookieFile)) {
      Die(err.Message());
    }
    const ::timeval old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    ::utimes(s.CookieFile.c_str(), old);
  }
  return pool;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  int big = argc > 2 ? std::atoi(argv[2]) : 200;
  if (runs < 1) Die("RUNS must be at least 1");
  if (big < 4) Die("BIG must be at least 4");

  auto server = testsupport::HttpsServer::Start();
  if (!server) Die(server.error().Message());
  testsupport::ServeGoogle(**server);

  auto root =
      sys::MakeTempDir(sys::TempRoot(sys::GetEnv("TMPDIR").value_or("")), "status-online-bench-");
  if (!root) Die(root.error().Message());
  const std::string home = *root + "/home";
  if (base::Error err = sys::MakeDirs(home, 0700)) Die(err.Message());
  // Short, or the launcher would find no room for the browser's sockets
  // under it and use /tmp.
  const std::string tmp = fmt::format("/tmp/sob-{}", ::getpid());
  if (base::Error err = sys::MakeDirs(tmp, 0700)) Die(err.Message());
  auto envFor = [&](const std::string& pool) {
    return std::vector<std::string>{
        "GEMINI_ACCOUNT_DIR=" + pool,
        "HOME=" + home,
        "TMPDIR=" + tmp,
        "PATH=/usr/bin:/bin",
        "CHROME_FLAGS=" + testsupport::GoogleChromeFlagsFor(**server) + ExtraFlags(),
    };
  };
  const std::string program = SIGNPORT_STATUS_PATH;
  std::string loadBefore = LoadAverage();
  long peakKb = 0;

  const std::string small = MakePool(*root, "good", 20), heavy = MakePool(*root, "heavy", 20);
  std::vector<double> smallTimes, heavyTimes, liveTimes;
  for (int i = 0; i < runs; ++i) {
    Run a = RunStatus({program, "--online", "--jobs", "4", "--json"}, envFor(small), home, tmp);
    Run b = RunStatus({program, "--online", "--jobs", "4", "--json"}, envFor(heavy), home, tmp);
    // The live page rotates nothing in its answer, so each session asks
    // Google; a fresh pool each round, as a rotation dates its file now.
    const std::string rotating = MakePool(*root, "live", 20);
    Run c = RunStatus({program, "--online", "--jobs", "4", "--json"}, envFor(rotating), home, tmp);
    (void)sys::RemoveTree(rotating);
    smallTimes.push_back(a.seconds);
    heavyTimes.push_back(b.seconds);
    liveTimes.push_back(c.seconds);
    peakKb = std::max({peakKb, a.peakKb, b.peakKb, c.peakKb});
    std::printf(
        "round %d: twenty at --jobs 4, small page %.2f s, heavy page %.2f s, small page with a "
        "rotation asked for each %.2f s\n",
        i + 1, a.seconds, b.seconds, c.seconds);
  }
  double ms = Median(smallTimes), mh = Median(heavyTimes);
  std::printf("median of %d: small page %.2f s, heavy page %.2f s, ratio %.2f (bound 1.15)\n", runs,
              ms, mh, mh / ms);
  std::printf("the rotation: %.1f ms a session beside the small page's check\n",
              1000.0 * (Median(liveTimes) - ms) / 20);

  std::vector<std::pair<int, Run>> counts;
  for (int n : {big / 4, big / 2, big}) {
    const std::string pool = MakePool(*root, "heavy", n);
    Run r = RunStatus({program, "--online", "--jobs", "8", "--json"}, envFor(pool), home, tmp);
    peakKb = std::max(peakKb, r.peakKb);
    counts.emplace_back(n, r);
    std::printf(
        "%d heavy sessions at --jobs 8: %.2f s; the program's peak %.1f MB; the browser's "
        "most %zu processes, %.0f MB at most (PSS)\n",
        n, r.seconds, static_cast<double>(r.peakKb) / 1024.0, r.browserProcesses,
        static_cast<double>(r.browserPssKb) / 1024.0);
  }
  const auto& [n0, r0] = counts.front();
  for (std::size_t i = 1; i < counts.size(); ++i) {
    const auto& [n, r] = counts[i];
    std::printf("per session beyond %d: %.1f ms (%d to %d sessions)\n", n0,
                1000.0 * (r.seconds - r0.seconds) / (n - n0), n0, n);
  }
  std::printf("peak resident memory of signport-status itself: %.1f MB (bound 8 MB)\n",
              static_cast<double>(peakKb) / 1024.0);
  std::printf("load average before: %s; after: %s\n", loadBefore.c_str(), LoadAverage().c_str());
  static_cast<void>(sys::RemoveTree(*root));
  (void)sys::RemoveTree(tmp);
  return 0;
}
