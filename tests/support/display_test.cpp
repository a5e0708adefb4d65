// The tests' own X display: an Xvfb per test process when DISPLAY is unset,
// gone with that process however it ends.
#include "support/display.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/child_process.h"
#include "support/processes.h"
#include "support/scratch.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// Whether an X server accepts connections on display ":N".
bool Accepts(const std::string& display) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = "/tmp/.X11-unix/X" + display.substr(1);
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The helper's display, once it has one; both of its calls must give the
// same: one Xvfb serves the whole process.
std::string StartedDisplay(Child& helper) {
  EXPECT_TRUE(helper.WaitForOutputEnding("\n", 30s)) << helper.Errors();
  std::string out = helper.Output();
  if (!out.empty()) out.pop_back();
  std::size_t space = out.find(' ');
  if (space == std::string::npos) {
    ADD_FAILURE() << "the helper printed " << out;
    return "";
  }
  EXPECT_EQ(out.substr(space + 1), out.substr(0, space)) << "a second Xvfb";
  return out.substr(0, space);
}

ChildSpec HelperWith(std::optional<std::string> display) {
  ChildSpec spec;
  spec.program = DISPLAY_HELPER;
  spec.env = {{"DISPLAY", std::move(display)}};
  return spec;
}

TEST(DisplayTest, WithoutDisplayAProcessGetsAnXvfbThatEndsWithIt) {
  // Ended by a normal exit.
  auto first = Child::Start(HelperWith(std::nullopt));
  ASSERT_TRUE(first) << first.error().Message();
  std::string display = StartedDisplay(**first);
  ASSERT_FALSE(display.empty());
  ASSERT_EQ(display[0], ':') << display;
  EXPECT_TRUE(Accepts(display)) << display;
  (*first)->CloseInput();
  EXPECT_EQ((*first)->Wait(30s), 0);
  EXPECT_TRUE(Eventually([&] { return !Accepts(display); })) << display << " is left running";

  // Ended with the process when it is killed.
  auto second = Child::Start(HelperWith(""));  // empty counts as unset
  ASSERT_TRUE(second) << second.error().Message();
  display = StartedDisplay(**second);
  ASSERT_FALSE(display.empty());
  EXPECT_TRUE(Accepts(display)) << display;
  (*second)->Signal(SIGKILL);
  (*second)->Wait(30s);
  EXPECT_TRUE(Eventually([&] { return !Accepts(display); })) << display << " is left running";
}

TEST(DisplayTest, ADisplayThatIsSetIsKept) {
  auto helper = Child::Start(HelperWith(":12345"));
  ASSERT_TRUE(helper) << helper.error().Message();
  EXPECT_EQ(StartedDisplay(**helper), ":12345");
  (*helper)->CloseInput();
  EXPECT_EQ((*helper)->Wait(30s), 0);
}

}  // namespace
}  // namespace testsupport
