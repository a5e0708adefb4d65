// Times signport-status --online, the real program, against the local
// server standing in for Google, and measures the program's own peak
// resident memory:
//   status_online_bench [RUNS] [JOBS]
//
// A pool of 20 signed-in sessions (the server's good-N sessions, so every
// check ends signed-in and refreshes its file). Each round runs the program
// on one session of it (`--online session-01`) and on all twenty
// (`--online --jobs 4`, or JOBS), in turn, so both see the same machine state; the
// medians of the wall times and their ratio are printed. The program's own
// peak (VmHWM from /proc/PID/status, polled every millisecond until it
// exits) leaves out the browser, which runs in processes of its own. The
// load average before and after goes with the figures. BENCH_CHROME_FLAGS
// adds switches to the browser's.
#include <fcntl.h>
#include <sys/stat.h>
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
  std::ifstream in(fmt::format("/proc/{}/status", pid));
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

struct Run {
  double seconds = 0;
  long peakKb = 0;
};

Run RunStatus(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& cwd) {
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
  while (true) {
    r.peakKb = std::max(r.peakKb, PeakKb(pid));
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

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  std::string jobs = argc > 2 ? argv[2] : "4";
  if (runs < 1) Die("RUNS must be at least 1");

  auto server = testsupport::HttpsServer::Start();
  if (!server) Die(server.error().Message());
  testsupport::ServeGoogle(**server);

  auto root =
      sys::MakeTempDir(sys::TempRoot(sys::GetEnv("TMPDIR").value_or("")), "status-online-bench-");
  if (!root) Die(root.error().Message());
  const std::string pool = *root + "/pool", home = *root + "/home";
  if (base::Error err = sys::MakeDirs(home, 0700)) Die(err.Message());
  for (int i = 1; i <= 20; ++i) {
    std::string name = fmt::format("session-{:02}", i);
    std::string dir = pool + "/" + name;
    geminiweb::GeminiSession s{name, dir + "/cookies.json", 1, 0, 0};
    auto record = geminiweb::sessionJson(s);
    if (!record) Die(record.error().Message());
    if (base::Error err = sys::MakeDirs(dir, 0755)) Die(err.Message());
    if (base::Error err = sys::ReplaceFile(dir + "/session.json", *record, 0644)) {
      Die(err.Message());
    }
    std::string psid = fmt::format("good-{}", i);
    std::vector<geminiweb::Cookie> cookies = {
        {"__Secure-1PSID", psid, ".google.com", "/", 0, true, true},
        {"__Secure-1PSIDTS", "sidts-" + psid, ".google.com", "/", 0, true, true},
    };
    if (base::Error err = geminiweb::SaveCookiesToFile(cookies, s.CookieFile)) {
      Die(err.Message());
    }
  }

  const std::vector<std::string> env = {
      "GEMINI_ACCOUNT_DIR=" + pool,
      "HOME=" + home,
      "TMPDIR=/tmp",
      "PATH=/usr/bin:/bin",
      "CHROME_FLAGS=" + testsupport::GoogleChromeFlagsFor(**server) + ExtraFlags(),
  };
  const std::string program = SIGNPORT_STATUS_PATH;
  std::string loadBefore = LoadAverage();
  std::vector<double> one, twenty;
  long peakKb = 0;
  for (int i = 0; i < runs; ++i) {
    Run a = RunStatus({program, "--online", "--json", "session-01"}, env, home);
    Run b = RunStatus({program, "--online", "--jobs", jobs, "--json"}, env, home);
    one.push_back(a.seconds);
    twenty.push_back(b.seconds);
    peakKb = std::max({peakKb, a.peakKb, b.peakKb});
    std::printf("round %d: one session %.2f s, twenty at --jobs %s %.2f s\n", i + 1, a.seconds,
                jobs.c_str(), b.seconds);
  }
  double m1 = Median(one), m20 = Median(twenty);
  std::printf("median of %d: one session %.2f s, twenty sessions %.2f s, ratio %.2f (bound 2.00)\n",
              runs, m1, m20, m20 / m1);
  std::printf("peak resident memory of signport-status itself: %.1f MB (bound 8 MB)\n",
              static_cast<double>(peakKb) / 1024.0);
  std::printf("load average before: %s; after: %s\n", loadBefore.c_str(), LoadAverage().c_str());
  static_cast<void>(sys::RemoveTree(*root));
  return 0;
}
