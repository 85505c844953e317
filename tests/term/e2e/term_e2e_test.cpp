// The term program in a real terminal: tmux runs an interactive shell in which term
// is started on a pseudo-terminal COM1 whose far end the test holds as a scripted
// peer. The screen is read back with capture-pane, what term sends is read from the
// peer's end, and the terminal's mode is compared with stty -g before and after.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/softmodem/telnet_sz_board.h"

namespace ovtest {
namespace {

constexpr int kWaitMs = 20000;

// One tmux server on a private socket, with one session "t" running bash.
class Tmux {
 public:
  Tmux() {
    static std::atomic<int> counter{0};
    socket_ = "ovterm-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  }
  ~Tmux() {
    Command({"kill-server"});
    unlink(("/tmp/tmux-" + std::to_string(getuid()) + "/" + socket_).c_str());
  }
  RunResult Command(std::vector<std::string> args) {
    ChildSpec spec;
    spec.program = FindTool("tmux");
    spec.argv = {"tmux", "-u", "-L", socket_};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    return RunCapture(spec, 10000);
  }
  std::string Screen() { return Command({"capture-pane", "-p", "-t", "t"}).out; }
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    std::stringstream in(Screen());
    std::string row;
    while (std::getline(in, row)) rows.push_back(row);
    rows.resize(25);
    return rows;
  }
  void Keys(std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"send-keys", "-t", "t"});
    Command(keys);
  }
  void Type(const std::string& text) { Command({"send-keys", "-t", "t", "-l", text}); }
  bool WaitForScreen(const std::string& text, int limitMs = kWaitMs) {
    return WaitFor([&] { return Screen().find(text) != std::string::npos; }, limitMs);
  }

 private:
  std::string socket_;
};

// One phone-book record: five fields, each a length byte and its text padded to the
// field's capacity with zeros.
std::string PhoneRecord(const std::vector<std::string>& fields) {
  static const size_t kCapacity[5] = {30, 25, 8, 15, 15};  // name number date password login
  std::string record;
  for (size_t i = 0; i < 5; ++i) {
    record += static_cast<char>(fields[i].size());
    record += fields[i] + std::string(kCapacity[i] - fields[i].size(), '\0');
  }
  return record;
}

// A directory with COM1 and Term.Cfg, the peer at the far end of COM1, and tmux.
class TermE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireTool("tmux");
    symlink(line_.slaveName.c_str(), (dir_ / "COM1").c_str());
    WriteFile(dir_ / "Term.Cfg",
              "1\n38400\nATZ\nxfer\n/P%h /B%b /SZ\n/P%h /B%b /RZ\n.\n"
              "1\n14\n15\n11\n7\n1\nATDT555^M\n");
    WriteFile(dir_ / "tmux.conf", "set -g status off\nset -g escape-time 0\n");
    peer_ = std::make_unique<TerminalReader>(line_.master);
  }
  // Starts bash at the given size and term inside it; true once term has sent its
  // modem init to the peer (or at once, when that is not waited for).
  bool StartTerm(int cols = 80, int rows = 25, const std::string& shell = "/bin/sh",
                 bool waitForInit = true) {
    // A tmux server started just after another one ended now and then dies at once
    // ("server exited unexpectedly"); a fresh one is tried then.
    RunResult started;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        NewTmux();
      }
      started =
          tmux_->Command({"-f", dir_ / "tmux.conf", "new-session", "-d", "-x", std::to_string(cols),
                          "-y", std::to_string(rows), "-s", "t", "env", "PS1=$ ",
                          "COMSPEC=" + shell, "bash", "--norc", "--noprofile", "-i"});
      if (started.exit.code == 0) break;
    }
    EXPECT_EQ(started.exit.code, 0) << started.out;
    tmux_->Type("cd " + dir_.path() +
                " && stty -g > before.txt && sh -c 'echo $$ > term.pid; exec " + OV_TERM_BINARY +
                "'; echo exit=$? > exit.txt; stty -g > after.txt");
    tmux_->Keys({"Enter"});
    if (!waitForInit) return true;
    return WaitFor([&] { return peer_->Text().find("ATZ\r") != std::string::npos; }, kWaitMs);
  }
  void PeerWrite(const std::string& bytes) {
    ASSERT_EQ(write(line_.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Waits for term to end; its exit as bash reported it, and whether the terminal's
  // mode is exactly what it was before.
  std::string WaitForExit() {
    WaitFor([&] { return FileExists(dir_ / "after.txt") && !ReadFile(dir_ / "after.txt").empty(); },
            kWaitMs);
    std::string before = ReadFile(dir_ / "before.txt"), after = ReadFile(dir_ / "after.txt");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(before, after) << "the terminal's mode was not restored";
    std::string exit = ReadFile(dir_ / "exit.txt");
    return exit.empty() ? exit : exit.substr(0, exit.size() - 1);
  }
  pid_t TermPid() { return static_cast<pid_t>(std::atol(ReadFile(dir_ / "term.pid").c_str())); }
  std::string LockFile() {
    std::string name = line_.slaveName.substr(5);  // below /dev
    for (char& c : name)
      if (c == '/') c = '_';
    return "/var/lock/LCK.." + name;
  }

  // Term.Fon with one entry, for a telnet board at 127.0.0.1:`port`.
  void WritePhoneBook(const std::string& name, int port, const std::string& password,
                      const std::string& login) {
    WriteFile(dir_ / "Term.Fon",
              PhoneRecord({name, "127.0.0.1:" + std::to_string(port), "", password, login}) +
                  std::string(99 * 98, '\0'));
  }
  // Transfers run bin/xfer (a path relative to term's directory) with files for
  // uploads in src, and downloads land in down.
  void UseXferForTransfers() {
    fs::create_directory(dir_ / "bin");
    fs::create_directory(dir_ / "down");
    fs::create_directory(dir_ / "src");
    symlink(OV_XFER_BINARY, (dir_ / "bin/xfer").c_str());
    WriteFile(dir_ / "Term.Cfg",
              "1\n38400\nATZ\nbin/xfer\n/P%h /B%b /SZ\n/P%h /B%b /RZ\ndown\n"
              "1\n14\n15\n11\n7\n1\n");
  }
  // The software modem holds COM1 (the scripted peer gives it up), and term runs in
  // tmux until the modem has answered its init. The modem is stopped at the end of
  // the test at the latest.
  void StartTermOnTheSoftwareModem() {
    peer_.reset();
    unlink((dir_ / "COM1").c_str());
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ChildSpec spec;
    spec.program = OV_SOFTMODEM_BINARY;
    spec.argv = {"softmodem", "--link", dir_ / "COM1", "--rate", "33600"};
    spec.fds = {{1, null}, {2, null}};
    modem_ = Spawn(spec);
    close(null);
    ASSERT_TRUE(WaitFor([&] { return FileExists(dir_ / "COM1"); }, kWaitMs));
    RunResult started =
        tmux_->Command({"-f", dir_ / "tmux.conf", "new-session", "-d", "-x", "80", "-y", "25", "-s",
                        "t", "cd " + dir_.path() + " && " + OV_TERM_BINARY + "; sleep 60"});
    ASSERT_EQ(started.exit.code, 0);
    ASSERT_TRUE(tmux_->WaitForScreen("OK")) << tmux_->Screen();  // the modem took ATZ
  }
  // Ends the software modem; its exit code.
  int StopSoftwareModem() {
    kill(modem_, SIGTERM);
    const int code = WaitChild(modem_, kWaitMs).code;
    modem_ = -1;
    return code;
  }
  void TearDown() override {
    if (modem_ > 0) StopSoftwareModem();
  }
  // The status line says "Connected".
  bool Connected() {
    const std::string status = tmux_->Rows()[0];
    return status.size() >= 58 && status.substr(49, 9) == "Connected";
  }

  // A fresh tmux server under a new name (tmux may refuse a name just killed).
  void NewTmux() {
    tmux_.reset();
    tmux_ = std::make_unique<Tmux>();
  }

  TempDir dir_;
  PtyLine line_;
  pid_t modem_ = -1;
  std::unique_ptr<Tmux> tmux_ = std::make_unique<Tmux>();
  std::unique_ptr<TerminalReader> peer_;
};

TEST_F(TermE2e, StatusLineAndTheRemoteScreenRendered) {
  ASSERT_TRUE(StartTerm());
  EXPECT_TRUE(FileExists(LockFile()));
  PeerWrite("CONNECT 38400\r\n");
  PeerWrite("\x1b[2J\x1b[1;33mYellow\x1b[0m \x1b[44mon blue\x1b[0m\r\n\xC9\xCD\xCD\xBB\r\n");
  PeerWrite("\x1b[5;10HAt 10,5\x1b[40Gkept\x1b[?7hafter private\r\n");
  ASSERT_TRUE(tmux_->WaitForScreen("after private")) << tmux_->Screen();
  ASSERT_TRUE(tmux_->WaitForScreen("Connected")) << tmux_->Screen();
  std::vector<std::string> rows = tmux_->Rows();
  EXPECT_EQ(rows[0].substr(0, 14), " Alt-Z - Help!") << rows[0];
  EXPECT_EQ(rows[0].substr(23, 20), "ANSi/VT100 Emulation") << rows[0];
  EXPECT_EQ(rows[0].substr(49, 9), "Connected") << rows[0];
  EXPECT_EQ(rows[0].substr(69, 1), "[") << rows[0];
  EXPECT_EQ(rows[1], "Yellow on blue");
  EXPECT_EQ(rows[2], "\u2554\u2550\u2550\u2557");  // the box corner in code page 437
  EXPECT_EQ(rows[5], "         At 10,5keptafter private");
  // Colours: bright yellow text, a blue background.
  std::string coloured = tmux_->Command({"capture-pane", "-p", "-e", "-t", "t"}).out;
  EXPECT_NE(coloured.find("93m"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("44m"), std::string::npos) << coloured;
  tmux_->Keys({"M-x"});
  ASSERT_TRUE(tmux_->WaitForScreen("Would ya Like to Quit"));
  tmux_->Keys({"y"});
  EXPECT_EQ(WaitForExit(), "exit=0");
  EXPECT_TRUE(tmux_->WaitForScreen("Ovintrel version")) << tmux_->Screen();
  EXPECT_FALSE(FileExists(LockFile()));
}

TEST_F(TermE2e, HelpScreenAndBack) {
  ASSERT_TRUE(StartTerm());
  PeerWrite("remote text\r\n");
  ASSERT_TRUE(tmux_->WaitForScreen("remote text"));
  tmux_->Keys({"M-z"});
  ASSERT_TRUE(tmux_->WaitForScreen("This help screen")) << tmux_->Screen();
  std::vector<std::string> rows = tmux_->Rows();
  EXPECT_EQ(rows[7].find("\u2502  Alt-Z    This help screen"), 0u) << rows[7];
  EXPECT_NE(rows[20].find("Alt-X    Exit Ovintrel"), std::string::npos) << rows[20];
  EXPECT_NE(rows[22].find("f1-f10   Macros"), std::string::npos) << rows[22];
  tmux_->Keys({"Space"});
  ASSERT_TRUE(
      WaitFor([&] { return tmux_->Screen().find("This help") == std::string::npos; }, kWaitMs));
  EXPECT_EQ(tmux_->Rows()[1], "remote text");
  tmux_->Keys({"M-x"});
  tmux_->Keys({"Enter"});  // Enter keeps the highlighted Yes
  EXPECT_EQ(WaitForExit(), "exit=0");
}

TEST_F(TermE2e, KeysArriveAtThePeer) {
  ASSERT_TRUE(StartTerm());
  size_t start = peer_->Text().size();
  tmux_->Type("hello");
  tmux_->Keys({"Enter", "Up", "Down", "Right", "Left", "DC", "F1", "C-c", "M-q", "F11"});
  tmux_->Type("!");
  std::string want =
      "hello\r\x1b[A\x1b[B\x1b[C\x1b[D\x7f"
      "ATDT555\r\x03!";
  EXPECT_TRUE(WaitFor([&] { return peer_->Text().size() >= start + want.size(); }, kWaitMs));
  EXPECT_EQ(peer_->Text().substr(start), want);
  // Nothing typed is shown locally.
  EXPECT_EQ(tmux_->Screen().find("hello"), std::string::npos);
  kill(TermPid(), SIGTERM);
  EXPECT_EQ(WaitForExit(), "exit=143");
}

TEST_F(TermE2e, AltJRunsAShellAndComesBack) {
  ASSERT_TRUE(StartTerm());
  PeerWrite("before the shell\r\n");
  ASSERT_TRUE(tmux_->WaitForScreen("before the shell"));
  tmux_->Keys({"M-j"});
  ASSERT_TRUE(tmux_->WaitForScreen("Ovintrel Command Prompt")) << tmux_->Screen();
  tmux_->Type("echo shell-says-$((6*7)); stty -a | grep -o ' icanon' ; exit");
  tmux_->Keys({"Enter"});
  // The shell had the terminal in its normal mode; afterwards term's screen is back.
  ASSERT_TRUE(WaitFor([&] { return tmux_->Screen().find("before the shell") != std::string::npos; },
                      kWaitMs))
      << tmux_->Screen();
  ASSERT_TRUE(tmux_->WaitForScreen("Alt-Z - Help!"));
  // The port still works after the shell.
  size_t start = peer_->Text().size();
  tmux_->Type("x");
  EXPECT_TRUE(WaitFor([&] { return peer_->Text().size() > start; }, kWaitMs));
  EXPECT_EQ(peer_->Text().substr(start), "x");
  kill(TermPid(), SIGHUP);
  EXPECT_EQ(WaitForExit(), "exit=129");
}

TEST_F(TermE2e, ShellOutputWasOnTheNormalScreen) {
  ASSERT_TRUE(StartTerm());
  tmux_->Keys({"M-j"});
  ASSERT_TRUE(tmux_->WaitForScreen("Ovintrel Command Prompt"));
  tmux_->Type("echo shell-says-$((6*7)); stty -a | grep -c ' icanon'");
  tmux_->Keys({"Enter"});
  EXPECT_TRUE(tmux_->WaitForScreen("shell-says-42\n1")) << tmux_->Screen();
  tmux_->Type("exit");
  tmux_->Keys({"Enter"});
  ASSERT_TRUE(tmux_->WaitForScreen("Alt-Z - Help!"));
  tmux_->Keys({"M-x"});
  tmux_->Keys({"y"});
  EXPECT_EQ(WaitForExit(), "exit=0");
}

TEST_F(TermE2e, ChildThatCrashesLeavingTheTerminalRawIsSurvived) {
  WriteFile(dir_ / "crash.sh", "#!/bin/sh\nstty raw -echo -isig\ntouch ran.txt\nkill -SEGV $$\n");
  chmod((dir_ / "crash.sh").c_str(), 0755);
  ASSERT_TRUE(StartTerm(80, 25, dir_ / "crash.sh"));
  PeerWrite("before the crash\r\n");
  ASSERT_TRUE(tmux_->WaitForScreen("before the crash"));
  tmux_->Keys({"M-j"});
  ASSERT_TRUE(WaitFor([&] { return tmux_->Screen().find("Command Prompt") == std::string::npos; },
                      kWaitMs));
  ASSERT_TRUE(tmux_->WaitForScreen("before the crash")) << tmux_->Screen();
  size_t start = peer_->Text().size();
  tmux_->Type("z");
  EXPECT_TRUE(WaitFor([&] { return peer_->Text().size() > start; }, kWaitMs));
  EXPECT_EQ(peer_->Text().substr(start), "z");
  tmux_->Keys({"M-x"});
  tmux_->Keys({"y"});
  EXPECT_EQ(WaitForExit(), "exit=0");  // and the mode is as it was before term
}

TEST_F(TermE2e, SigtermAndSighupRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP}) {
    ASSERT_TRUE(StartTerm()) << sig;
    ASSERT_TRUE(tmux_->WaitForScreen("Alt-Z - Help!"));
    kill(TermPid(), sig);
    EXPECT_EQ(WaitForExit(), "exit=" + std::to_string(128 + sig));
    EXPECT_FALSE(FileExists(LockFile()));
    NewTmux();
    unlink((dir_ / "after.txt").c_str());
    unlink((dir_ / "exit.txt").c_str());
  }
}

TEST_F(TermE2e, TooSmallTerminalWaitsForAResize) {
  ASSERT_TRUE(StartTerm(80, 24));
  ASSERT_TRUE(tmux_->WaitForScreen("needs a terminal of at least 80 columns and 25 rows"))
      << tmux_->Screen();
  PeerWrite("arrived while small\r\n");
  tmux_->Command({"resize-window", "-t", "t", "-x", "80", "-y", "25"});
  ASSERT_TRUE(tmux_->WaitForScreen("arrived while small")) << tmux_->Screen();
  std::vector<std::string> rows = tmux_->Rows();
  EXPECT_EQ(rows[0].substr(0, 14), " Alt-Z - Help!");
  EXPECT_EQ(rows[1], "arrived while small");
  // Larger: drawn at the top left.
  tmux_->Command({"resize-window", "-t", "t", "-x", "100", "-y", "30"});
  PeerWrite("and larger\r\n");
  ASSERT_TRUE(tmux_->WaitForScreen("and larger"));
  rows = tmux_->Rows();
  EXPECT_EQ(rows[0].substr(0, 14), " Alt-Z - Help!");
  EXPECT_EQ(rows[2], "and larger");
  tmux_->Keys({"M-x"});
  tmux_->Keys({"y"});
  EXPECT_EQ(WaitForExit(), "exit=0");
}

TEST_F(TermE2e, CtrlZSuspendsAndFgRepaints) {
  ASSERT_TRUE(StartTerm());
  PeerWrite("still here\r\n");
  ASSERT_TRUE(tmux_->WaitForScreen("still here"));
  tmux_->Keys({"C-z"});
  ASSERT_TRUE(tmux_->WaitForScreen("Stopped")) << tmux_->Screen();
  tmux_->Type("fg");
  tmux_->Keys({"Enter"});
  ASSERT_TRUE(tmux_->WaitForScreen("still here")) << tmux_->Screen();
  ASSERT_TRUE(tmux_->WaitForScreen("Alt-Z - Help!"));
  size_t start = peer_->Text().size();
  tmux_->Type("k");
  EXPECT_TRUE(WaitFor([&] { return peer_->Text().size() > start; }, kWaitMs));
  EXPECT_EQ(peer_->Text().substr(start), "k");
  kill(TermPid(), SIGTERM);
  WaitFor([&] { return FileExists(dir_ / "exit.txt"); }, kWaitMs);
}

TEST_F(TermE2e, StartUpFailuresStayOnTheScreenAfterwards) {
  unlink((dir_ / "COM1").c_str());
  symlink((dir_ / "no-such-device").c_str(), (dir_ / "COM1").c_str());
  ASSERT_TRUE(StartTerm(80, 25, "/bin/sh", false));
  EXPECT_EQ(WaitForExit(), "exit=1");
  EXPECT_TRUE(tmux_->WaitForScreen("Error initialising COM Port 1!")) << tmux_->Screen();
  EXPECT_TRUE(tmux_->WaitForScreen("The COM Port does not exist, or isn't configured properly"));
  NewTmux();
  unlink((dir_ / "after.txt").c_str());
  unlink((dir_ / "Term.Cfg").c_str());
  ASSERT_TRUE(StartTerm(80, 25, "/bin/sh", false));
  EXPECT_EQ(WaitForExit(), "exit=1");
  EXPECT_TRUE(tmux_->WaitForScreen("Term.Cfg Not Found!!  Exiting...")) << tmux_->Screen();
}

// The demonstration's board: bbsim answers the init string's auto-answer and greets.
TEST_F(TermE2e, SimulatedBoardAnswersAndEchoes) {
  peer_.reset();
  unlink((dir_ / "COM1").c_str());
  WriteFile(dir_ / "Term.Cfg",
            "1\n38400\nATZ S0=1\nxfer\n/P%h /B%b /SZ\n/P%h /B%b /RZ\n.\n"
            "1\n14\n15\n11\n7\n1\n");
  ChildSpec board;
  board.program = OV_BBSIM_BINARY;
  board.argv = {"bbsim", "--link", dir_ / "COM1"};
  pid_t pid = Spawn(board);
  ASSERT_TRUE(WaitFor([&] { return FileExists(dir_ / "COM1"); }, kWaitMs));
  RunResult started =
      tmux_->Command({"-f", dir_ / "tmux.conf", "new-session", "-d", "-x", "80", "-y", "25", "-s",
                      "t", "cd " + dir_.path() + " && " + OV_TERM_BINARY + "; sleep 60"});
  ASSERT_EQ(started.exit.code, 0);
  EXPECT_TRUE(tmux_->WaitForScreen("Welcome to the Ovintrel Demonstration Board"))
      << tmux_->Screen();
  EXPECT_TRUE(tmux_->WaitForScreen("To leave Ovintrel: press Alt-X"));
  EXPECT_TRUE(tmux_->WaitForScreen("Connected"));
  tmux_->Type("echoed");
  EXPECT_TRUE(tmux_->WaitForScreen("Command > echoed")) << tmux_->Screen();
  tmux_->Keys({"Enter"});
  EXPECT_TRUE(tmux_->WaitForScreen("Unknown command \"echoed\"")) << tmux_->Screen();
  tmux_->Keys({"M-x"});
  tmux_->Keys({"y"});
  EXPECT_TRUE(tmux_->WaitForScreen("Ovintrel version"));
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitChild(pid, kWaitMs).code, 0);
  EXPECT_FALSE(FileExists(dir_ / "COM1"));
}

// A telnet board on 127.0.0.1 for the dialing test: it takes calls one at a time,
// sends its screen, and keeps what the caller sends (telnet negotiation included).
class TelnetBoard {
 public:
  TelnetBoard() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 2);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~TelnetBoard() {
    HangUp();
    close(listener_);
  }
  bool Answer() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) return false;
    call_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    received_.clear();
    return call_ >= 0;
  }
  void Send(const std::string& s) {
    ASSERT_EQ(write(call_, s.data(), s.size()), ssize_t(s.size()));
  }
  // Reads the call until `text` has come; false at the time limit or the call's end.
  bool WaitFor(const std::string& text) {
    return Read([&] { return received_.find(text) != std::string::npos; }) == Outcome::Done;
  }
  // True once the caller has closed the call (all it sent is read on the way).
  bool WaitForCallerHangUp() {
    return Read([] { return false; }) == Outcome::Closed;
  }
  void HangUp() {
    if (call_ >= 0) close(call_);
    call_ = -1;
  }
  const std::string& Received() const { return received_; }
  int port = 0;

 private:
  enum class Outcome { Done, Closed, TimedOut };
  // Reads the call until `done` holds, the call ends or the time is up.
  template <typename Done>
  Outcome Read(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return Outcome::TimedOut;
      pollfd p{call_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      ssize_t n = read(call_, buffer, sizeof buffer);
      if (n <= 0) return Outcome::Closed;
      received_.append(buffer, static_cast<size_t>(n));
    }
    return Outcome::Done;
  }
  int listener_ = -1;
  int call_ = -1;
  std::string received_;
};

// term on a software modem: the phone book dials a telnet board on 127.0.0.1, whose
// screen comes up; Alt-L logs in; Alt-H hangs up; a second call ends at the board.
TEST_F(TermE2e, DialsATelnetBoardFromThePhoneBookThroughTheSoftwareModem) {
  peer_.reset();
  unlink((dir_ / "COM1").c_str());
  TelnetBoard board;
  WritePhoneBook("Telnet Test Board", board.port, "secret", "guest");
  ASSERT_NO_FATAL_FAILURE(StartTermOnTheSoftwareModem());
  auto connected = [&] { return Connected(); };
  EXPECT_FALSE(connected());

  tmux_->Keys({"M-d"});
  ASSERT_TRUE(tmux_->WaitForScreen("Ovintrel Dialing Directory")) << tmux_->Screen();
  EXPECT_TRUE(tmux_->WaitForScreen("Telnet Test Board"));
  EXPECT_TRUE(tmux_->WaitForScreen("********"));  // the password is not shown
  tmux_->Keys({"Enter"});
  ASSERT_TRUE(board.Answer());
  board.Send("\x1b[2J\x1b[H\x1b[1;33mThe Telnet Test Board\x1b[0m\r\nName: ");
  ASSERT_TRUE(tmux_->WaitForScreen("The Telnet Test Board")) << tmux_->Screen();
  EXPECT_TRUE(WaitFor(connected, kWaitMs)) << tmux_->Screen();
  EXPECT_EQ(tmux_->Screen().find("Dialing Directory"), std::string::npos);

  tmux_->Keys({"M-l"});
  ASSERT_TRUE(board.WaitFor("secret\r")) << board.Received();
  const std::string& got = board.Received();
  EXPECT_NE(got.find("guest\r"), std::string::npos) << got;
  EXPECT_LT(got.find("guest\r"), got.find("secret\r")) << got;
  board.Send("\r\nWelcome, guest!\r\n");
  EXPECT_TRUE(tmux_->WaitForScreen("Welcome, guest!")) << tmux_->Screen();

  // Alt-H: the escape and ATH end the call at the board, and "Connected" goes.
  tmux_->Keys({"M-h"});
  ASSERT_TRUE(tmux_->WaitForScreen("Would ya Like to Disconnect")) << tmux_->Screen();
  tmux_->Keys({"y"});
  EXPECT_TRUE(board.WaitForCallerHangUp());
  EXPECT_TRUE(WaitFor([&] { return !connected(); }, kWaitMs)) << tmux_->Screen();
  board.HangUp();

  // A second call, ended by the board: the modem's NO CARRIER takes "Connected" away.
  tmux_->Keys({"M-d"});
  ASSERT_TRUE(tmux_->WaitForScreen("Ovintrel Dialing Directory")) << tmux_->Screen();
  tmux_->Keys({"Enter"});
  ASSERT_TRUE(board.Answer());
  board.Send("Second call; good-bye.\r\n");
  ASSERT_TRUE(tmux_->WaitForScreen("Second call; good-bye.")) << tmux_->Screen();
  EXPECT_TRUE(WaitFor(connected, kWaitMs)) << tmux_->Screen();
  board.HangUp();
  EXPECT_TRUE(tmux_->WaitForScreen("NO CARRIER")) << tmux_->Screen();
  EXPECT_TRUE(WaitFor([&] { return !connected(); }, kWaitMs)) << tmux_->Screen();

  tmux_->Keys({"M-x"});
  tmux_->Keys({"y"});
  EXPECT_TRUE(tmux_->WaitForScreen("Ovintrel version"));
  EXPECT_EQ(StopSoftwareModem(), 0);
}

// Bytes that a telnet bridge must carry: IAC runs of every length up to 9, IAC
// before each telnet command byte, CR before NUL and LF, and 0xFF-heavy noise.
std::string IacRuns() {
  std::string out;
  for (int round = 0; round < 64; ++round) {
    for (int run = 1; run <= 9; ++run) out += std::string(run, '\xFF') + static_cast<char>(round);
    for (int command = 0xF0; command <= 0xFF; ++command)
      out += {'\xFF', static_cast<char>(command)};
    out += "\r\0\r\n\xFF\r\xFF\n\r";
  }
  return out;
}
std::string MostlyFf(size_t size) {
  std::string out = NoiseBytes(size, 17);
  for (size_t i = 0; i < size; ++i)
    if (out[i] & 3) out[i] = '\xFF';
  return out;
}

// A download through the software modem: the phone book dials a telnet board on
// 127.0.0.1, which shows its screen and, on a key, runs sz with its bytes IAC
// doubled. term starts xfer by itself, the files land in DownloadDir whole with
// their times, and the call and term's screen are there afterwards.
TEST_F(TermE2e, ZmodemDownloadFromATelnetBoardThroughTheSoftwareModem) {
  RequireTool("sz");
  UseXferForTransfers();
  const std::vector<TestFile> batch = {
      {"allbytes.bin", StandardBatch()[0].bytes, 1000000000},
      {"iacruns.bin", IacRuns(), 1100000000},
      {"mostlyff.bin", MostlyFf(40000), 1200000000},
      {"empty.dat", "", 1300000000},
      {"large.bin", NoiseBytes(300 * 1024 + 77, 23), 1400000000},
  };
  WriteBatch(dir_ / "src", batch);
  softmodemtest::TelnetSzBoard board;
  board.files = Names(batch);
  board.cwd = dir_ / "src";
  board.greeting =
      "\x1b[2J\x1b[H\x1b[1;32mThe Telnet File Board\x1b[0m\r\nrow 3 stays\r\n"
      "\x1b[6;10HPress D to download\x1b[20;1H";
  board.startKey = "D";
  board.farewell = "\r\nBack at the board.\r\n";
  ASSERT_TRUE(board.Listen());
  WritePhoneBook("Telnet File Board", board.port, "", "");
  ASSERT_NO_FATAL_FAILURE(StartTermOnTheSoftwareModem());
  tmux_->Keys({"M-d"});
  ASSERT_TRUE(tmux_->WaitForScreen("Telnet File Board")) << tmux_->Screen();
  tmux_->Keys({"Enter"});
  ASSERT_TRUE(tmux_->WaitForScreen("Press D to download")) << tmux_->Screen();
  ASSERT_TRUE(WaitFor([&] { return Connected(); }, kWaitMs)) << tmux_->Screen();
  const std::vector<std::string> before = tmux_->Rows();

  tmux_->Type("D");
  EXPECT_TRUE(tmux_->WaitForScreen("Ovintrel xfer")) << tmux_->Screen();
  EXPECT_TRUE(tmux_->WaitForScreen("Download complete", 60000)) << tmux_->Screen();
  ASSERT_TRUE(tmux_->WaitForScreen("Back at the board.")) << tmux_->Screen();
  ExpectReceived(dir_ / "down", batch);
  // term's screen is back: the board's rows as they were, the status line, the call.
  std::vector<std::string> rows = tmux_->Rows();
  EXPECT_EQ(rows[1], before[1]);
  EXPECT_EQ(rows[2], before[2]);
  EXPECT_EQ(rows[5], before[5]);
  EXPECT_EQ(tmux_->Screen().find("Ovintrel xfer"), std::string::npos) << tmux_->Screen();
  EXPECT_TRUE(Connected()) << tmux_->Screen();
  EXPECT_EQ(tmux_->Screen().find("NO CARRIER"), std::string::npos) << tmux_->Screen();

  // The call still works both ways: Alt-H ends it at the board.
  tmux_->Keys({"M-h"});
  ASSERT_TRUE(tmux_->WaitForScreen("Would ya Like to Disconnect")) << tmux_->Screen();
  tmux_->Keys({"y"});
  EXPECT_TRUE(WaitFor([&] { return !Connected(); }, kWaitMs)) << tmux_->Screen();
  board.thread.join();
  EXPECT_TRUE(WIFEXITED(board.exitStatus) && WEXITSTATUS(board.exitStatus) == 0)
      << "sz: " << board.exitStatus;
  tmux_->Keys({"M-x"});
  tmux_->Keys({"y"});
  EXPECT_TRUE(tmux_->WaitForScreen("Ovintrel version"));
  EXPECT_EQ(StopSoftwareModem(), 0);
}

// Transfers with lrzsz at the far end: sz starts a download by itself, and Page Up,
// Z and a name send a file to rz. The transfer program is xfer, named by a path
// relative to the directory term started in (the download runs in DownloadDir). Its
// box is drawn over term's screen, which is whole again afterwards, and the
// terminal's mode is the same after each transfer.
TEST_F(TermE2e, ZmodemDownloadStartsByItselfAndUploadGoesToRz) {
  RequireTool("sz");
  RequireTool("rz");
  UseXferForTransfers();
  fs::create_directory(dir_ / "rcv");
  std::vector<TestFile> batch = StandardBatch();
  WriteBatch(dir_ / "src", batch);
  ASSERT_TRUE(StartTerm());
  PeerWrite(
      "CONNECT 38400\r\n\x1b[2J\x1b[1;1H\x1b[1;36mThe board, row 2\x1b[0m\r\n"
      "row 3 stays\r\n\x1b[6;10Hrow 6 at column 10\x1b[20;1H");
  ASSERT_TRUE(tmux_->WaitForScreen("row 6 at column 10")) << tmux_->Screen();
  ASSERT_TRUE(tmux_->WaitForScreen("Connected"));
  const std::vector<std::string> before = tmux_->Rows();
  const std::string paneTty = tmux_->Command({"display", "-p", "-t", "t", "#{pane_tty}"}).out;
  auto ttyMode = [&] {
    ChildSpec stty;
    stty.program = FindTool("stty");
    stty.argv = {"stty", "-g", "-F", paneTty.substr(0, paneTty.find('\n'))};
    return RunCapture(stty).out;
  };
  const std::string mode = ttyMode();
  ASSERT_FALSE(mode.empty());
  // Rows 1 to 7 of term's screen stay in sight above xfer's box.
  auto boxOverScreen = [&] {
    std::vector<std::string> rows = tmux_->Rows();
    return rows[7].find("Ovintrel xfer") != std::string::npos && rows[1] == before[1] &&
           rows[2] == before[2] && rows[5] == before[5] &&
           rows[0].find("Alt-Z") != std::string::npos;
  };
  // term's own rows are back, and nothing of the box or the outcome is left.
  auto screenWhole = [&](const std::string& outcome) {
    EXPECT_TRUE(tmux_->WaitForScreen(outcome)) << tmux_->Screen();
    EXPECT_TRUE(
        WaitFor([&] { return tmux_->Screen().find(outcome) == std::string::npos; }, kWaitMs));
    std::vector<std::string> rows = tmux_->Rows();
    EXPECT_EQ(rows[1], before[1]);
    EXPECT_EQ(rows[2], before[2]);
    EXPECT_EQ(rows[5], before[5]);
    EXPECT_EQ(rows[0].substr(0, 60), before[0].substr(0, 60));
    EXPECT_EQ(tmux_->Screen().find("Ovintrel xfer"), std::string::npos) << tmux_->Screen();
    EXPECT_EQ(ttyMode(), mode) << "the terminal's mode changed";
  };

  // The board sends: its start sequence starts the download.
  peer_.reset();  // the line is sz's now
  OutputFile szOut;
  pid_t sz = StartLrzsz("sz", Names(batch), line_.master, dir_ / "src", szOut.fd());
  EXPECT_TRUE(WaitFor(boxOverScreen, kWaitMs)) << tmux_->Screen();
  EXPECT_EQ(WaitChild(sz, 60000).code, 0) << szOut.Text();
  screenWhole("Download complete");
  ExpectReceived(dir_ / "down", batch);
  EXPECT_FALSE(FileExists(dir_ / "allbytes.bin"));  // not in term's own directory

  // Page Up, Z-Modem, a name that looks like an option: rz at the far end receives it.
  const std::string data = NoiseBytes(200000, 5);
  WriteFile(dir_ / "-upload.bin", data);
  tmux_->Keys({"PPage"});
  ASSERT_TRUE(tmux_->WaitForScreen("SCii")) << tmux_->Screen();
  tmux_->Type("z");
  ASSERT_TRUE(tmux_->WaitForScreen("File To Upload")) << tmux_->Screen();
  tmux_->Command({"send-keys", "-t", "t", "-l", "--", "-upload.bin"});
  tmux_->Keys({"Enter"});
  OutputFile rzOut;
  pid_t rz = StartLrzsz("rz", {}, line_.master, dir_ / "rcv", rzOut.fd());
  EXPECT_TRUE(WaitFor(boxOverScreen, kWaitMs)) << tmux_->Screen();
  EXPECT_EQ(WaitChild(rz, 60000).code, 0) << rzOut.Text();
  screenWhole("Upload complete");
  std::string got = FindNoCase(dir_ / "rcv", "-upload.bin");
  ASSERT_FALSE(got.empty()) << rzOut.Text();
  EXPECT_TRUE(ReadFile(got) == data);

  // rz started first: its readiness opens the menu by itself.
  fs::create_directory(dir_ / "rcv2");
  OutputFile rz2Out;
  pid_t rz2 = StartLrzsz("rz", {}, line_.master, dir_ / "rcv2", rz2Out.fd());
  ASSERT_TRUE(tmux_->WaitForScreen("SCii")) << tmux_->Screen();
  tmux_->Type("z");
  ASSERT_TRUE(tmux_->WaitForScreen("File To Upload")) << tmux_->Screen();
  tmux_->Type("src/readme.txt");
  tmux_->Keys({"Enter"});
  EXPECT_EQ(WaitChild(rz2, 60000).code, 0) << rz2Out.Text();
  screenWhole("Upload complete");
  got = FindNoCase(dir_ / "rcv2", "readme.txt");
  ASSERT_FALSE(got.empty()) << rz2Out.Text();
  EXPECT_TRUE(ReadFile(got) == batch[1].bytes);

  tmux_->Keys({"M-x"});
  tmux_->Keys({"y"});
  EXPECT_EQ(WaitForExit(), "exit=0");
}

// Without a terminal, and with --help.
TEST(TermProgram, NeedsATerminalAndExplainsItself) {
  ChildSpec spec;
  spec.program = OV_TERM_BINARY;
  spec.argv = {"term"};
  RunResult r = RunCapture(spec);
  EXPECT_EQ(r.exit.code, 1);
  EXPECT_NE(r.out.find("standard input and output must be a terminal"), std::string::npos) << r.out;
  spec.argv = {"term", "--help"};
  r = RunCapture(spec);
  EXPECT_EQ(r.exit.code, 0);
  EXPECT_EQ(r.out.find("Usage: term [CONFIG]"), 0u) << r.out;
  spec.argv = {"term", "a.cfg", "b.cfg"};
  r = RunCapture(spec);
  EXPECT_EQ(r.exit.code, 1);
  EXPECT_NE(r.out.find("term --help"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ovtest
