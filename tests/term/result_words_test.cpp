// The carrier of a line without modem wires, taken from the modem's result words in
// what the port reads, and the hang-up on both kinds of line.
#include <gtest/gtest.h>

#include <string>

#include "term/serial/com_port.h"
#include "term_test_support.h"

namespace {

int sleptMs = 0;
void CountSleep(int ms) { sleptMs += ms; }

class ResultWords : public ::testing::Test {
 protected:
  void SetUp() override {
    term::SetComLine(&line_);
    term::InitComUnit();
    line_.wired = false;
    sleptMs = 0;
  }
  void TearDown() override {
    term::SetComLine(nullptr);
    term::InitComUnit();
  }
  // Bytes arriving from the modem, read as the main loop reads them.
  void Receive(const std::string& s) {
    line_.incoming += s;
    uint8_t block[254];
    while (term::CharsWaiting()) term::ReadComBlock(block, sizeof block);
  }
  termtest::TestLine line_;
};

TEST_F(ResultWords, FollowOnlyAtLineStarts) {
  EXPECT_FALSE(term::CarrierDetect());  // down at start, although the modem is there
  Receive("ATDT5551212\r\r\nBUSY\r\n");
  EXPECT_FALSE(term::CarrierDetect());
  Receive("\r\nCONN");
  EXPECT_FALSE(term::CarrierDetect());
  Receive("ECT 53333\r\n");  // split between reads
  EXPECT_TRUE(term::CarrierDetect());
  Receive("Welcome! Say no carrier or NO CARRIER in the middle of a line.\r\n");
  EXPECT_TRUE(term::CarrierDetect());
  Receive("\r\nNO CARRIER\r\n");
  EXPECT_FALSE(term::CarrierDetect());
  Receive("Type CONNECT to go on\r\n");  // a board's text is not the modem
  EXPECT_FALSE(term::CarrierDetect());
  Receive("CONNECT\r\n");  // at the very start of a line too, and without a rate
  EXPECT_TRUE(term::CarrierDetect());
}

TEST_F(ResultWords, OneByteReadsSeeTheWordsToo) {
  line_.incoming = "\r\nCONNECT 2400\r\n";
  uint8_t c = 0;
  while (term::CharsWaiting()) term::ReadComChar(c);
  EXPECT_TRUE(term::CarrierDetect());
}

TEST_F(ResultWords, TheModemGoingAwayTakesTheCallWithIt) {
  Receive("\r\nCONNECT 2400\r\n");
  ASSERT_TRUE(term::CarrierDetect());
  line_.modemLines = 0;  // the pseudo-terminal's far end has hung up
  EXPECT_FALSE(term::CarrierDetect());
  line_.modemLines = 0xB0;
  EXPECT_FALSE(term::CarrierDetect());  // a new modem has not connected anything
}

TEST_F(ResultWords, HangUpWithoutModemWiresIsTheEscapeAndAth) {
  Receive("\r\nCONNECT 9600\r\n");
  ASSERT_TRUE(term::CarrierDetect());
  term::HangUpLine(&CountSleep);
  EXPECT_EQ(line_.sent, "+++ATH\r");
  EXPECT_EQ(sleptMs, 3000);  // 1.5 s of silence on each side of the escape
  EXPECT_EQ(line_.dtrChanges, "");
  EXPECT_FALSE(term::CarrierDetect());  // down once the terminal has hung up itself
  Receive("OK\r\n");
  EXPECT_FALSE(term::CarrierDetect());
}

TEST_F(ResultWords, AWiredLineUsesDcdAndDtr) {
  line_.wired = true;
  line_.modemLines = 0x30;
  Receive("\r\nCONNECT 9600\r\n");
  EXPECT_FALSE(term::CarrierDetect());  // words do not count where DCD exists
  line_.modemLines = 0xB0;
  EXPECT_TRUE(term::CarrierDetect());
  term::HangUpLine(&CountSleep);
  EXPECT_EQ(line_.dtrChanges, "01");
  EXPECT_EQ(line_.sent, "");
  EXPECT_EQ(sleptMs, 1000);
}

}  // namespace
