// The Port object: default operations, the list of open ports, the null port, and
// the clock-based waits and helpers built on the operations.
#include "xfer/port/port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "tests/xfer/test_support.h"

namespace xfer {
namespace {

using test::TestClock;
using test::TestPort;

// InitPort links the new Port in at the head of the open-ports list; the test's own Close takes it
// out again.
Port* NewListedPort() {
  Port* port = new Port();
  InitPort(port);
  return port;
}

// Pairs a trace name with a call that reaches one operation through the base Port.
struct DefaultOp {
  const char* name;
  std::function<int32_t(Port&)> call;
};

// Target of the block calls in the table below; its 8 bytes match the length they pass.
uint8_t g_scratch[8];

// Every overridable operation, called with harmless arguments. Any default that answers something
// other than PortErrUnsupported fails the test below.
const DefaultOp kDefaultOps[] = {
    {"ReadChar", [](Port& p) { return p.ReadChar(); }},
    {"WriteChar", [](Port& p) { return p.WriteChar('A'); }},
    {"SetLine", [](Port& p) { return p.SetLine(9600, 'N', 8, 1); }},
    {"SetXonXoff", [](Port& p) { return p.SetXonXoff(1); }},
    {"SetCtsHandshake", [](Port& p) { return p.SetCtsHandshake(1); }},
    {"SetDtr", [](Port& p) { return p.SetDtr(1); }},
    {"TxFree", [](Port& p) { return p.TxFree(); }},
    {"TxCount", [](Port& p) { return p.TxCount(); }},
    {"RxFree", [](Port& p) { return p.RxFree(); }},
    {"RxCount", [](Port& p) { return p.RxCount(); }},
    {"FlushTx", [](Port& p) { return p.FlushTx(); }},
    {"WriteBlock", [](Port& p) { return p.WriteBlock(g_scratch, 8); }},
    {"ReadBlock", [](Port& p) { return p.ReadBlock(g_scratch, 8); }},
    {"Dump", [](Port& p) { return p.Dump([](const char*) {}); }},
    {"SendBreak", [](Port& p) { return p.SendBreak(100); }},
    {"ModemInput", [](Port& p) { return p.ModemInput(); }},
    {"LineErrors", [](Port& p) { return p.LineErrors(); }},
    {"ClearLineErrors", [](Port& p) { return p.ClearLineErrors(); }},
    {"HoldRemote", [](Port& p) { return p.HoldRemote(1); }},
};

// For each operation on a fresh port, the error is both returned and stored in `status`.
// ClearStatus returns the port itself and resets `status` to PortOk. Close still answers PortOk
// after the error.
TEST(PortDefaults, EveryOperationIsUnsupportedAndSetsStatus) {
  for (const DefaultOp& op : kDefaultOps) {
    SCOPED_TRACE(op.name);
    Port* port = NewListedPort();
    EXPECT_EQ(port->status, PortOk);
    EXPECT_EQ(op.call(*port), PortErrUnsupported);
    EXPECT_EQ(port->status, PortErrUnsupported);
    EXPECT_EQ(port->ClearStatus(), port);
    EXPECT_EQ(port->status, PortOk);
    EXPECT_EQ(port->Close(), PortOk);
  }
}

// The default Dump writes its notice through the callback before reporting unsupported.
TEST(PortDefaults, DumpWritesItsTextAndAnswersUnsupported) {
  Port* port = NewListedPort();
  std::string text;
  EXPECT_EQ(port->Dump([&](const char* s) { text += s; }), PortErrUnsupported);
  EXPECT_EQ(text, "\nPort dump not supported for this driver\n");
  EXPECT_EQ(port->status, PortErrUnsupported);
  EXPECT_EQ(port->Close(), PortOk);
}

// `before` is whatever earlier tests left at the head, so every check is relative to it. Closing
// `first`, which is not at the head, relinks `second` past it to `before`.
TEST(OpenPorts, ListedNewestFirstAndUnlinkedOnClose) {
  Port* before = OpenPortsHead();
  Port* first = NewListedPort();
  Port* second = NewListedPort();
  EXPECT_EQ(OpenPortsHead(), second);
  EXPECT_EQ(second->next, first);
  EXPECT_EQ(first->next, before);

  EXPECT_EQ(first->Close(), PortOk);
  EXPECT_EQ(OpenPortsHead(), second);
  EXPECT_EQ(second->next, before);

  EXPECT_EQ(second->Close(), PortOk);
  EXPECT_EQ(OpenPortsHead(), before);
}

TEST(OpenPorts, ClosingTheNewestLeavesTheOlderAtTheHead) {
  Port* before = OpenPortsHead();
  Port* first = NewListedPort();
  Port* second = NewListedPort();
  EXPECT_EQ(second->Close(), PortOk);
  EXPECT_EQ(OpenPortsHead(), first);
  EXPECT_EQ(first->Close(), PortOk);
  EXPECT_EQ(OpenPortsHead(), before);
}

// The null port has portId -1 and status PortErrNoMemory, and it answers with the default
// operations.
TEST(NullPort, HasItsFixedFieldsAndDefaultOperations) {
  Port* null = GetNullPort();
  ASSERT_NE(null, nullptr);
  EXPECT_EQ(null->portId, -1);
  EXPECT_EQ(null->kind, kPortKindNull);
  EXPECT_EQ(null->status, PortErrNoMemory);
  EXPECT_EQ(null->ReadChar(), PortErrUnsupported);
  // Asking again gives the same object, initialised afresh.
  EXPECT_EQ(GetNullPort(), null);
  // ReadChar above stored PortErrUnsupported; the second GetNullPort call reset `status` to
  // PortErrNoMemory.
  EXPECT_EQ(null->status, PortErrNoMemory);
}

// Holds what ModemInput reports and what Carrier should give for it.
struct CarrierRow {
  int32_t modem;
  int32_t expected;
};

// Carrier keeps only the kModemDcd bit, so all four bits give kModemDcd alone. A negative value is
// an error and passes through unmasked.
TEST(Carrier, IsTheDcdBitOrTheErrorUnchanged) {
  const CarrierRow rows[] = {
      {0, 0},
      {kModemDcd, kModemDcd},
      {kModemDcd | kModemDsr | kModemCts | kModemRi, kModemDcd},
      {kModemDsr | kModemCts, 0},
      {PortErrUnsupported, PortErrUnsupported},
      {PortErrOs, PortErrOs},
  };
  for (const CarrierRow& row : rows) {
    SCOPED_TRACE(row.modem);
    TestPort port;
    port.modemLines = row.modem;
    EXPECT_EQ(Carrier(&port), row.expected);
  }
}

// RxEmpty gives 1 when nothing waits and 0 when bytes wait; on a port with no count it returns the
// count's error.
TEST(RxEmpty, FollowsRxCount) {
  TestPort port;
  EXPECT_EQ(RxEmpty(&port), 1);
  port.Feed("x");
  EXPECT_EQ(RxEmpty(&port), 0);
  Port unsupported;
  EXPECT_EQ(RxEmpty(&unsupported), PortErrUnsupported);
}

// Even with 0 ms the idle hook runs once before the deadline is checked.
TEST(ReadCharTimeout, ZeroMsCallsTheIdleHookOnceThenTimesOut) {
  TestClock clock;
  TestPort port;
  EXPECT_EQ(ReadCharTimeout(&port, 0), PortErrTimeout);
  EXPECT_EQ(TestClock::Calls(), 1);
  EXPECT_EQ(port.status, PortOk);  // a time-out does not touch status
}

// A byte already waiting is returned before any idle call; 0xA5 comes back as 165, not as a
// negative value.
TEST(ReadCharTimeout, WaitingByteComesWithoutIdling) {
  TestClock clock;
  TestPort port;
  port.Feed("\xA5");
  EXPECT_EQ(ReadCharTimeout(&port, 1000), 0xA5);
  EXPECT_EQ(TestClock::Calls(), 0);
}

// The clock starts at 5000 and each idle call moves it 4 ms. So 60000 ms take 15000 calls, and the
// wait ends within one step of the deadline.
TEST(ReadCharTimeout, SixtySecondsPassOnTheTestClock) {
  TestClock clock(5000, 4);
  TestPort port;
  EXPECT_EQ(ReadCharTimeout(&port, 60000), PortErrTimeout);
  EXPECT_GE(TestClock::Now() - 5000, 60000);
  EXPECT_LE(TestClock::Now() - 5000, 60004);
  EXPECT_EQ(TestClock::Calls(), 15000);
}

// -1 waits without limit. The hook feeds a byte on call 25, and the read after that call returns
// it.
TEST(ReadCharTimeout, ByteArrivingDuringTheWaitIsReturned) {
  TestClock clock;
  TestClock::OnIdle() = [](Port* p, int64_t call) -> int32_t {
    if (call == 25) static_cast<TestPort*>(p)->Feed("Z");
    return 0;
  };
  TestPort port;
  EXPECT_EQ(ReadCharTimeout(&port, -1), 'Z');
  EXPECT_EQ(TestClock::Calls(), 25);
}

// A negative result from the hook ends the wait and is stored in `status`, unlike a time-out.
TEST(ReadCharTimeout, NegativeIdleResultIsReturnedAndStored) {
  TestClock clock;
  TestClock::OnIdle() = [](Port*, int64_t call) -> int32_t { return call == 3 ? -618 : 0; };
  TestPort port;
  EXPECT_EQ(ReadCharTimeout(&port, -1), -618);
  EXPECT_EQ(port.status, -618);
  EXPECT_EQ(TestClock::Calls(), 3);
}

// A null port is allowed. The default clock also steps 4 ms per call, as 15000 calls for 60000 ms
// show.
TEST(WaitMs, SixtySecondsOnTheTestClock) {
  TestClock clock;
  EXPECT_EQ(WaitMs(nullptr, 60000), 0);
  EXPECT_EQ(TestClock::Calls(), 15000);
}

// A zero wait returns without idling, unlike ReadCharTimeout with 0, which idles once.
TEST(WaitMs, ZeroDoesNotCallTheHook) {
  TestClock clock;
  EXPECT_EQ(WaitMs(nullptr, 0), 0);
  EXPECT_EQ(TestClock::Calls(), 0);
}

// From call 3 the hook returns -605 minus the call number; the first negative value, -608, ends
// the wait at once.
TEST(WaitMs, StopsAtTheFirstNegativeIdleResult) {
  TestClock clock;
  TestClock::OnIdle() = [](Port*, int64_t call) -> int32_t {
    return call >= 3 ? -605 - static_cast<int32_t>(call) : 0;
  };
  EXPECT_EQ(WaitMs(nullptr, 1000), -608);
  EXPECT_EQ(TestClock::Calls(), 3);
}

// The 100 ms deadline lies 85 ms past 0x7FFFFFFF. The wait still takes exactly 25 calls of 4 ms,
// so the comparison holds across the wrap.
TEST(WaitMs, DeadlineSurvivesTheCounterWrapping) {
  TestClock clock(0x7FFFFFF0, 4);
  EXPECT_EQ(WaitMs(nullptr, 100), 0);
  EXPECT_EQ(TestClock::Calls(), 25);
}

// A step of 1 ms makes Now equal to the time waited: one tick is 55, and 18 more ticks give 55 +
// 990.
TEST(WaitTicks, OneTickIsFiftyFiveMilliseconds) {
  TestClock clock(0, 1);
  WaitTicks(1);
  EXPECT_EQ(TestClock::Now(), 55);
  WaitTicks(18);
  EXPECT_EQ(TestClock::Now(), 55 + 18 * 55);
}

// On the real clock, the lower bound of 39 allows for truncation to whole milliseconds, and the
// upper bound catches oversleeping.
TEST(WaitMs, DefaultIdleHookSleepsWithoutOversleeping) {
  // Real clock, default hook: a short wait must take about its time.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitMs(nullptr, 40), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  EXPECT_GE(ms, 39);
  EXPECT_LT(ms, 200);
}

// All 150 waiting bytes are read and 0 is returned; a base Port whose count is unsupported returns
// that error.
TEST(DrainInput, ReadsUntilNothingMoves) {
  TestPort port;
  port.Feed(std::string(150, 'x'));
  EXPECT_EQ(DrainInput(&port), 0);
  EXPECT_TRUE(port.input.empty());
  Port unsupported;
  EXPECT_EQ(DrainInput(&unsupported), PortErrUnsupported);
}

}  // namespace
}  // namespace xfer
