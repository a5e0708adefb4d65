// The test server's Google on its own, for trying the tools by hand:
//
//   build/asan/tests/support/fake_google &    # prints the CHROME_FLAGS to use
//   CHROME_FLAGS='...' signport-status --online
//
// Sessions are told by their __Secure-1PSID value, as google_fake.h lists
// (good-1, live-1, refused-1, expired-1, guest-1, hang-1, ...). It serves
// until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>

#include "support/google_fake.h"
#include "support/https_server.h"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the server's threads start, so that they inherit it and
  // the signal comes to sigwait alone.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  auto server = testsupport::HttpsServer::Start();
  if (!server) {
    std::fprintf(stderr, "fake_google: %s\n", server.error().Message().c_str());
    return 1;
  }
  testsupport::ServeGoogle(**server);
  std::printf("CHROME_FLAGS=%s\n", testsupport::GoogleChromeFlagsFor(**server).c_str());
  std::fflush(stdout);
  int signo = 0;
  sigwait(&stop, &signo);
  return 0;
}
