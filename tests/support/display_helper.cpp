// Stands for a test process that needs a display: gets one, prints DISPLAY,
// and exits when its standard input ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/display.h"

int main() {
  if (base::Error failed = testsupport::EnsureDisplay()) {
    std::fprintf(stderr, "%s\n", failed.Message().c_str());
    return 1;
  }
  std::printf("%s\n", std::getenv("DISPLAY"));
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
