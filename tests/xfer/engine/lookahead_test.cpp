// The receive look-ahead rings: order of bytes through Append and Get, filling from
// the port, the wrap of the write position, and the ZMODEM ring's abort check.
#include <gtest/gtest.h>

#include <string>

#include "tests/xfer/test_support.h"
#include "xfer/engine/services.h"

namespace xfer {
namespace {

using test::TestClock;
using test::TestPort;

int32_t g_abort = 0;
int32_t Abort(TransferState*) { return g_abort; }

class LookAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_abort = 0;
    SetAbortCheck(&Abort);
    state_.port = &port_;
  }
  void TearDown() override { SetAbortCheck(nullptr); }
  std::string GetAll(LookAhead& ring) {
    std::string out;
    while (ring.Buffered() > 0) out.push_back(static_cast<char>(ring.Get(state_, 0)));
    return out;
  }
  static const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
  }

  TestClock clock_;
  TestPort port_;
  TransferState state_;
};

TEST_F(LookAheadTest, AppendedBytesComeOutInOrder) {
  LookAhead ring(6000, 4000, false);
  ring.Append(Bytes("hello"), 5);
  ring.Append(Bytes(", world"), 7);
  EXPECT_EQ(ring.Buffered(), 12);
  EXPECT_EQ(GetAll(ring), "hello, world");
  EXPECT_EQ(TestClock::Calls(), 0);
}

TEST_F(LookAheadTest, EmptyRingReadsThePortWithItsTimeout) {
  LookAhead ring(6000, 4000, false);
  port_.Feed("p");
  EXPECT_EQ(ring.Get(state_, 1000), 'p');
  EXPECT_EQ(ring.Get(state_, 1000), PortErrTimeout);
  EXPECT_GE(TestClock::Now() - 1000, 1000);
}

TEST_F(LookAheadTest, FillTakesAtMostWhatIsWantedAndAtMost1024) {
  LookAhead ring(6000, 4000, false);
  EXPECT_EQ(ring.Fill(state_, 100), 0);  // nothing waiting
  port_.Feed(std::string(3000, 'a'));
  EXPECT_EQ(ring.Fill(state_, 100), 100);
  EXPECT_EQ(ring.Fill(state_, 5000), 1024);
  EXPECT_EQ(ring.Buffered(), 1124);
  EXPECT_EQ(port_.input.size(), 3000u - 1124u);
}

// The writer jumps back to the start once it passes the threshold; the reader
// follows when it reaches the mark, so bytes stay in order across the wrap.
TEST_F(LookAheadTest, BytesStayInOrderAcrossTheWrap) {
  LookAhead ring(6000, 4000, false);
  std::string sent, got;
  int next = 0;
  for (int round = 0; round < 40; ++round) {
    std::string chunk;
    for (int i = 0; i < 700; ++i) chunk.push_back(static_cast<char>('A' + (next++ % 26)));
    ring.Append(Bytes(chunk), static_cast<int32_t>(chunk.size()));
    sent += chunk;
    // Read part of it back, as a reader that lags behind does.
    for (int i = 0; i < 650 && ring.Buffered() > 0; ++i)
      got.push_back(static_cast<char>(ring.Get(state_, 0)));
  }
  got += GetAll(ring);
  EXPECT_EQ(got, sent);
}

// An empty ring takes one byte from the port and leaves the rest there: a receiver
// empties the ring when it starts a new exchange, and a file header that came right
// behind the header being read must survive that.
TEST_F(LookAheadTest, EmptyRingTakesOneByteAndLeavesTheRestAtThePort) {
  LookAhead& ring = ZmodemLookAhead();
  ring.Reset();
  port_.Feed("header");
  EXPECT_EQ(ring.Get(state_, 1000), 'h');
  EXPECT_EQ(ring.Buffered(), 0);
  EXPECT_EQ(port_.input.size(), 5u);
}

// The ZMODEM ring reads up to 32 KiB at once. Filled as often as anyone likes and
// read in uneven pieces (through Peek/Skip and Get), it hands back every byte in
// order and never lets a read overwrite bytes not yet taken.
TEST_F(LookAheadTest, LargeReadsNeverOverwriteUnreadBytes) {
  LookAhead& ring = ZmodemLookAhead();
  ring.Reset();
  std::string sent;
  for (int i = 0; i < 600000; ++i) sent.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
  port_.Feed(sent);
  EXPECT_EQ(ring.Fill(state_, 1 << 20), 32768);
  std::string got;
  uint32_t seed = 1;
  while (got.size() < sent.size()) {
    seed = seed * 1103515245u + 12345u;
    const int32_t r = ring.Fill(state_, static_cast<int32_t>(seed >> 8) % 50000);
    ASSERT_GE(r, 0);
    int32_t run = 0;
    const uint8_t* p = ring.Peek(run);
    const int32_t take = run == 0 ? 0 : static_cast<int32_t>(seed >> 4) % (run + 1);
    got.append(reinterpret_cast<const char*>(p), static_cast<size_t>(take));
    ring.Skip(take);
    if (ring.Buffered() > 0 && (seed & 1)) got.push_back(static_cast<char>(ring.Get(state_, 0)));
    ASSERT_EQ(got, sent.substr(0, got.size()));
  }
  EXPECT_EQ(ring.Buffered(), 0);
}

TEST_F(LookAheadTest, ResetEmptiesTheRing) {
  LookAhead ring(6000, 4000, false);
  ring.Append(Bytes("abc"), 3);
  ring.Reset();
  EXPECT_EQ(ring.Buffered(), 0);
  port_.Feed("z");
  EXPECT_EQ(ring.Get(state_, 0), 'z');
}

TEST_F(LookAheadTest, OnlyTheZmodemRingChecksAbortWhenFilling) {
  port_.Feed("xyz");
  g_abort = ErrUserAbort;
  LookAhead& xmodem = XmodemLookAhead();
  xmodem.Reset();
  EXPECT_EQ(xmodem.Fill(state_, 10), 3);
  EXPECT_EQ(state_.status, 0);

  port_.Feed("xyz");
  LookAhead& zmodem = ZmodemLookAhead();
  zmodem.Reset();
  EXPECT_EQ(zmodem.Fill(state_, 10), ErrAborted);
  EXPECT_EQ(state_.status, ErrUserAbort);
  EXPECT_EQ(zmodem.Buffered(), 0);
}

}  // namespace
}  // namespace xfer
