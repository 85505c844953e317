// The COM port unit on a real pseudo-terminal reached through a COM1 link in a
// temporary directory, and its bookkeeping through a test line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <string>

#include "term_test_support.h"

namespace {

namespace fs = std::filesystem;

// A pseudo-terminal whose far end the test holds, linked as COM1 in a temporary
// directory that is the current directory for the test's duration.
class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    term::SetComLine(nullptr);
    term::InitComUnit();
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    char pattern[] = "/tmp/ovterm-com-XXXXXX";
    dir_ = mkdtemp(pattern);
    oldDir_ = fs::current_path();
    fs::current_path(dir_);
    fs::create_symlink(ptsname(master_), "COM1");
  }
  void TearDown() override {
    term::CloseComPort();
    term::InitComUnit();
    if (master_ >= 0) close(master_);
    fs::current_path(oldDir_);
    fs::remove_all(dir_);
  }
  // Reads what the terminal sent, waiting briefly for it to cross the pty.
  std::string FarEndRead(size_t want) {
    std::string got;
    while (got.size() < want) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      char buf[512];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  void FarEndWrite(const std::string& s) {
    ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // Waits until the terminal side sees `count` bytes waiting.
  bool WaitForWaiting(int count) {
    for (int i = 0; i < 200; ++i) {
      if (term::CharsWaiting() && term::ComInCount >= count) return true;
      usleep(5000);
    }
    return false;
  }

  int master_ = -1;
  std::string dir_;
  fs::path oldDir_;
};

TEST_F(PtyPort, OpensInheritableRawLine) {
  ASSERT_TRUE(term::OpenComPort(1, 19200));
  int fd = static_cast<int>(term::ComHandle);
  EXPECT_GT(fd, 2);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
}

TEST_F(PtyPort, BytesBothWaysUnchanged) {
  ASSERT_TRUE(term::OpenComPort(1, 38400));
  term::SendString("ATZ\r\n\x1b[0c");
  term::SendChar(0xFE);
  EXPECT_EQ(FarEndRead(10), "ATZ\r\n\x1b[0c\xfe");  // no CR/LF mapping on the way

  EXPECT_FALSE(term::CharsWaiting());
  EXPECT_EQ(term::ComInCount, 0);
  FarEndWrite("OK\r\n");
  ASSERT_TRUE(WaitForWaiting(4));
  EXPECT_EQ(term::ComInCount, 4);
  std::string got;
  for (int i = 0; i < 4; ++i) {
    uint8_t c = 0;
    term::ReadComChar(c);
    got += static_cast<char>(c);
  }
  EXPECT_EQ(got, "OK\r\n");
  EXPECT_FALSE(term::CharsWaiting());
}

TEST_F(PtyPort, CountsAQueueOf300AndReadsInBlocks) {
  ASSERT_TRUE(term::OpenComPort(1, 38400));
  FarEndWrite(std::string(300, 'q'));
  ASSERT_TRUE(WaitForWaiting(300));
  EXPECT_EQ(term::ComInCount, 300);
  uint8_t block[254];
  EXPECT_EQ(term::ReadComBlock(block, sizeof block), 254u);
  EXPECT_EQ(term::ComIoCount, 254u);
  ASSERT_TRUE(WaitForWaiting(46));
  EXPECT_EQ(term::ComInCount, 46);
}

// A pseudo-terminal has no modem wires: the carrier follows the modem's words, and
// goes when the far end hangs up.
TEST_F(PtyPort, CarrierFollowsModemWordsAndTheFarEnd) {
  ASSERT_TRUE(term::OpenComPort(1, 38400));
  EXPECT_FALSE(term::ComHasModemLines());
  EXPECT_FALSE(term::CarrierDetect());  // down at start
  FarEndWrite("RING\r\nCONN");
  ASSERT_TRUE(WaitForWaiting(10));
  uint8_t block[64];
  term::ReadComBlock(block, sizeof block);
  EXPECT_FALSE(term::CarrierDetect());
  FarEndWrite("ECT 38400\r\n");  // the word split across two reads
  ASSERT_TRUE(WaitForWaiting(11));
  term::ReadComBlock(block, sizeof block);
  EXPECT_TRUE(term::CarrierDetect());
  term::DropSoftCarrier();  // hung up by the terminal itself
  FarEndWrite("OK\r\n");
  ASSERT_TRUE(WaitForWaiting(4));
  term::ReadComBlock(block, sizeof block);
  EXPECT_FALSE(term::CarrierDetect()) << "a word already seen must not count again";
  FarEndWrite("CONNECT\r\n");
  ASSERT_TRUE(WaitForWaiting(9));
  term::ReadComBlock(block, sizeof block);
  EXPECT_TRUE(term::CarrierDetect());
  FarEndWrite("\r\nNO CARRIER\r\n");
  ASSERT_TRUE(WaitForWaiting(14));
  term::ReadComBlock(block, sizeof block);
  EXPECT_FALSE(term::CarrierDetect());
  FarEndWrite("CONNECT\r\n");
  ASSERT_TRUE(WaitForWaiting(9));
  term::ReadComBlock(block, sizeof block);
  EXPECT_TRUE(term::CarrierDetect());
  close(master_);
  master_ = -1;
  EXPECT_FALSE(term::CarrierDetect());
  EXPECT_FALSE(term::CharsWaiting());
}

TEST_F(PtyPort, ReadComCharGivesUpAfterTheTimeOut) {
  ASSERT_TRUE(term::OpenComPort(1, 38400));
  uint8_t c = 'x';
  auto start = std::chrono::steady_clock::now();
  term::ReadComChar(c);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(c, 0);
  EXPECT_EQ(term::ComIoCount, 0u);
  EXPECT_GE(waited, std::chrono::milliseconds(term::kComReadTimeoutMs - 50));
}

// A speed that cannot be set is an error, and the line is raw all the same.
TEST_F(PtyPort, UnusableSpeedFailsAndLeavesTheLineRaw) {
  for (int32_t speed : {0, -9600}) {
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios cooked{};
    tcgetattr(slave, &cooked);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL | IXON;
    cooked.c_oflag |= OPOST | ONLCR;
    tcsetattr(slave, TCSANOW, &cooked);
    EXPECT_FALSE(term::OpenComPort(1, speed)) << speed;
    EXPECT_EQ(term::LastComOpenFailure, term::ComOpenFailure::BadSpeed);
    EXPECT_EQ(term::ComHandle, 0u);
    termios t{};
    tcgetattr(slave, &t);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << speed;
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u) << speed;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << speed;
    close(slave);
  }
  EXPECT_FALSE(fs::exists(term::ComLockFileName("COM1")));
}

TEST_F(PtyPort, OpenIsExclusive) {
  std::string lock = term::ComLockFileName("COM1");
  std::string name = ptsname(master_) + 5;  // "pts/3" below /dev
  std::replace(name.begin(), name.end(), '/', '_');
  EXPECT_EQ(lock, "/var/lock/LCK.." + name);
  ASSERT_TRUE(term::OpenComPort(1, 38400));
  int first = static_cast<int>(term::ComHandle);
  // The lock file names this process, in the usual ten-digit form.
  char expected[16];
  snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(getpid()));
  std::ifstream in(lock);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, expected);
  // A second open (of the same device under another name) is refused as busy.
  fs::create_symlink(ptsname(master_), "COM2");
  EXPECT_FALSE(term::OpenComPort(2, 38400));
  EXPECT_EQ(term::LastComOpenFailure, term::ComOpenFailure::Busy);
  // Even past the lock file, the device itself is locked.
  fs::remove(lock);
  EXPECT_FALSE(term::OpenComPort(2, 38400));
  EXPECT_EQ(term::LastComOpenFailure, term::ComOpenFailure::Busy);
  term::ComHandle = static_cast<uint32_t>(first);
  term::CloseComPort();
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(PtyPort, LockOfARunningProgramIsRespectedAndAStaleOneTakenOver) {
  std::string lock = term::ComLockFileName("COM1");
  {
    std::ofstream out(lock);
    out << "         1\n";  // init is always running
  }
  EXPECT_FALSE(term::OpenComPort(1, 38400));
  EXPECT_EQ(term::LastComOpenFailure, term::ComOpenFailure::Busy);
  EXPECT_TRUE(fs::exists(lock));
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  {
    std::ofstream out(lock);
    out << std::setw(10) << gone << "\n";
  }
  EXPECT_TRUE(term::OpenComPort(1, 38400));
  term::CloseComPort();
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(PtyPort, MissingDeviceGivesFalse) {
  fs::create_symlink(dir_ + "/no-such-device", "COM3");
  EXPECT_FALSE(term::OpenComPort(3, 38400));
  EXPECT_EQ(term::ComHandle, 0u);
  EXPECT_FALSE(term::OpenComPort(0, 38400));
  EXPECT_FALSE(term::OpenComPort(10, 38400));
  EXPECT_EQ(term::ComHandle, 0u);
}

TEST_F(PtyPort, DeviceNames) {
  EXPECT_EQ(term::ComDevicePath(1), "COM1");
  EXPECT_EQ(term::ComDevicePath(2), "/dev/ttyS1");
  EXPECT_EQ(term::ComDevicePath(9), "/dev/ttyS8");
  EXPECT_EQ(term::ComDevicePath(0), "");
  EXPECT_EQ(term::ComDevicePath(-1), "");
}

TEST_F(PtyPort, DescriptorAboveStandardStreamsEvenWithStdinClosed) {
  int savedStdin = dup(0);
  close(0);
  bool opened = term::OpenComPort(1, 38400);
  dup2(savedStdin, 0);
  close(savedStdin);
  ASSERT_TRUE(opened);
  EXPECT_GT(term::ComHandle, 2u);
}

// The unit's bookkeeping, through a test line.
TEST(ComPortLine, CarrierFollowsDcdBitOnly) {
  termtest::TestLine line;
  term::SetComLine(&line);
  term::InitComUnit();
  line.modemLines = -1;  // a failed query before any reading: no carrier
  EXPECT_FALSE(term::CarrierDetect());
  line.modemLines = 0x70;
  EXPECT_FALSE(term::CarrierDetect());
  line.modemLines = 0x80;
  EXPECT_TRUE(term::CarrierDetect());
  line.modemLines = -1;  // a failed query keeps the last reading
  EXPECT_TRUE(term::CarrierDetect());
  EXPECT_EQ(term::ModemInputSignals, 0x80);
  term::SetComLine(nullptr);
}

TEST(ComPortLine, SendsAndCounts) {
  termtest::TestLine line;
  term::SetComLine(&line);
  term::SendString("");
  EXPECT_EQ(term::ComIoCount, 0u);
  term::SendString("ATDT5551234\r");
  EXPECT_EQ(term::ComIoCount, 12u);
  term::SetComDtr(false);
  term::SetComDtr(true);
  EXPECT_EQ(line.dtrChanges, "01");
  line.incoming = std::string(300, 'x');
  EXPECT_TRUE(term::CharsWaiting());
  EXPECT_EQ(term::ComInCount, 300);
  line.incoming.clear();
  EXPECT_FALSE(term::CharsWaiting());
  EXPECT_EQ(term::ComInCount, 0);
  EXPECT_EQ(line.sent, "ATDT5551234\r");
  term::SetComLine(nullptr);
}

}  // namespace
