// The bash completions of signport and signport-status as a user meets them:
// an interactive bash on a terminal of its own (a pty), the completion
// sourced, a Tab pressed, and the line then run as the arguments of printf,
// so that what the test reads back is the words the shell made of it. A name
// inserted unquoted splits, leaves a quote open, or runs its $(...).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An interactive bash on a pty, killed and reaped when it goes.
class Terminal {
 public:
  Terminal(const std::string& cwd, const std::vector<std::string>& env) {
    pid_ = ::forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      std::vector<char*> envp;
      for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      const char* argv[] = {"bash", "--norc", "--noprofile", "-i", nullptr};
      ::execve("/bin/bash", const_cast<char**>(argv), envp.data());
      ::_exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool started() const { return pid_ > 0; }
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads until `want` has been seen, for at most `limit`; an empty `want`
  // reads until bash is gone. Returns whether it got there.
  bool ReadUntil(const std::string& want, std::chrono::milliseconds limit = 10s) {
    auto until = Clock::now() + limit;
    while (want.empty() || seen_.find(want) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left <= 0ms) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return want.empty();  // EIO: bash and all it started are gone
      seen_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& seen() const { return seen_; }

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
  std::string seen_;
};

// The lines "ARG:<word>:END" that the printf of the completed line writes;
// its format says "\x41RG", so that the line as shown never reads so.
std::vector<std::string> WordsIn(const std::string& out) {
  std::vector<std::string> words;
  std::size_t at = 0;
  const std::string open = "ARG:", close = ":END\r";
  while ((at = out.find(open, at)) != std::string::npos) {
    at += open.size();
    std::size_t end = out.find(close, at);
    if (end == std::string::npos) break;
    words.push_back(out.substr(at, end - at));
    at = end;
  }
  return words;
}

struct Case {
  std::string name;
  std::string typed;               // after the program's name and a space, then a Tab
  std::vector<std::string> words;  // the words of the completed line
};

class CompletionTest : public ::testing::Test {
 protected:
  CompletionTest() {
    ::umask(022);
    EXPECT_EQ(::mkdir(pool.c_str(), 0755), 0);
    EXPECT_EQ(::mkdir(home.c_str(), 0755), 0);
  }
  void Session(const std::string& name) {
    std::string dir = pool + "/" + name;
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << name;
    std::ofstream(dir + "/session.json")
        << "{\"name\": \"" << name
        << "\", \"cookie_file\": \"x\", \"last_used\": 1, \"active_count\": 0, "
           "\"rate_limit_end\": 0}";
  }

  // Types `line` and a Tab, then runs the completed line as printf's
  // arguments, and gives the words printf saw.
  std::vector<std::string> Complete(const std::string& line) {
    std::string bin = SIGNPORT_STATUS_PATH;
    Terminal t(home, {"PATH=" + bin.substr(0, bin.rfind('/')) + ":/usr/bin:/bin",
                      "GEMINI_ACCOUNT_DIR=" + pool, "HOME=" + home, "TERM=dumb",
                      "INPUTRC=/dev/null", "PS1=$ ", "HISTFILE=/dev/null"});
    EXPECT_TRUE(t.started());
    if (!t.started()) return {};
    // Readline takes the keys only once the sourcing is done: typed ahead,
    // the terminal's line editing would see them first. Readline shows what
    // it reads itself; the terminal's echo of keys typed ahead while a
    // command runs would only mix with the command's output.
    t.Type("stty -echo; source '" COMPLETION_DIR "/signport' && echo READY\r");
    EXPECT_TRUE(t.ReadUntil("\nREADY")) << t.seen();
    // Ctrl+A goes to the line's start, before the program's name.
    t.Type(line + "\t\x01printf '\\x41RG:%s:END\\n' \rexit\r");
    // A line left in an open quote never gets to the exit.
    EXPECT_TRUE(t.ReadUntil("", 3s)) << t.seen();
    return WordsIn(t.seen());
  }

  testsupport::TempDir tmp{"completion-"};
  const std::string pool = tmp.path("pool");
  const std::string home = tmp.path("home");
};

TEST_F(CompletionTest, NamesAreInsertedAsOneWordAndRunNothing) {
  const std::string hostile = "we$(touch PWNED)ird";  // PWNED would land in the home
  for (const std::string& name : {hostile, std::string("it's"), std::string("space name"),
                                  std::string("work-1"), std::string("work-2")}) {
    Session(name);
  }
  // A folder that is no session: signport-status NAME says not-a-session.
  ASSERT_EQ(::mkdir((pool + "/notes").c_str(), 0755), 0);

  const Case cases[] = {
      {"Hostile", "signport-status we", {"signport-status", hostile}},
      {"HostileInSingleQuotes", "signport 'we", {"signport", hostile}},
      {"HostileTypedEscaped", "signport-status we\\$\\(", {"signport-status", hostile}},
      {"Quote", "signport it", {"signport", "it's"}},
      {"QuoteInDoubleQuotes", "signport-status \"it", {"signport-status", "it's"}},
      {"Space", "signport-status sp", {"signport-status", "space name"}},
      {"SpaceTypedEscaped", "signport space\\ n", {"signport", "space name"}},
      {"AfterAnOption", "signport -v sp", {"signport", "-v", "space name"}},
      {"AfterTheEndOfOptions",
       "signport-status --json -- it",
       {"signport-status", "--json", "--", "it's"}},
      {"NotASession", "signport-status no", {"signport-status", "no"}},
      {"Option", "signport-status --jo", {"signport-status", "--jobs"}},
      {"NoNameForJobs", "signport-status --jobs ", {"signport-status", "--jobs"}},
      {"NoNameForMinUsable", "signport-status --min-usable ", {"signport-status", "--min-usable"}},
      {"SignportTakesOneName", "signport work-1 ", {"signport", "work-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Complete(c.typed), c.words);
  }
  EXPECT_EQ(testsupport::NamesIn(home), std::vector<std::string>{});
}

}  // namespace
