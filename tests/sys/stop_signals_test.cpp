// SIGINT and SIGTERM as a request to stop waiting, in a process of their own:
// the subscription lasts for the life of the process, which a test process
// shared with other tests must not get.
#include <signal.h>
#include <sys/syscall.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/processes.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Child;

constexpr auto kBound = 20s;  // only a hung helper ever reaches it

std::unique_ptr<Child> StartHelper(std::vector<std::string> args, std::vector<int> blocked) {
  testsupport::ChildSpec spec;
  spec.program = STOP_SIGNALS_HELPER;
  spec.args = std::move(args);
  spec.blocked = std::move(blocked);
  auto child = Child::Start(spec);
  if (!child) {
    ADD_FAILURE() << child.error().Message();
    return nullptr;
  }
  if (!(*child)->WaitForOutputEnding("ready\n", kBound)) {
    ADD_FAILURE() << "not subscribed: " << (*child)->Errors();
    return nullptr;
  }
  return std::move(*child);
}

// Sends one command and waits for the answer it should give, numbered so
// that no earlier answer can pass for it.
::testing::AssertionResult Answers(Child& child, const std::string& command,
                                   const std::string& answer) {
  child.Write(command + "\n");
  if (child.WaitForOutputEnding(answer + "\n", kBound)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "wanted \"" << answer << "\", output:\n"
                                       << child.Output() << "errors:\n"
                                       << child.Errors();
}

// Whether the helper's thread is in poll(2) now: the wait for a signal.
bool InPoll(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long nr = -1;
  in >> nr;
  return nr == SYS_poll || nr == SYS_ppoll;
}

void ExpectCleanExit(Child& child) {
  child.CloseInput();
  EXPECT_EQ(child.Wait(kBound), 0) << child.Errors();
}

const std::string kInt = std::to_string(SIGINT);
const std::string kTerm = std::to_string(SIGTERM);

// The queue of one slot, and the wake: of two signals the first waits in the
// slot and the second is dropped; a signal in the slot comes before a wake;
// with the slot empty a wake ends the wait with none; a wait blocks until a
// signal comes. No signal ends the process.
TEST(StopSignals, SignalsQueueInOneSlotAndNeverEndTheProcess) {
  auto child = StartHelper({}, {});
  ASSERT_TRUE(child);
  // Both at once: which of them the handler sees first is the kernel's
  // choice (a second handler's frame can go on top of the first's).
  child->Signal(SIGINT);
  child->Signal(SIGTERM);
  child->Write("wake\n");
  ASSERT_TRUE(Answers(*child, "wake", "2 none"));
  std::string output = child->Output();
  EXPECT_TRUE(output == "ready\n1 " + kInt + "\n2 none\n" ||
              output == "ready\n1 " + kTerm + "\n2 none\n")
      << output;

  child->Signal(SIGTERM);
  EXPECT_TRUE(Answers(*child, "take", "3 " + kTerm));

  child->Write("take\n");
  ASSERT_TRUE(testsupport::Eventually([&] { return InPoll(child->Pid()); }));
  child->Signal(SIGINT);
  EXPECT_TRUE(child->WaitForOutputEnding("4 " + kInt + "\n", kBound)) << child->Output();
  ExpectCleanExit(*child);
}

// Started by a parent that blocks both signals, with a SIGTERM held pending
// since before the subscription: it lands in the slot as the subscription
// unblocks them, instead of ending the process or staying pending for good.
TEST(StopSignals, ASignalPendingUnderABlockedMaskLandsInTheSlot) {
  auto child = StartHelper({"pending"}, {SIGINT, SIGTERM});
  ASSERT_TRUE(child);
  EXPECT_TRUE(Answers(*child, "take", "1 " + kTerm));
  child->Signal(SIGINT);  // unblocked now
  EXPECT_TRUE(Answers(*child, "wake", "2 " + kInt));
  ExpectCleanExit(*child);
}

// The stop signals are SIGINT and SIGTERM, and no other: a closed terminal
// (SIGHUP) or Ctrl+\\ (SIGQUIT) still ends a process that waits for one,
// as it ends any other.
TEST(StopSignals, NoOtherSignalStopsAWait) {
  for (int signo : {SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signo));
    auto child = StartHelper({}, {});
    ASSERT_TRUE(child);
    child->Write("take\n");
    ASSERT_TRUE(testsupport::Eventually([&] { return InPoll(child->Pid()); }));
    child->Signal(signo);
    EXPECT_EQ(child->Wait(kBound), std::nullopt) << child->Output();
    EXPECT_EQ(child->TermSignal(), signo) << child->Output();
  }
}

// Held off, SIGHUP and SIGQUIT wait for the hold's end, take no part in a
// wait for a stop signal, and end the process once the hold goes.
TEST(StopSignals, EndSignalsWaitForTheHoldToGo) {
  for (int signo : {SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signo));
    auto child = StartHelper({}, {});
    ASSERT_TRUE(child);
    ASSERT_TRUE(Answers(*child, "hold", "1 held"));
    child->Signal(signo);
    child->Signal(signo);
    EXPECT_TRUE(Answers(*child, "wake", "2 none"));
    child->Signal(SIGTERM);
    EXPECT_TRUE(Answers(*child, "take", "3 " + kTerm));
    EXPECT_TRUE(child->Running());
    child->Write("release\n");
    EXPECT_EQ(child->Wait(kBound), std::nullopt) << child->Output();
    EXPECT_EQ(child->TermSignal(), signo) << child->Output();
    EXPECT_EQ(child->Output().find("released"), std::string::npos) << child->Output();
  }
  // With none of them sent, the hold goes without a trace.
  auto child = StartHelper({}, {});
  ASSERT_TRUE(child);
  ASSERT_TRUE(Answers(*child, "hold", "1 held"));
  ASSERT_TRUE(Answers(*child, "release", "2 released"));
  child->Signal(SIGHUP);
  EXPECT_EQ(child->Wait(kBound), std::nullopt);
  EXPECT_EQ(child->TermSignal(), SIGHUP);
}

}  // namespace
