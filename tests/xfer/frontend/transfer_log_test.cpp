// The transfer log line, byte for byte, and the completion messages.
#include "xfer/frontend/transfer_log.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/process.h"
#include "tests/xfer/frontend/frontend_support.h"
#include "tests/xfer/test_support.h"

namespace xfer {
namespace {

using test::FreshRun;
using test::RowFrom;

// Builds the state of a file that has finished moving: `offset` is the byte count the log shows,
// and `blockLength` is fixed at 1024 so the block column is known; every other field keeps its
// default.
TransferState FinishedFile(Port* port, const char* name, int64_t bytes) {
  TransferState state;
  state.port = port;
  state.fileName = name;
  state.offset = bytes;
  state.blockLength = 1024;
  return state;
}

// Column widths as the expected line shows them: the byte count takes 6 (" 14000"), the rate 5,
// cps 4, errors 3, then a 5-wide 0 column and the block length in 4, followed by the name as given
// and "-1".
TEST(LogLine, MatchesTheLayoutByteForByte) {
  test::TestPort port;
  FreshRun(CodeZmodem, 0);
  Settings.connectRate = 38400;
  LastCps = 3600;
  TransferState state = FinishedFile(&port, "C:\\DL\\file.zip", 14000);
  EXPECT_EQ(LogLine(state),
            "Z  14000 38400 bps 3600 cps   0 errors     0 1024 C:\\DL\\file.zip -1\n");
}

// Order of the checks, read from the rows. A modemLines of 0 gives 'L' even for a good send. A
// non-zero status gives 'E'. A send otherwise gives 'z' for ZMODEM and ZedZap and 'S' for the
// rest, and a receive gives 'Z' or 'R'.
TEST(LogLine, ResultLettersInTheirOrder) {
  struct Row {
    int32_t protocol, sending, status, modemLines;
    char letter;
  } rows[] = {
      {CodeZmodem, 1, 0, 0, 'L'},  // carrier gone comes first
      {CodeZmodem, 0, ErrCancelled, 0x80, 'E'},
      {CodeZmodem, 1, 0, 0x80, 'z'},
      {CodeZedZap, 1, 0, 0x80, 'z'},
      {CodeYmodem, 1, 0, 0x80, 'S'},
      {CodeZmodem, 0, 0, 0x80, 'Z'},
      {CodeZedZap, 0, 0, 0x80, 'Z'},
      {CodeXmodem, 0, 0, 0x80, 'R'},
      {CodeXmodem, 1, 0, -1, 'S'},  // a failing carrier test counts as carrier present
  };
  // Each row gets a new port and a new run, so no state from the row before can change its letter;
  // the streamed protocol and direction name a failing row.
  for (const Row& row : rows) {
    test::TestPort port;
    port.modemLines = row.modemLines;
    FreshRun(row.protocol, row.sending);
    TransferState state = FinishedFile(&port, "x", 1);
    state.status = row.status;
    EXPECT_EQ(LogLine(state)[0], row.letter) << row.protocol << " " << row.sending;
  }
}

// Straight after FreshRun no cps has been measured, and the column shows 9999. Numbers wider than
// their column push the rest of the line right instead of being cut.
TEST(LogLine, NoThroughputYetIs9999AndWidthsGrow) {
  test::TestPort port;
  FreshRun(CodeYmodem, 1);
  Settings.connectRate = 115200;
  TransferState state = FinishedFile(&port, "small.txt", 1000);
  state.totalErrors = 1234;
  state.blockLength = 128;
  EXPECT_EQ(LogLine(state), "S   1000 115200 bps 9999 cps 1234 errors     0  128 small.txt -1\n");
  // An 8-digit offset widens its column to "12345678", and a block length of -1 still fills 4
  // columns as "  -1".
  LastCps = 12;
  state.offset = 12345678;
  state.blockLength = -1;
  state.totalErrors = 0;
  EXPECT_EQ(LogLine(state), "S 12345678 115200 bps   12 cps   0 errors     0   -1 small.txt -1\n");
}

// The name carries a newline and a carriage return. The only newline left must be the line's own
// terminator and no carriage return may remain, so a name cannot start a second entry in the log.
TEST(LogLine, ControlCharactersInANameCannotForgeALine) {
  test::TestPort port;
  FreshRun(CodeZmodem, 0);
  TransferState state = FinishedFile(&port, "a\nZ 1 2 bps\r", 5);
  std::string line = LogLine(state);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line.find('\r'), std::string::npos);
}

// Two files go through LogFileDone and one null state is passed. Both files are appended to the
// log, but only the good one is shown on the status row, with its name in capitals.
TEST(LogFileDone, AppendsOneLinePerFileAndReportsGoodFiles) {
  ovtest::TempDir dir;
  test::TestPort port;
  FreshRun(CodeZmodem, 0);
  DrawStatusScreen();
  Settings.connectRate = 2400;
  Settings.logPath = dir / "xfer.log";
  LastCps = 230;
  TransferState good = FinishedFile(&port, "/dl/One.zip", 5000);
  LogFileDone(&good);
  EXPECT_EQ(good.fileName, "/dl/One.zip");  // the state's name stays as it is
  TransferState bad = FinishedFile(&port, "two.zip", 77);
  bad.status = ErrCancelled;
  LogFileDone(&bad);
  // A null state is accepted and adds nothing to the log.
  LogFileDone(nullptr);
  EXPECT_EQ(ovtest::ReadFile(dir / "xfer.log"),
            "Z   5000  2400 bps  230 cps   0 errors     0 1024 /dl/One.zip -1\n"
            "E     77  2400 bps  230 cps   0 errors     0 1024 two.zip -1\n");
  // Only the good file was reported.
  EXPECT_EQ(RowFrom(4, 22, 52), "- Received /DL/ONE.ZIP (5000 bytes at 230 cps)      ");
}

// With no log path set the message still appears; a sent file's name is followed by two blanks
// where a received one has one.
TEST(LogFileDone, SentMessageHasTwoBlanksAndNoLogIsFine) {
  test::TestPort port;
  FreshRun(CodeZmodem, 1);
  DrawStatusScreen();
  TransferState state = FinishedFile(&port, "a.txt", 10);
  LogFileDone(&state);
  EXPECT_EQ(RowFrom(4, 22, 37), "- Sent A.TXT  (10 bytes at 0 cps)    ");
}

// The numbers are what the message is read for: a long name gives way (first its
// directory part, then its end), never "(N bytes at C cps)".
TEST(LogFileDone, ALongNameGivesWayToTheNumbers) {
  // Each message must fit 71 columns. In row 2: "Received " is 9, plus 31 name characters, "...",
  // and " (131072 bytes at 11915 cps)" at 28, giving 71. In row 3: "Sent " is 5, plus 34, plus 3,
  // plus 2 blanks, plus 27, also giving 71.
  test::TestPort port;
  const struct {
    int32_t sending;
    std::string name;
    std::string shown;
  } rows[] = {
      {0, "/srv/bbs/uploads/incoming/2026/december/a-rather-long-name.zip",
       "Received A-RATHER-LONG-NAME.ZIP (131072 bytes at 11915 cps)"},
      {0, std::string(80, 'n') + ".bin",
       "Received " + std::string(31, 'N') + "... (131072 bytes at 11915 cps)"},
      {1, std::string(80, 's'),
       "Sent " + std::string(34, 'S') + "...  (131072 bytes at 11915 cps)"},
  };
  for (const auto& row : rows) {
    FreshRun(CodeZmodem, row.sending);
    DrawStatusScreen();
    LastCps = 11915;
    TransferState state = FinishedFile(&port, row.name.c_str(), 131072);
    state.sending = static_cast<uint8_t>(row.sending);
    LogFileDone(&state);
    // The row is compared over 73 columns, so the blanks left after a shorter message are checked
    // too.
    EXPECT_EQ(RowFrom(4, 22, 73), PadOrCut("- " + row.shown, 73)) << row.name;
    EXPECT_LE(row.shown.size(), 71u);
  }
}

// A ZMODEM send that failed logs what the receiver confirmed, not what went into the
// line after it.
TEST(LogLine, AFailedSendCountsWhatTheReceiverConfirmed) {
  // For a ZMODEM send that failed, the logged count is `confirmed` (8192), not `offset` (34304);
  // when the send is good the two are equal.
  test::TestPort port;
  port.modemLines = 0x80;
  FreshRun(CodeZmodem, 1);
  TransferState state = FinishedFile(&port, "big.bin", 34304);
  state.sending = 1;
  state.protocol = KindZmodem;
  state.confirmed = 8192;
  state.status = ErrUserAbort;
  EXPECT_EQ(LogLine(state).substr(0, 9), "E   8192 ");
  state.status = 0;  // a good file was confirmed whole
  state.confirmed = 34304;
  EXPECT_EQ(LogLine(state).substr(0, 9), "z  34304 ");
}

// When `logPath` names a directory, opening the log fails. The screen then shows the error in
// place of the "Received" message, and the other stretch checked stays blank.
TEST(LogFileDone, ALogThatCannotBeOpenedCostsTheLineAndTheMessage) {
  ovtest::TempDir dir;
  test::TestPort port;
  FreshRun(CodeZmodem, 0);
  DrawStatusScreen();
  Settings.logPath = dir.path();  // a directory
  TransferState state = FinishedFile(&port, "a.txt", 10);
  LogFileDone(&state);
  EXPECT_EQ(RowFrom(4, 22, 28), "- ! UNABLE TO OPEN LOG FILE ");
  EXPECT_EQ(RowFrom(4, 21, 10), "          ");
}

}  // namespace
}  // namespace xfer
