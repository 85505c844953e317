// The status box read back from the headless cell screen.
#include "xfer/frontend/status_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/xfer/frontend/frontend_support.h"
#include "xfer/port/port.h"
#include "xfer/zmodem/zmodem.h"

namespace xfer {
namespace {

using test::AttrAt;
using test::CharAt;
using test::FreshRun;
using test::Row;
using test::RowFrom;

// Fake millisecond clock, read by the status code through SetNowMsSource; tests move it forward so
// that elapsed times are exact.
int32_t clockMs = 100000;
int32_t TestNow() { return clockMs; }

class StatusScreen : public testing::Test {
 protected:
  void SetUp() override {
    // clockMs is global, so each test starts it at 100000 again.
    clockMs = 100000;
    SetNowMsSource(&TestNow);
  }
  void TearDown() override { SetNowMsSource(nullptr); }
};

// Every cell of columns [from, to] of a row holds this character and attribute.
void ExpectCells(int from, int to, int row, uint8_t ch, uint8_t attr) {
  for (int col = from; col <= to; ++col) {
    EXPECT_EQ(CharAt(col, row), ch) << "col " << col << " row " << row;
    EXPECT_EQ(AttrAt(col, row), attr) << "col " << col << " row " << row;
  }
}

TEST_F(StatusScreen, BoxAtTheDefaultTopRowEndsOnTheLastRow) {
  FreshRun(CodeZmodem, 1);
  Settings.userName = "smith john";
  DrawStatusScreen();
  // With topRow 8 the box runs from row 8 to row 23, the shadow is on row 24 and the help line on
  // row 25, the last row; row 7 above the box stays blank.
  const int t = 8, b = 23;
  EXPECT_EQ(Row(t - 1), "");
  // Top border: corner, 20 lines, tee, blank; the title; blank, tee, 20 lines, corner.
  EXPECT_EQ(CharAt(2, t), 0xDA);
  ExpectCells(3, 22, t, 0xC4, 0x1B);
  EXPECT_EQ(CharAt(23, t), 0xB4);
  EXPECT_EQ(RowFrom(25, t, 30), kBoxTitle);
  EXPECT_EQ(AttrAt(30, t), 0x1E);
  EXPECT_EQ(CharAt(56, t), 0xC3);
  ExpectCells(57, 76, t, 0xC4, 0x1B);
  EXPECT_EQ(CharAt(77, t), 0xBF);
  // Sides, shadow and the two separators.
  for (int row = t + 1; row <= b - 1; ++row) {
    // Rows t + 8 and t + 10 are the separators above and below the progress track on row t + 9.
    bool separator = row == t + 8 || row == t + 10;
    EXPECT_EQ(CharAt(2, row), separator ? 0xC3 : 0xB3) << row;
    EXPECT_EQ(CharAt(77, row), separator ? 0xB4 : 0xB3) << row;
    EXPECT_EQ(CharAt(78, row), 0xDB) << row;
    EXPECT_EQ(AttrAt(78, row), 0x07) << row;
  }
  ExpectCells(3, 76, t + 8, 0xC4, 0x1B);
  // Bottom border with the maker's notice, the shadow row and the help line.
  EXPECT_EQ(CharAt(2, b), 0xC0);
  ExpectCells(3, 15, b, 0xC4, 0x1B);
  EXPECT_EQ(CharAt(16, b), 0xB4);
  EXPECT_EQ(RowFrom(18, b, 44), kMakerNotice);
  EXPECT_EQ(AttrAt(20, b), 0x1F);
  EXPECT_EQ(CharAt(63, b), 0xC3);
  EXPECT_EQ(CharAt(77, b), 0xD9);
  ExpectCells(4, 78, b + 1, 0xDF, 0x07);
  EXPECT_EQ(RowFrom(2, b + 2, 79), " Press ESC to abort" + std::string(60, ' '));
  EXPECT_EQ(AttrAt(80, b + 2), 0x31);
  // Progress track and its ends, labels and the user name.
  ExpectCells(7, 70, t + 9, 0xFE, 0x1E);
  EXPECT_EQ(RowFrom(4, t + 9, 2), "0%");
  EXPECT_EQ(RowFrom(72, t + 9, 4), "100%");
  EXPECT_EQ(RowFrom(4, t + 1, 6), "User :");
  EXPECT_EQ(RowFrom(11, t + 1, 55), "smith john" + std::string(45, ' '));
  EXPECT_EQ(AttrAt(11, t + 1), 0x1F);
  EXPECT_EQ(RowFrom(4, t + 2, 6), "Mode :");
  EXPECT_EQ(RowFrom(50, t + 3, 11), "Bytes Sent:");
  EXPECT_EQ(RowFrom(50, t + 4, 11), "Block Size:");
  EXPECT_EQ(RowFrom(4, t + 7, 6), "Lock :");
  EXPECT_EQ(AttrAt(4, t + 7), 0x1B);
}

TEST_F(StatusScreen, TopRowOnePutsTheBoxOnRowsOneToEighteen) {
  // With topRow 1 the box takes rows 1 to 16, the shadow row 17 and the help line row 18, and row
  // 19 is left blank; a YMODEM receive shows the received-count labels.
  FreshRun(CodeYmodem, 0, 1);
  DrawStatusScreen();
  EXPECT_EQ(CharAt(2, 1), 0xDA);
  EXPECT_EQ(RowFrom(50, 4, 11), "# Received:");
  EXPECT_EQ(RowFrom(50, 5, 11), "Block Recv:");
  EXPECT_EQ(RowFrom(4, 2, 6), "      ");  // no user name, no label
  EXPECT_EQ(CharAt(2, 16), 0xC0);
  EXPECT_EQ(RowFrom(2, 18, 19), " Press ESC to abort");
  EXPECT_EQ(Row(19), "");
}

TEST_F(StatusScreen, MessageAreaKeepsTheLastFourAndCutsLongOnes) {
  FreshRun(CodeZmodem, 0);
  DrawStatusScreen();
  // Five lines go in, and rows 19 to 22 show "two" to "five", so "one" has scrolled out and the
  // newest line is on row 22.
  for (const char* text : {"one", "two", "three", "four", "five"}) ShowStatusLine(text);
  EXPECT_EQ(RowFrom(3, 19, 8), " - two  ");
  EXPECT_EQ(RowFrom(4, 20, 7), "- three");
  EXPECT_EQ(RowFrom(4, 22, 6), "- five");
  EXPECT_EQ(AttrAt(4, 22), 0x1A);
  EXPECT_EQ(CharAt(77, 22), 0xB3);  // the frame is untouched
  std::string eighty(80, 'x');
  for (int i = 0; i < 80; ++i) eighty[i] = static_cast<char>('A' + i % 26);
  // An 80-character line is cut to 71 characters after "- ", filling columns 4 to 76 and leaving
  // the frame at column 77.
  ShowStatusLine(eighty.c_str());
  EXPECT_EQ(RowFrom(4, 22, 73), "- " + eighty.substr(0, 71));
  EXPECT_EQ(CharAt(77, 22), 0xB3);
}

struct HeaderCase {
  int32_t protocol;
  int32_t sending;
  int32_t rxCaps;
  int32_t hdrFormat;
  uint8_t useCrc;
  const char* text;
};

TEST_F(StatusScreen, ProtocolTextOfTheFileHeader) {
  const HeaderCase cases[] = {
      {CodeZmodem, 1, 0x20, 0, 1, "Sending Zmodem/32"},
      {CodeZmodem, 1, 0x01, 0, 1, "Sending Zmodem/16"},
      {CodeZmodem, 0, 0, 66, 1, "Receiving Zmodem/16"},
      {CodeZmodem, 0, 0, 67, 1, "Receiving Zmodem/32"},
      {CodeZedZap, 1, 0x23, 0, 1, "Sending ZedZap/32"},
      {CodeZedZap, 0, 0, 65, 1, "Receiving ZedZap/16"},
      {CodeXmodem, 1, 0, 0, 0, "Sending Xmodem/Checksum"},
      {CodeXmodem, 0, 0, 0, 1, "Receiving Xmodem/CRC"},
      {CodeXmodem, 0, 0, 0, 0, "Receiving Xmodem/Checksum"},
      {CodeXmodem1k, 0, 0, 0, 1, "Receiving Xmodem-1K/CRC"},
      {CodeXmodem1k, 1, 0, 0, 1, "Sending Xmodem-1k/CRC"},
      {CodeYmodem, 1, 0, 0, 1, "Sending Ymodem-Batch"},
      {CodeYmodem1k, 0, 0, 0, 1, "Receiving Ymodem-Batch 1K"},
      {CodeYmodemG, 1, 0, 0, 1, "Sending Ymodem-G"},
  };
  // Each case draws a fresh box and expects the protocol text on row 10 from column 11, padded to
  // 39 cells; the sending ZMODEM rows vary rxCaps, the receiving ones hdrFormat, and the XMODEM
  // rows useCrc.
  for (const HeaderCase& c : cases) {
    FreshRun(c.protocol, c.sending);
    DrawStatusScreen();
    TransferState state;
    state.fileName = "file.zip";
    state.rxCaps = c.rxCaps;
    state.hdrFormat = c.hdrFormat;
    state.useCrc = c.useCrc;
    // Set so that the test can see ShowFileHeader clear it.
    FileChanged = 1;
    ShowFileHeader(&state);
    EXPECT_EQ(FileChanged, 0);
    EXPECT_EQ(RowFrom(11, 10, 39), PadOrCut(c.text, 39)) << c.text;
  }
}

TEST_F(StatusScreen, FileHeaderShowsNameAndRates) {
  FreshRun(CodeZmodem, 0);
  Settings.connectRate = 38400;
  Settings.portRate = 115200;
  DrawStatusScreen();
  TransferState state;
  state.fileName = "report12.txt";
  ShowFileHeader(&state);
  // The name is shown in upper case on row 11, the connect rate on row 14 and the port rate on row
  // 15.
  EXPECT_EQ(RowFrom(11, 11, 13), "REPORT12.TXT ");
  EXPECT_EQ(RowFrom(11, 14, 10), "38400 bps ");
  EXPECT_EQ(RowFrom(11, 15, 10), "115200 bps");
  // A 50-character path shows only its last component.
  state.fileName = "/home/someone/downloads/incoming/archives/FILE.ZIP";
  ASSERT_EQ(state.fileName.size(), 50u);
  ShowFileHeader(&state);
  EXPECT_EQ(RowFrom(11, 11, 39), PadOrCut("FILE.ZIP", 39));
  // A long name without a separator is cut to 37 characters.
  state.fileName = std::string(45, 'a');
  ShowFileHeader(&state);
  EXPECT_EQ(RowFrom(11, 11, 39), std::string(37, 'A') + "  ");
}

TEST_F(StatusScreen, NoFileYetKeepsTheChangeFlag) {
  FreshRun(CodeZmodem, 1);
  DrawStatusScreen();
  TransferState state;
  // "<NONE>" stands for no file yet: the progress call leaves FileChanged set and draws no header
  // text.
  state.fileName = "<NONE>";
  FileChanged = 1;
  ShowProgressZmodem(&state);
  EXPECT_EQ(FileChanged, 1);
  EXPECT_EQ(RowFrom(11, 10, 10), "          ");
}

TEST_F(StatusScreen, EstimateTimeAllowsSevenPercent) {
  FreshRun(CodeYmodem, 1);
  Settings.connectRate = 2400;
  uint32_t m = 9, s = 9;
  // 2400 bps gives 240 cps, and 24000 / 240 = 100 s; 7% more is 107 s, shown as 1:47. A rate of 0,
  // or a connectRate of 0, gives 0:00.
  EstimateTime(24000, 2400 / 10, m, s);
  EXPECT_EQ(FormatTime(m, s), "1:47");
  EstimateTime(1000, 0, m, s);
  EXPECT_EQ(FormatTime(m, s), "0:00");
  Settings.connectRate = 0;
  EstimateTime(24000, 240, m, s);
  EXPECT_EQ(FormatTime(m, s), "0:00");
}

TEST_F(StatusScreen, SenderThroughputEfficiencyTimeLeftAndBar) {
  FreshRun(CodeYmodem, 1);
  Settings.connectRate = 2400;
  DrawStatusScreen();
  TransferState state;
  state.sending = 1;
  state.fileName = "a.bin";
  state.fileSize = 100000;
  state.blockNumber = 1;
  state.offset = 0;
  FileChanged = 0;
  ShowProgressXY(&state);  // the first block starts the file's clock
  // Ten seconds later 2398 bytes are through; the 94% efficiency is 227 of the 240 cps that 2400
  // bps allows.
  clockMs += 10000;
  state.blockNumber = 20;
  state.offset = 2398;  // (2398 - 128) / 10 s = 227 cps
  ShowProgressXY(&state);
  EXPECT_EQ(LastCps, 227);
  EXPECT_EQ(RowFrom(62, 10, 15), "100000 bytes   ");
  EXPECT_EQ(RowFrom(62, 11, 15), "2398 bytes     ");
  EXPECT_EQ(RowFrom(62, 12, 15), "20             ");
  EXPECT_EQ(RowFrom(62, 13, 15), "227 cps        ");
  EXPECT_EQ(RowFrom(62, 14, 15), "94%            ");
  EXPECT_EQ(RowFrom(11, 12, 5), "7:25 ");     // 100000 / 240 = 416 s, x 1.07 = 445 s
  EXPECT_EQ(RowFrom(11, 13, 8), "7:39    ");  // 97602 / 227 = 429 s, x 1.07 = 459 s
  EXPECT_EQ(CharAt(7, 17), 0xB2);             // 2% of 64 cells is one cell
  EXPECT_EQ(AttrAt(7, 17), 0x1D);
  EXPECT_EQ(CharAt(8, 17), 0xFE);
}

TEST_F(StatusScreen, XmodemReceiveShowsUnknownSizeAndNoBar) {
  FreshRun(CodeXmodem, 0);
  Settings.connectRate = 9600;
  DrawStatusScreen();
  TransferState state;
  state.fileName = "NEW.BIN";
  state.blockNumber = 1;
  FileChanged = 0;
  ShowProgressXY(&state);
  clockMs += 2000;
  state.blockNumber = 30;
  // 3840 bytes in 2000 ms give the expected 1920 cps; with no announced size the size reads
  // "(Unknown)", both times stay at 0:00 and the track stays empty.
  state.offset = 3840;
  ShowProgressXY(&state);
  EXPECT_EQ(RowFrom(62, 10, 9), "(Unknown)");
  EXPECT_EQ(RowFrom(11, 12, 4), "0:00");
  EXPECT_EQ(RowFrom(11, 13, 4), "0:00");
  EXPECT_EQ(RowFrom(62, 13, 9), "1920 cps ");
  EXPECT_EQ(CharAt(7, 17), 0xFE);  // no bar
}

TEST_F(StatusScreen, SmallFileNeverShowsAThroughput) {
  FreshRun(CodeYmodem, 0);
  DrawStatusScreen();
  TransferState state;
  state.fileName = "SMALL.TXT";
  state.fileSize = 1000;
  state.blockNumber = 1;
  FileChanged = 0;
  ShowProgressXY(&state);
  clockMs += 5000;
  state.blockNumber = 9;
  state.offset = 1000;
  // 1000 bytes over 5 s: LastCps stays 0 and the throughput cells stay blank, while the byte count
  // is still shown.
  ShowProgressXY(&state);
  EXPECT_EQ(LastCps, 0);
  EXPECT_EQ(RowFrom(62, 11, 10), "1000 bytes");
  EXPECT_EQ(RowFrom(62, 13, 4), "    ");
}

TEST_F(StatusScreen, ZmodemReceiveCountsAndBar) {
  FreshRun(CodeZmodem, 0);
  Settings.connectRate = 115200;
  DrawStatusScreen();
  uint8_t buffer[16];
  TransferState state;
  state.fileName = "/DL/BIG.BIN";
  state.buffer = buffer;
  state.fileSize = 100000;
  state.blockLength = 1024;
  FileChanged = 1;
  ShowProgressZmodem(&state);  // the header, and the file's clock starts
  state.offset = 256;
  ShowProgressZmodem(&state);
  EXPECT_EQ(RowFrom(62, 11, 5), "     ");  // nothing until more than 256 bytes
  clockMs += 2000;
  // 50000 bytes in 2000 ms are 25000 cps; 50000 of 100000 is half the track, 32 cells from column
  // 7.
  state.offset = 50000;
  ShowProgressZmodem(&state);
  EXPECT_EQ(RowFrom(62, 11, 11), "50000 bytes");
  EXPECT_EQ(RowFrom(62, 12, 15), "1024 bytes     ");
  EXPECT_EQ(RowFrom(62, 13, 10), "25000 cps ");
  EXPECT_EQ(RowFrom(62, 14, 4), "217%");  // 25000 * 1000 / 115200
  EXPECT_EQ(LastCps, 25000);
  EXPECT_EQ(CharAt(38, 17), 0xB2);  // 50% of 64 cells: columns 7 to 38
  EXPECT_EQ(CharAt(39, 17), 0xFE);
}

TEST_F(StatusScreen, ZmodemSenderLeavesTheBlockInFlightOutUntilTheEnd) {
  FreshRun(CodeZmodem, 1);
  Settings.connectRate = 38400;
  DrawStatusScreen();
  uint8_t buffer[16];
  TransferState state;
  state.sending = 1;
  state.fileName = "A.BIN";
  state.buffer = buffer;
  state.fileSize = 20000;
  FileChanged = 0;
  ShowFileHeader(&state);
  // ZmodemBlockSize is the block taken as still in flight and is subtracted from the offset: 10240
  // - 1024 = 9216 bytes shown, over 1 s.
  ZmodemBlockSize = 1024;
  clockMs += 1000;
  state.offset = 10240;
  ShowProgressZmodem(&state);
  EXPECT_EQ(RowFrom(62, 11, 11), "9216 bytes ");
  EXPECT_EQ(RowFrom(62, 13, 9), "9216 cps ");  // (10240 - the 1024 in flight) / 1 s
  // At the file's end the byte count shows all 20000, while the rate still uses 20000 - 1024 =
  // 18976 over the same 1 s; column 70, the last cell of the track, is filled.
  state.offset = 20000;
  ShowProgressZmodem(&state);
  EXPECT_EQ(RowFrom(62, 11, 11), "20000 bytes");
  // The last block has gone into the line, not yet across it.
  EXPECT_EQ(RowFrom(62, 13, 10), "18976 cps ");
  EXPECT_EQ(CharAt(70, 17), 0xB2);
}

// Figures come from milliseconds: 20000 bytes in 1.9 s are 10526 cps, not the 20000
// that whole seconds would give; a resumed file counts only what moved this run; the
// efficiency stays at or below the line's rate.
TEST_F(StatusScreen, ThroughputComesFromMillisecondsAndTheBytesOfThisRun) {
  FreshRun(CodeZmodem, 0);
  Settings.connectRate = 115200;
  DrawStatusScreen();
  uint8_t buffer[16];
  TransferState state;
  state.fileName = "A.BIN";
  state.buffer = buffer;
  state.fileSize = 100000;
  // Starting at offset 50000 with FileChanged set starts the file's clock there, so only the bytes
  // after 50000 are counted.
  state.offset = 50000;  // resumed here
  FileChanged = 1;
  ShowProgressZmodem(&state);
  clockMs += 1900;
  state.offset = 70000;
  // 10526 * 1000 / 115200 = 91.4, shown as 91%, below the 100% the line allows.
  ShowProgressZmodem(&state);
  EXPECT_EQ(LastCps, 10526);
  EXPECT_EQ(RowFrom(62, 13, 10), "10526 cps ");
  EXPECT_EQ(RowFrom(62, 14, 4), "91% ");
  // The file's figure once it has ended well: 50000 bytes in 4.9 s.
  clockMs += 3000;
  state.offset = 100000;
  // 50000 * 1000 / 4900 = 10204.08, kept as the whole number 10204 in LastCps.
  FinishFileFigures(&state);
  EXPECT_EQ(LastCps, 10204);
}

}  // namespace
}  // namespace xfer
