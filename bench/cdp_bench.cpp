// Times the browser job against its floor, each as whole processes, over
// repeated runs taken in turn so that both see the same machine state:
//   cdp_bench [RUNS]
// The floor is the same browser with the same switches, launched, connected
// and closed by our client with no page work; the job adds a page with the
// laptop emulation, a navigation to the local test page, the cookie read and
// the cookie file.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/https_server.h"
#include "sys/fs.h"
#include "sys/process_env.h"

extern char** environ;

namespace {

struct Sample {
  double seconds;
  long peakKb;
};

Sample RunOnce(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::exit(1);
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  int status = 0;
  ::waitpid(pid, &status, 0);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(out[0]);
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[1].c_str());
    std::exit(1);
  }
  return {secs, std::strtol(text.c_str(), nullptr, 10)};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  auto server = testsupport::HttpsServer::Start();
  if (!server) {
    std::fprintf(stderr, "server: %s\n", server.error().Message().c_str());
    return 1;
  }
  (*server)->Route("/app", [](const auto&) {
    return testsupport::Response{.headers = {{"Set-Cookie", "SID=abc; Path=/; Secure; HttpOnly"},
                                             {"Set-Cookie", "NID=42; Domain=google.com; Path=/"}},
                                 .body = "<title>Gemini</title><p>test page</p>"};
  });
  // BENCH_EXTRA_FLAGS: more switches for both cases, to try their effect.
  std::string flags = testsupport::ChromeFlagsFor(**server);
  if (const char* extra = std::getenv("BENCH_EXTRA_FLAGS")) flags += std::string(" ") + extra;
  ::setenv("CHROME_FLAGS", flags.c_str(), 1);
  auto dir = sys::MakeTempDir(sys::TempRoot(sys::GetEnv("TMPDIR").value_or("")), "cdp-bench-");
  if (!dir) return 1;

  std::string job = std::string(argv[0]) + "_job";
  std::vector<double> floorTimes, jobTimes;
  long floorPeak = 0, jobPeak = 0;
  RunOnce({job, "floor"});  // warm the page cache once, outside the figures
  for (int i = 0; i < runs; ++i) {
    Sample f = RunOnce({job, "floor"});
    Sample j = RunOnce({job, "job", "https://gemini.google.com/app", *dir + "/cookies.json"});
    floorTimes.push_back(f.seconds);
    jobTimes.push_back(j.seconds);
    floorPeak = std::max(floorPeak, f.peakKb);
    jobPeak = std::max(jobPeak, j.peakKb);
  }
  double fm = Median(floorTimes), jm = Median(jobTimes);
  std::printf("cores: %u, runs: %d\n", std::thread::hardware_concurrency(), runs);
  std::printf("floor (launch, connect, close): median %.3f s\n", fm);
  std::printf("job (+ page, navigate, cookies, file): median %.3f s\n", jm);
  std::printf("ratio job/floor: %.2f\n", jm / fm);
  std::printf("our process peak resident: floor %ld kB, job %ld kB\n", floorPeak, jobPeak);
  (void)sys::RemoveTree(*dir);
  return 0;
}
