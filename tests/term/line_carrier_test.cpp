// Carrier from result words on a line without modem wires, and both hang-ups.
#include "term/serial/line_carrier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "term_test_support.h"

namespace {

int sleptMs = 0;
void CountSleep(int ms) { sleptMs += ms; }

class LineCarrierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    term::InitComUnit();
    term::SetComLine(&line_);
    term::SetCarrierSleep(&CountSleep);
    sleptMs = 0;
    term::SetCarrierSource(term::CarrierSource::ResultWords);
  }
  void TearDown() override {
    term::SetComLine(nullptr);
    term::SetCarrierSleep(nullptr);
    term::InitComUnit();
  }
  void Receive(const std::string& s) {
    term::WatchReceived(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  termtest::TestLine line_;
};

TEST_F(LineCarrierTest, FollowsResultWordsAtLineStarts) {
  EXPECT_FALSE(term::LineCarrier());  // down at start, although the far end is there
  Receive("ATDT5551212\r\r\nBUSY\r\n");
  EXPECT_FALSE(term::LineCarrier());
  Receive("\r\nCONN");
  EXPECT_FALSE(term::LineCarrier());
  Receive("ECT 53333\r\n");  // split between reads
  EXPECT_TRUE(term::LineCarrier());
  Receive("Welcome! Say no carrier or NO CARRIER in the middle of a line.\r\n");
  EXPECT_TRUE(term::LineCarrier());
  Receive("\r\nNO CARRIER\r\n");
  EXPECT_FALSE(term::LineCarrier());
  Receive("CONNECT\r\n");  // at the very start of a line too, and without a rate
  EXPECT_TRUE(term::LineCarrier());
}

TEST_F(LineCarrierTest, TheModemGoingAwayTakesTheCallWithIt) {
  Receive("\r\nCONNECT 2400\r\n");
  ASSERT_TRUE(term::LineCarrier());
  line_.modemLines = 0;  // the pseudo-terminal's far end has hung up
  EXPECT_FALSE(term::LineCarrier());
  line_.modemLines = 0xB0;
  EXPECT_FALSE(term::LineCarrier());  // a new modem has not connected anything
}

TEST_F(LineCarrierTest, HangUpWithoutModemLinesIsEscapeAndAth) {
  Receive("\r\nCONNECT 9600\r\n");
  ASSERT_TRUE(term::LineCarrier());
  term::HangUpLine();
  EXPECT_EQ(line_.sent, "+++ATH\r");
  EXPECT_EQ(sleptMs, 3000);
  EXPECT_EQ(line_.dtrChanges, "");
  EXPECT_FALSE(term::LineCarrier());  // down once the terminal has hung up itself
}

TEST_F(LineCarrierTest, RealTtyUsesDcdAndDtr) {
  term::SetCarrierSource(term::CarrierSource::ModemLines);
  line_.modemLines = 0x30;
  Receive("\r\nCONNECT 9600\r\n");
  EXPECT_FALSE(term::LineCarrier());  // words do not count where DCD exists
  line_.modemLines = 0xB0;
  EXPECT_TRUE(term::LineCarrier());
  term::HangUpLine();
  EXPECT_EQ(line_.dtrChanges, "01");
  EXPECT_EQ(line_.sent, "");
  EXPECT_EQ(sleptMs, 1000);
}

TEST_F(LineCarrierTest, SourceFollowsTheKindOfPort) {
  term::ComHandle = 0;
  term::InitLineCarrier();
  EXPECT_EQ(term::CurrentCarrierSource(), term::CarrierSource::ResultWords);
  // A pseudo-terminal has no modem wires, whatever TIOCMGET may answer on it.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  term::ComHandle = static_cast<uint32_t>(slave);
  term::SetCarrierSource(term::CarrierSource::ModemLines);
  term::InitLineCarrier();
  EXPECT_EQ(term::CurrentCarrierSource(), term::CarrierSource::ResultWords);
  term::ComHandle = 0;
  close(slave);
  close(master);
}

}  // namespace
