// The softmodem program on a real pseudo-terminal: the test holds the slave as a
// terminal program would, and for telnet calls runs a small server on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/softmodem/telnet_sz_board.h"
#include "tools/softmodem/telnet.h"

namespace {

using Clock = std::chrono::steady_clock;
using softmodemtest::ListenOnLoopback;
using softmodemtest::TelnetSzBoard;

class SoftmodemRun : public ::testing::Test {
 protected:
  void TearDown() override {
    if (line_ >= 0) close(line_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the modem with extra arguments and opens its slave.
  void Start(std::vector<std::string> args) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv{const_cast<char*>(SOFTMODEM_PATH)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(SOFTMODEM_PATH, argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string path;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') path += c;
    close(out[0]);
    ASSERT_FALSE(path.empty());
    slave_ = path;
    OpenLine();
  }
  void OpenLine() {
    line_ = open(slave_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line_, 0);
  }
  void Send(const std::string& s) {
    ASSERT_EQ(write(line_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // Reads until `want` has appeared in what was read (or the time is up).
  std::string ReadUntil(const std::string& want, int ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (received_.find(want) == std::string::npos && Clock::now() < end) Pump(50);
    std::string got = received_;
    const size_t at = received_.find(want);
    received_.erase(0, at == std::string::npos ? received_.size() : at + want.size());
    return got;
  }
  // Whatever arrives within `ms`.
  std::string ReadFor(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) Pump(20);
    std::string got;
    got.swap(received_);
    return got;
  }
  void Pump(int ms) {
    pollfd p{line_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buffer[4096];
    const ssize_t n = read(line_, buffer, sizeof buffer);
    if (n > 0) received_.append(buffer, static_cast<size_t>(n));
  }
  // Sends a command line and returns everything up to its result word.
  // Runs rz (lrzsz) on the modem's line in directory `in` until it ends, and
  // compares the file it received with `data`.
  ::testing::AssertionResult ReceiveWithRz(const std::string& in, const std::string& name,
                                           const std::string& data) {
    const pid_t rz = fork();
    if (rz < 0) return ::testing::AssertionFailure() << "fork failed";
    if (rz == 0) {
      if (chdir(in.c_str()) != 0) _exit(126);
      dup2(line_, 0);
      dup2(line_, 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execlp("rz", "rz", "-b", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (waitpid(rz, &status, WNOHANG) == 0 && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (Clock::now() >= end) {
      kill(rz, SIGKILL);
      waitpid(rz, &status, 0);
    }
    if (!WIFEXITED(status)) return ::testing::AssertionFailure() << "rz did not end";
    if (WEXITSTATUS(status) == 127) return ::testing::AssertionFailure() << "rz (lrzsz) is needed";
    if (WEXITSTATUS(status) != 0) {
      return ::testing::AssertionFailure() << "rz exited with " << WEXITSTATUS(status);
    }
    std::string got;
    if (FILE* f = std::fopen((in + "/" + name).c_str(), "rb")) {
      char buffer[8192];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) got.append(buffer, n);
      std::fclose(f);
    }
    if (got != data) {
      return ::testing::AssertionFailure()
             << "received " << got.size() << " of " << data.size() << " bytes";
    }
    return ::testing::AssertionSuccess();
  }
  std::string Command(const std::string& line, const std::string& result = "OK\r\n") {
    Send(line + "\r");
    return ReadUntil(result);
  }

  pid_t pid_ = -1;
  int line_ = -1;
  std::string slave_;
  std::string received_;
};

TEST_F(SoftmodemRun, EchoResultsAndRegisters) {
  Start({});
  EXPECT_EQ(Command("ATZ"), "ATZ\r\r\nOK\r\n");
  EXPECT_EQ(Command("AT S7=9 S7?"), "AT S7=9 S7?\r\r\n009\r\n\r\nOK\r\n");
  EXPECT_EQ(Command("ATY", "ERROR\r\n"), "ATY\r\r\nERROR\r\n");
  EXPECT_EQ(Command("ATE0"), "ATE0\r\r\nOK\r\n");
  // Without echo nothing of the command comes back, only the answer.
  EXPECT_EQ(Command("ATI"), "\r\nOvintrel softmodem\r\n\r\nOK\r\n");
  EXPECT_EQ(Command("ATV0", "0\r"), "0\r");
  EXPECT_EQ(Command("ATV1E1"), "\r\nOK\r\n");
  // A/ repeats the last line without a carriage return.
  Send("A/");
  EXPECT_EQ(ReadUntil("OK\r\n"), "A/\r\nOK\r\n");
}

TEST_F(SoftmodemRun, ScriptedAnswers) {
  Start({"--rate", "53333", "--entry", "busy1 busy", "--entry", "nd1 no-dialtone", "--entry",
         "nd2 no-dial-tone", "--entry", "late after 2 echo", "--entry", "silent no-answer"});
  EXPECT_NE(Command("ATDT busy1", "BUSY\r\n").find("\r\nBUSY\r\n"), std::string::npos);
  EXPECT_NE(Command("ATDTnd1", "NO DIALTONE\r\n").find("NO DIALTONE"), std::string::npos);
  EXPECT_NE(Command("ATDTND2", "NO DIAL TONE\r\n").find("NO DIAL TONE"), std::string::npos);
  Command("ATS7=1");
  EXPECT_NE(Command("ATDTsilent", "NO CARRIER\r\n").find("NO CARRIER"), std::string::npos);
  const auto start = Clock::now();
  const std::string connect = Command("ATDTlate", "CONNECT 53333\r\n");
  EXPECT_NE(connect.find("CONNECT 53333"), std::string::npos);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(SoftmodemRun, AnyKeyEndsADial) {
  Start({});
  Send("ATDT5551234\r");
  ReadUntil("ATDT5551234\r");
  Send("\r");
  EXPECT_EQ(ReadUntil("NO CARRIER\r\n", 3000), "\r\nNO CARRIER\r\n");
}

TEST_F(SoftmodemRun, EscapeWithGuardTimesThenOnlineAndHangUp) {
  Start({"--entry", "loop echo"});
  Command("ATS12=10");  // a guard time of 200 ms keeps the test short
  Command("ATDTloop", "CONNECT 115200\r\n");
  Send("hello");
  EXPECT_EQ(ReadUntil("hello"), "hello");
  // "+++" right behind data is data.
  Send("x+++");
  EXPECT_EQ(ReadFor(800), "x+++");
  // After silence it is the escape; the characters still pass to the far end.
  Send("+++");
  EXPECT_EQ(ReadUntil("OK\r\n", 3000), "+++\r\nOK\r\n");
  EXPECT_EQ(Command("ATO", "CONNECT 115200\r\n"), "ATO\r\r\nCONNECT 115200\r\n");
  Send("again");
  EXPECT_EQ(ReadUntil("again"), "again");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Send("+++");
  ReadUntil("OK\r\n", 3000);
  EXPECT_EQ(Command("ATH"), "ATH\r\r\nOK\r\n");
  EXPECT_EQ(Command("ATO", "NO CARRIER\r\n"), "ATO\r\r\nNO CARRIER\r\n");
}

TEST_F(SoftmodemRun, LocalCommandAndItsHangUp) {
  Start(
      {"--entry", "board run printf 'Welcome\\r\\n'; read name; printf 'Bye %s\\r\\n' \"$name\""});
  EXPECT_NE(Command("ATDTboard", "CONNECT 115200\r\n").find("CONNECT"), std::string::npos);
  EXPECT_EQ(ReadUntil("Welcome\r\n"), "Welcome\r\n");
  Send("Ann\n");
  EXPECT_EQ(ReadUntil("NO CARRIER\r\n"), "Bye Ann\r\n\r\nNO CARRIER\r\n");
  EXPECT_EQ(Command("AT"), "AT\r\r\nOK\r\n");
}

TEST_F(SoftmodemRun, ClosingTheLineHangsUp) {
  Start({"--entry", "loop echo"});
  Command("ATDTloop", "CONNECT 115200\r\n");
  close(line_);
  line_ = -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  OpenLine();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Back in command mode: the line is answered as commands, not echoed as data.
  EXPECT_EQ(Command("AT"), "AT\r\r\nOK\r\n");
}

// A telnet board on 127.0.0.1: negotiates, sends `toSend`, collects what arrives
// until `expect` bytes of data came, then hangs up.
struct TelnetBoard {
  int listener = -1;
  int port = 0;
  std::string toSend;
  size_t expect = 0;
  std::string got;
  bool binaryBothWays = false;
  std::thread thread;

  void Listen() {
    listener = ListenOnLoopback(port);
    ASSERT_GE(listener, 0);
    thread = std::thread([this] { Serve(); });
  }
  void Serve() {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return;
    const int fd = accept(listener, nullptr, nullptr);
    softmodem::TelnetCodec codec;
    std::string opening = codec.Opening();
    (void)!write(fd, opening.data(), opening.size());
    bool sent = false;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (got.size() < expect && Clock::now() < end) {
      if (!sent && codec.OurOption(softmodem::kOptBinary) &&
          codec.TheirOption(softmodem::kOptBinary)) {
        binaryBothWays = true;
        const std::string wire = codec.Encode(toSend);
        (void)!write(fd, wire.data(), wire.size());
        sent = true;
      }
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      std::string reply;
      codec.Decode(std::string_view(buffer, static_cast<size_t>(n)), got, reply);
      if (!reply.empty()) (void)!write(fd, reply.data(), reply.size());
    }
    close(fd);
  }
  ~TelnetBoard() {
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
  }
};

std::string AllBytesTwice() {
  std::string s;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  }
  return s;
}

TEST_F(SoftmodemRun, TelnetCallCarriesAll256ByteValuesBothWays) {
  TelnetBoard board;
  board.toSend = AllBytesTwice();
  board.expect = 512;
  board.Listen();
  Start({});
  const std::string target = "127.0.0.1:" + std::to_string(board.port);
  EXPECT_NE(Command("ATDT" + target, "CONNECT 115200\r\n").find("CONNECT"), std::string::npos);
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (received_.size() < 512 && Clock::now() < end) Pump(50);
  EXPECT_EQ(received_, board.toSend);
  received_.clear();
  Send(AllBytesTwice());
  EXPECT_EQ(ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
  board.thread.join();
  EXPECT_TRUE(board.binaryBothWays);
  EXPECT_EQ(board.got, AllBytesTwice());
}

TEST_F(SoftmodemRun, RefusedTelnetCallIsNoCarrier) {
  // A port on 127.0.0.1 that was free a moment ago: nobody listens there.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  close(probe);
  Start({});
  EXPECT_NE(Command("ATDT127.0.0.1:" + std::to_string(ntohs(a.sin_port)), "NO CARRIER\r\n")
                .find("NO CARRIER"),
            std::string::npos);
}

// The demonstration board run by the modem: login as the terminal's login key sends
// it, then a ZMODEM download received by rz on this side of the line.
TEST_F(SoftmodemRun, DemoBoardLoginAndZmodemDownload) {
  char pattern[] = "/tmp/softmodem-board-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  std::string data;
  for (int i = 0; i < 40000; ++i) data += static_cast<char>((i * 131 + i / 256) & 0xFF);
  {
    FILE* f = std::fopen((dir + "/DATA.BIN").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  mkdir((dir + "/in").c_str(), 0700);
  setenv("DEMO_BOARD_FILE", (dir + "/DATA.BIN").c_str(), 1);
  Start({"--entry", std::string("demo run bash ") + DEMO_BOARD_PATH});
  unsetenv("DEMO_BOARD_FILE");
  Command("ATDTdemo", "CONNECT 115200\r\n");
  EXPECT_NE(ReadUntil("Name: ").find("Ovintrel Demonstration Board"), std::string::npos);
  Send("Ann\r");
  ReadUntil("Password: ");
  Send("secret\r");
  const std::string welcome = ReadUntil("Your choice: ");
  EXPECT_NE(welcome.find("******"), std::string::npos);
  EXPECT_EQ(welcome.find("secret"), std::string::npos);
  EXPECT_NE(welcome.find("Welcome, Ann!"), std::string::npos);
  Send("D");
  ReadUntil("with ZMODEM...\r\n");
  EXPECT_TRUE(ReceiveWithRz(dir + "/in", "DATA.BIN", data));
  // rz may flush its terminal as it exits and lose its last answer: sz may then
  // take its own time-out before the board goes on.
  ReadUntil("Your choice: ", 60000);
  Send("G");
  EXPECT_NE(ReadUntil("NO CARRIER\r\n").find("Goodbye, Ann."), std::string::npos);
  std::filesystem::remove_all(dir);
}

// A ZMODEM download from a telnet board through the modem: every byte value, IAC
// doubled on the network and undoubled by the modem, arrives whole at rz.
TEST_F(SoftmodemRun, ZmodemDownloadThroughTheTelnetBridge) {
  char pattern[] = "/tmp/softmodem-bridge-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i % 7 == 0 ? 0xFF : (i * 37) & 0xFF);
  {
    FILE* f = std::fopen((dir + "/BRIDGE.BIN").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  mkdir((dir + "/in").c_str(), 0700);
  TelnetSzBoard board;
  board.files = {dir + "/BRIDGE.BIN"};
  ASSERT_TRUE(board.Listen());
  Start({});
  Command("ATS12=10");  // a guard time of 200 ms for the hang-up below
  Command("ATDT127.0.0.1:" + std::to_string(board.port), "CONNECT 115200\r\n");
  EXPECT_TRUE(ReceiveWithRz(dir + "/in", "BRIDGE.BIN", data));
  // Either sz ends and the board hangs up (NO CARRIER), or rz, which flushes its
  // terminal as it exits, lost its last answer and sz waits for its own long
  // time-out: then the caller ends the call, and the board, seeing the connection
  // close, stops sz. Either way the call ends and the board is done.
  if (ReadFor(3000).find("NO CARRIER") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Send("+++");
    ReadUntil("OK\r\n", 3000);
    EXPECT_EQ(Command("ATH"), "ATH\r\r\nOK\r\n");
  }
  board.thread.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
