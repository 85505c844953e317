// The dialer against the real software modem on a pseudo-terminal, reached as COM1:
// real time, real bytes, the modem's own result words deciding the carrier.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "term/app/dialer.h"
#include "term/app/phone_book.h"
#include "term/serial/com_port.h"
#include "term_test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class DialSoftmodem : public ::testing::Test {
 protected:
  void SetUp() override {
    termtest::ResetTerminalScreen();
    term::SetTimeSource(nullptr, nullptr);
    term::SetComLine(nullptr);
    term::InitComUnit();
    term::ResetDialingPosition();
    char pattern[] = "/tmp/ovterm-modem-XXXXXX";
    dir_ = mkdtemp(pattern);
    oldDir_ = fs::current_path();
    fs::current_path(dir_);
    term::PhoneBookFileName = "Term.Fon";
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);  // the slave's path, printed by the modem, is not needed here
      execl(SOFTMODEM_PATH, "softmodem", "--link", "COM1", "--rate", "33600", "--entry",
            "board run printf 'Welcome to the board\\r\\n'; sleep 30", "--entry",
            "brief run printf 'Bye now\\r\\n'", static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!fs::is_symlink("COM1") && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(term::OpenComPort(1, 38400));
    // An empty book is made on first use; two entries are filled in.
    term::LoadPhoneBookFile();
    term::PhoneBookEntry(1) = {"Local Board", "board", "", "secret", "Ann"};
    term::PhoneBookEntry(2) = {"Brief Board", "brief", "", "", "Bob"};
    ASSERT_TRUE(term::WritePhoneEntry(1, term::PhoneBookEntry(1)));
    ASSERT_TRUE(term::WritePhoneEntry(2, term::PhoneBookEntry(2)));
  }
  void TearDown() override {
    if (term::ComHandle != 0) close(static_cast<int>(term::ComHandle));
    term::InitComUnit();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    term::PhoneBookFileName = "Term.Fon";
    termtest::DrainKeys();
    fs::current_path(oldDir_);
    fs::remove_all(dir_);
  }
  // Reads the port as the main loop does (every read watches for result words) until `want`
  // has been seen.
  std::string ReadUntil(const std::string& want) {
    std::string got;
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (got.find(want) == std::string::npos && Clock::now() < end) {
      if (!term::CharsWaiting()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      uint8_t block[254];
      const size_t n = term::ReadComBlock(block, std::min<size_t>(term::ComInCount, 254));
      got.append(reinterpret_cast<const char*>(block), n);
    }
    return got;
  }

  pid_t pid_ = -1;
  std::string dir_;
  fs::path oldDir_;
};

TEST_F(DialSoftmodem, DialsTheBoardAndHangsUpWithTheEscape) {
  term::SendString("ATZ\r");
  ReadUntil("OK\r\n");
  EXPECT_FALSE(term::CarrierDetect());
  platform::TheConsole().FeedKey({13, 0});
  term::DialingDirectory();
  EXPECT_TRUE(term::CarrierDetect());
  EXPECT_EQ(term::ConnectedLogin().name, "Ann");
  EXPECT_EQ(term::ConnectedLogin().password, "secret");
  const std::string today = term::LastOnDate(platform::LocalNow());
  EXPECT_EQ(term::PhoneBookEntry(1).LastOn, today);
  term::LoadPhoneBookFile();
  EXPECT_EQ(term::PhoneBookEntry(1).LastOn, today);
  // The board's greeting was left for the terminal screen.
  EXPECT_NE(ReadUntil("Welcome to the board\r\n").find("Welcome"), std::string::npos);

  term::HangUpLine(&platform::SleepMs);
  EXPECT_FALSE(term::CarrierDetect());
  // The escape's OK (the "+++" itself went to the board), then ATH echoed and done.
  EXPECT_EQ(ReadUntil("ATH\r\r\nOK\r\n"), "\r\nOK\r\nATH\r\r\nOK\r\n");
  // Back in command mode, with no call.
  term::SendString("ATO\r");
  EXPECT_NE(ReadUntil("NO CARRIER\r\n").find("NO CARRIER"), std::string::npos);
}

TEST_F(DialSoftmodem, FarEndHangingUpTakesTheCarrierDown) {
  platform::TheConsole().FeedKey({0, 80});  // Down to entry 2
  platform::TheConsole().FeedKey({13, 0});
  term::DialingDirectory();
  EXPECT_EQ(term::ConnectedLogin().name, "Bob");
  ReadUntil("NO CARRIER\r\n");
  EXPECT_FALSE(term::CarrierDetect());
}

}  // namespace
