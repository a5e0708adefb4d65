// Times one login of the real signport program against its floor, each as
// whole processes, over repeated runs taken in turn so that both see the same
// machine state:
//   login_bench [RUNS] [--quick]
//
// A login run starts signport with every signal at its default disposition and
// none blocked, HOME in a fresh directory (which is also its working
// directory, so no .env is read), a short TMPDIR, and CHROME_FLAGS pointing
// gemini.google.com at a local HTTPS server that sets two cookies. Once
// /proc/PID/status shows SIGINT and SIGTERM both caught, signport is waiting
// for the user (the page has loaded); the benchmark polls for that every
// millisecond, sends SIGINT and times the run to the process's exit, checking
// the success line and the cookie file.
//
// The floor is the same browser with the same switches and a window, launched,
// connected and closed by our client with no page work
// (cdp_bench_job floor-window), under the same HOME and TMPDIR.
//
// Every browser shows its window on one X display for the whole benchmark:
// the one DISPLAY names, else an Xvfb that the benchmark starts and ends
// itself.
//
// Unless --quick is given, one more login stays in its wait for 60 seconds to
// measure what waiting costs signport in CPU time. With BENCH_STEPS set, each
// round also runs the login's steps in cdp_bench_job and prints their medians.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/https_server.h"
#include "support/processes.h"
#include "sys/fs.h"
#include "sys/process_env.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The Xvfb the benchmark started, if any: a failed run ends it too.
pid_t startedXvfb = -1;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "login_bench: %s\n", what.c_str());
  if (startedXvfb > 0) ::kill(startedXvfb, SIGTERM);
  std::exit(1);
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string Slurp(const std::string& path) {
  auto text = sys::ReadFile(path);
  return text ? *text : "";
}

// This process's environment with `changes` made: a value sets the variable,
// none removes it.
std::vector<std::string> EnvWith(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!changes.contains(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

// Starts `args` in `cwd` with `env`, standard output and error to files,
// every signal at its default disposition and none blocked: a benchmark run
// from the background of a non-interactive shell would otherwise hand
// signport SIGINT ignored.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& cwd, const std::string& outFile, const std::string& errFile) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) Die(args[0] + ": " + std::strerror(rc));
  return pid;
}

// A member of /proc/PID/status ("SigCgt", "VmHWM"), as its text; "" when the
// process or the member is not there.
std::string StatusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name + ":")) return line.substr(name.size() + 1);
  }
  return "";
}

// True once the process catches both SIGINT (bit 2) and SIGTERM (bit 15):
// signport installs its handler as its wait for the user begins.
bool CatchesStopSignals(pid_t pid) {
  std::string mask = StatusField(pid, "SigCgt");
  if (mask.empty()) return false;
  unsigned long long bits = std::strtoull(mask.c_str(), nullptr, 16);
  return (bits & 0x2) && (bits & 0x4000);
}

long PeakResidentKb(pid_t pid) {
  return std::strtol(StatusField(pid, "VmHWM").c_str(), nullptr, 10);
}

// CPU time the process has used, in seconds: utime + stime of /proc/PID/stat
// (clock ticks), and the threads' run times of /proc/PID/task/*/schedstat
// (nanoseconds), the finer of the two.
struct CpuTime {
  double statSeconds = 0;
  double schedSeconds = 0;
};

CpuTime CpuOf(pid_t pid) {
  CpuTime t;
  std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) Die("no /proc/PID/stat");
  // After the command's closing parenthesis: state (field 3) ... utime (14),
  // stime (15).
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  t.statSeconds = (std::stod(fields.at(11)) + std::stod(fields.at(12))) / tick;
  std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  if (auto tasks = sys::ListDir(taskDir)) {
    for (auto& task : *tasks) {
      std::string sched = Slurp(taskDir + "/" + task.name + "/schedstat");
      t.schedSeconds += std::strtod(sched.c_str(), nullptr) / 1e9;
    }
  }
  return t;
}

int Reap(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) Die("waitpid failed");
  return status;
}

bool ExitedWell(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The X display every browser window goes to.
class Display {
 public:
  Display() {
    if (const char* d = std::getenv("DISPLAY"); d && *d) return;
    int fds[2];
    if (::pipe(fds) != 0) Die("pipe failed");
    std::string fd = std::to_string(fds[1]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    // Not on our output either, which a pipe may be reading to its end.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd,  "-nolisten",
                                     "tcp",  "-screen",    "0", "1920x1080x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (int rc = posix_spawnp(&xvfb_, "Xvfb", &fa, nullptr, argv.data(), environ); rc != 0) {
      Die(std::string("no DISPLAY, and Xvfb could not be started: ") + std::strerror(rc));
    }
    posix_spawn_file_actions_destroy(&fa);
    startedXvfb = xvfb_;
    ::close(fds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) Die("Xvfb did not report its display");
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~Display() {
    if (xvfb_ <= 0) return;
    ::kill(xvfb_, SIGTERM);
    ::waitpid(xvfb_, nullptr, 0);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

 private:
  pid_t xvfb_ = -1;
};

struct LoginSample {
  double total = 0;                // start to exit
  double toWait = 0;               // start to the wait for the signal
  double afterSignal = 0;          // the signal to exit
  long hwmAtWaitKb = 0;            // VmHWM just before the signal
  long hwmAtExitKb = 0;            // VmHWM last read before the process was gone
  std::optional<CpuTime> idleCpu;  // CPU used during a long wait, when asked
};

class Bench {
 public:
  Bench(std::string signport, std::string job, std::string chromeFlags)
      : signport_(std::move(signport)), job_(std::move(job)), flags_(std::move(chromeFlags)) {
    // Short: the browser's socket paths under it have a length limit.
    char tmpl[] = "/tmp/lb-XXXXXX";
    if (!::mkdtemp(tmpl)) Die("mkdtemp failed");
    tmp_ = tmpl;
  }
  ~Bench() { (void)sys::RemoveTree(tmp_); }

  double Floor() {
    std::string home = NewHome();
    auto start = Clock::now();
    pid_t pid = Spawn({job_, "floor-window"}, Env(home), home, home + "/out", home + "/err");
    int status = Reap(pid);
    double secs = Seconds(Clock::now() - start);
    if (!ExitedWell(status)) Die("floor failed: " + Slurp(home + "/err"));
    Done(home);
    return secs;
  }

  LoginSample Login(std::optional<std::chrono::seconds> idle = std::nullopt) {
    std::string home = NewHome();
    LoginSample s;
    auto start = Clock::now();
    pid_t pid = Spawn({signport_, "bench"}, Env(home), home, home + "/out", home + "/err");
    while (!CatchesStopSignals(pid)) {
      if (int st; ::waitpid(pid, &st, WNOHANG) == pid) {
        Die("signport ended before its wait: " + Slurp(home + "/out") + Slurp(home + "/err"));
      }
      if (Clock::now() - start > 60s) {
        ::kill(pid, SIGKILL);
        Reap(pid);
        Die("signport did not begin to wait within 60 s");
      }
      std::this_thread::sleep_for(1ms);
    }
    auto waiting = Clock::now();
    if (idle) {
      CpuTime before = CpuOf(pid);
      std::this_thread::sleep_for(*idle);
      CpuTime after = CpuOf(pid);
      s.idleCpu =
          CpuTime{after.statSeconds - before.statSeconds, after.schedSeconds - before.schedSeconds};
    }
    s.hwmAtWaitKb = PeakResidentKb(pid);
    auto signalled = Clock::now();
    ::kill(pid, SIGINT);
    // The capture and the save run after the signal: the peak is read again
    // every millisecond until the process is gone. (The rusage of its end
    // would not do: it takes in the children it reaped, such as the launch's
    // short-lived middle process.)
    int status = 0;
    while (true) {
      long kb = PeakResidentKb(pid);
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      s.hwmAtExitKb = std::max(s.hwmAtExitKb, kb);
      std::this_thread::sleep_for(1ms);
    }
    auto end = Clock::now();
    s.total = Seconds(end - start);
    s.toWait = Seconds(waiting - start);
    s.afterSignal = Seconds(end - signalled);
    std::string out = Slurp(home + "/out");
    std::string err = Slurp(home + "/err");
    if (!ExitedWell(status) || !out.ends_with("Session saved successfully: bench\n") ||
        !err.empty()) {
      Die("login failed: " + out + err);
    }
    std::string cookies = Slurp(home + "/.relaymoor/gemini-accounts/bench/cookies.json");
    if (cookies.find("\"SID\"") == std::string::npos ||
        cookies.find("\"NID\"") == std::string::npos) {
      Die("the cookie file lacks the server's cookies: " + cookies);
    }
    Done(home);
    return s;
  }

  // The login's steps in cdp_bench_job, each step's time in milliseconds.
  std::vector<std::pair<std::string, double>> Steps() {
    std::string home = NewHome();
    std::vector<std::string> env = Env(home);
    env.push_back("BENCH_STEPS=1");
    pid_t pid =
        Spawn({job_, "login", home + "/cookies.json"}, env, home, home + "/out", home + "/err");
    int status = Reap(pid);
    std::string err = Slurp(home + "/err");
    if (!ExitedWell(status)) Die("login steps failed: " + err);
    std::vector<std::pair<std::string, double>> steps;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
      // "name     12.3 ms"; the name may hold a space ("new page").
      std::size_t ms = line.rfind(" ms");
      if (ms == std::string::npos) continue;
      std::size_t num = line.find_last_of(' ', line.find_last_not_of(' ', ms - 1));
      std::string name = line.substr(0, line.find_last_not_of(' ', num) + 1);
      steps.emplace_back(name, std::strtod(line.c_str() + num + 1, nullptr));
    }
    Done(home);
    return steps;
  }

 private:
  std::string NewHome() {
    auto home = sys::MakeTempDir(sys::TempRoot(sys::GetEnv("TMPDIR").value_or("")), "login-bench-");
    if (!home) Die(home.error().Message());
    return *home;
  }

  // Nothing of a run is left for the next: the browser's profile went with
  // its guard, and the home goes here.
  void Done(const std::string& home) {
    testsupport::Eventually([&] { return testsupport::ProcessesMentioning(tmp_ + "/").empty(); });
    (void)sys::RemoveTree(home);
  }

  std::vector<std::string> Env(const std::string& home) const {
    return EnvWith({{"HOME", home},
                    {"TMPDIR", tmp_},
                    {"CHROME_FLAGS", flags_},
                    {"GEMINI_ACCOUNT_DIR", std::nullopt},
                    {"GEMINI_BROWSER_VISIBLE", std::nullopt},
                    {"GEMINI_MAX_SESSIONS", std::nullopt},
                    {"BENCH_STEPS", std::nullopt}});
  }

  std::string signport_, job_, flags_, tmp_;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else {
      runs = std::max(1, std::atoi(argv[i]));
    }
  }
  const bool steps = std::getenv("BENCH_STEPS") != nullptr;
  Display display;

  auto server = testsupport::HttpsServer::Start();
  if (!server) Die("server: " + server.error().Message());
  (*server)->Route("/app", [](const auto&) {
    // A signed-in capture: the SID of the whole of google.com.
    return testsupport::Response{
        .headers = {{"Set-Cookie", "SID=abc; Domain=google.com; Path=/; Secure; HttpOnly"},
                    {"Set-Cookie", "NID=42; Domain=google.com; Path=/"}},
        .body = "<title>Gemini</title><p>Sign in</p>"};
  });
  Bench bench(SIGNPORT_PATH, CDP_BENCH_JOB_PATH, testsupport::ChromeFlagsFor(**server));

  // Warms the page cache once, outside the figures.
  bench.Floor();
  bench.Login();

  std::vector<double> floors, logins, toWait, afterSignal;
  std::map<std::string, std::vector<double>> stepTimes;
  std::vector<std::string> stepOrder;
  long hwm = 0, maxRss = 0;
  for (int i = 0; i < runs; ++i) {
    floors.push_back(bench.Floor());
    LoginSample s = bench.Login();
    logins.push_back(s.total);
    toWait.push_back(s.toWait);
    afterSignal.push_back(s.afterSignal);
    hwm = std::max(hwm, s.hwmAtWaitKb);
    maxRss = std::max(maxRss, s.hwmAtExitKb);
    if (steps) {
      for (auto& [name, ms] : bench.Steps()) {
        if (!stepTimes.contains(name)) stepOrder.push_back(name);
        stepTimes[name].push_back(ms);
      }
    }
  }

  double fm = Median(floors), lm = Median(logins);
  std::printf("cores: %u, runs: %d, display %s\n", std::thread::hardware_concurrency(), runs,
              std::getenv("DISPLAY"));
  std::printf("floor (launch with a window, connect, close): median %.3f s\n", fm);
  std::printf("login (start to exit): median %.3f s\n", lm);
  std::printf("  of which start to waiting: median %.3f s, signal to exit: median %.3f s\n",
              Median(toWait), Median(afterSignal));
  std::printf("ratio login/floor: %.2f\n", lm / fm);
  std::printf("signport peak resident (VmHWM): %ld kB before the signal, %ld kB at exit\n", hwm,
              maxRss);
  if (steps) {
    std::printf("login steps (cdp_bench_job login), medians:\n");
    for (auto& name : stepOrder) {
      std::printf("  %-9s %7.1f ms\n", name.c_str(), Median(stepTimes[name]));
    }
  }
  if (!quick) {
    LoginSample idle = bench.Login(60s);
    std::printf("signport CPU during a 60 s wait: %.0f ms (utime+stime), %.3f ms (schedstat)\n",
                idle.idleCpu->statSeconds * 1e3, idle.idleCpu->schedSeconds * 1e3);
  }
  return 0;
}
