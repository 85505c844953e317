// The run itself, in this process: the carrier check before the transfer, the
// outcome wait, and the screen given back; the terminal choice's device test.
#include "xfer/frontend/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/xfer/frontend/frontend_support.h"
#include "xfer/frontend/terminal.h"

namespace xfer {
namespace {

// Sleeps the front end asks for, in milliseconds, recorded instead of taken.
std::vector<int>& Sleeps() {
  static std::vector<int> sleeps;
  return sleeps;
}
std::vector<std::string>& ScreensDuringSleep() {
  static std::vector<std::string> screens;
  return screens;
}
// Besides the length, all 25 rows are saved at each sleep, because the screen is given back before
// the run returns and the box can only be seen while it waits.
void RecordSleep(int ms) {
  Sleeps().push_back(ms);
  std::string text;
  for (int row = 1; row <= 25; ++row) text += test::Row(row) + "\n";
  ScreensDuringSleep().push_back(text);
}

// argv points into the strings of args, which lives until TransferRun returns.
int RunXferInProcess(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return TransferRun(static_cast<int>(argv.size()), argv.data());
}

class RunTest : public testing::Test {
 protected:
  // Sleeps go to RecordSleep and the screen starts blank; TearDown removes the hook again.
  void SetUp() override {
    SetConsoleChoice(ConsoleChoice::Headless);
    SetFrontEndSleep(&RecordSleep);
    Sleeps().clear();
    ScreensDuringSleep().clear();
    platform::Screen().RestoreImage(platform::CellScreen().SaveImage());
  }
  void TearDown() override { SetFrontEndSleep(nullptr); }
};

TEST_F(RunTest, NoCarrierShowsTheBoxWaitsTwoSecondsAndGivesTheScreenBack) {
  ovtest::TempDir dir;
  ovtest::SocketLine line;
  close(line.b);  // the far end has hung up
  line.b = -1;
  // A screen and cursor position that the run must give back exactly.
  platform::Screen().WriteText(0, 0, "caller's screen", 0x07);
  platform::Screen().cursorCol = 5;
  platform::Screen().cursorRow = 3;
  platform::ScreenImage before = platform::Screen().SaveImage();
  // Receiving into dir on the descriptor line.a; the run is expected to return 1 after a single
  // 2000 ms sleep with the NO CARRIER box up, and to take 9600 as connectRate.
  int code =
      RunXferInProcess({"xfer", "/RZ", "/P" + std::to_string(line.a), "/T1", "/B9600", dir.path()});
  EXPECT_EQ(code, 1);
  ASSERT_EQ(Sleeps(), std::vector<int>{2000});
  const std::string& box = ScreensDuringSleep()[0];
  EXPECT_NE(box.find("- NO CARRIER"), std::string::npos) << box;
  EXPECT_EQ(box.find("caller's screen"), std::string::npos);  // row 1 is cleared by the box
  EXPECT_NE(box.find(kBoxTitle), std::string::npos);
  EXPECT_EQ(platform::Screen().SaveImage(), before);
  EXPECT_EQ(platform::Screen().cursorCol, 5);
  EXPECT_EQ(platform::Screen().cursorRow, 3);
  // The descriptor belongs to the caller: still open.
  EXPECT_NE(fcntl(line.a, F_GETFD), -1);
  EXPECT_EQ(Settings.connectRate, 9600);
  EXPECT_EQ(Settings.fileList, dir.path() + "/");
}

TEST(SameDevice, TellsTheLineFromOtherDescriptors) {
  ovtest::PtyLine pty;
  ovtest::PtyLine other;
  ovtest::SocketLine sockets;
  // Opening the slave by name again gives a second descriptor on the same device; 999 is a
  // descriptor that the test never opens.
  int again = open(pty.slaveName.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(again, 0);
  int dupSocket = dup(sockets.a);
  EXPECT_TRUE(SameDevice(pty.slave, again));
  EXPECT_FALSE(SameDevice(pty.slave, other.slave));
  EXPECT_TRUE(SameDevice(sockets.a, dupSocket));
  EXPECT_FALSE(SameDevice(sockets.a, sockets.b));
  EXPECT_FALSE(SameDevice(pty.slave, sockets.a));
  EXPECT_FALSE(SameDevice(pty.slave, 999));
  close(again);
  close(dupSocket);
}

}  // namespace
}  // namespace xfer
