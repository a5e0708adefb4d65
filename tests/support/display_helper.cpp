// Stands for a test process that needs a display: gets one twice, prints
// both on one line, and exits when its standard input ends.
#include <unistd.h>

#include <cstdio>

#include "support/display.h"

int main() {
  auto first = testsupport::EnsureDisplay();
  auto again = testsupport::EnsureDisplay();
  if (!first || !again) {
    std::fprintf(stderr, "%s\n", (first ? again : first).error().Message().c_str());
    return 1;
  }
  std::printf("%s %s\n", first->c_str(), again->c_str());
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
