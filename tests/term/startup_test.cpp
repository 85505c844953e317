// Start-up on a real pseudo-terminal reached as COM1, the failure screens, the grab
// file prompt on real files, and the command shell through RunExternal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "term/app/commands.h"
#include "term/app/scrollback.h"
#include "term/app/terminal.h"
#include "term/screen/grab.h"
#include "term_test_support.h"

namespace {

namespace fs = std::filesystem;

// The exit code and first row passed to term::EndProgram; throwing this lets a test catch the end
// of the program instead of the process exiting.
struct ProgramEnded {
  int code;
  int firstRow;
};
// Installed as term::EndProgram in SetUp; the throw unwinds out of StartTerminal or MainLoopPass,
// and the screen it leaves behind can still be read.
void ThrowEnd(int code, int firstRow) { throw ProgramEnded{code, firstRow}; }

// Takes a 1-based screen row and passes the 0-based index RowTextTrimmed expects, so Row(2) is the
// first row of the terminal window under the status line.
std::string Row(int row) { return platform::Screen().RowTextTrimmed(row - 1); }

// Reads the whole file as bytes; a file that cannot be opened leaves the stream failed and gives
// an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates or truncates the file; mode 0755 lets the test scripts run directly through their #!
// line.
void WriteAll(const std::string& path, const std::string& text, bool executable = false) {
  std::ofstream(path, std::ios::binary) << text;
  if (executable) chmod(path.c_str(), 0755);
}

// A temporary current directory holding COM1 (a pseudo-terminal whose far end the
// test keeps) and a configuration file.
class StartUp : public ::testing::Test {
 protected:
  // 13*3600*1000 + 7*60*1000 = 47,220,000 ms puts the test clock at 13:07, which the status line
  // shows as [1:07 Pm]. The port line is cleared so Start opens the real device. The
  // pseudo-terminal must be granted and unlocked before its slave can be opened. The temporary
  // directory is made current before COM1 and Term.Cfg are created, because both are relative
  // names.
  void SetUp() override {
    termtest::ResetTerminalScreen();
    termtest::TestClock::Install(13 * 3600 * 1000 + 7 * 60 * 1000);
    term::SetComLine(nullptr);
    term::EndProgram = &ThrowEnd;
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/ovterm-start-XXXXXX";
    dir_ = mkdtemp(pattern);
    oldDir_ = fs::current_path();
    fs::current_path(dir_);
    // Port 1 is opened through this link, so whatever the terminal writes to it reaches master_,
    // and what the test writes to master_ reaches the terminal.
    fs::create_symlink(ptsname(master_), "COM1");
    Config("1", "38400");
  }
  // Puts back the shared globals other suites rely on, and restores the old directory before the
  // temporary one is removed.
  void TearDown() override {
    termtest::DrainKeys();
    term::CloseComPort();
    term::SetComLine(nullptr);
    term::SetTimeSource(nullptr, nullptr);
    term::EndProgram = &term::LeaveWithScreenText;
    term::BeforeKeyRead = nullptr;
    unsetenv("COMSPEC");
    if (master_ >= 0) close(master_);
    fs::current_path(oldDir_);
    fs::remove_all(dir_);
  }
  void Config(const std::string& port, const std::string& speed) {
    WriteAll("Term.Cfg", port + "\n" + speed +
                             "\nATZ S0=1\nxfer\n/P%h /B%b /SZ\n%c-%c /RZ /P%h /B%b xx\n.\n"
                             "1\n14\n15\n11\n7\n1\nATDT555^M\n");
  }
  // Runs the program as if started with the configuration name as its only argument.
  bool Start() {
    const char* argv[] = {"term", "Term.Cfg"};
    return term::StartTerminal(2, argv);
  }
  // Collects bytes from the far end until want have arrived, or until 3 s pass with nothing
  // readable or a read fails. A shortfall then shows as a mismatch rather than a hang.
  std::string FarEndRead(size_t want) {
    std::string got;
    while (got.size() < want) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0) break;
      char buf[256];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // Returns the end that ThrowEnd raised. If Start returns normally, the test is failed and {-1,
  // -1} is returned.
  ProgramEnded StartExpectingEnd() {
    try {
      Start();
    } catch (const ProgramEnded& e) {
      return e;
    }
    ADD_FAILURE() << "the program went on";
    return {-1, -1};
  }
  // Stays -1 until posix_openpt succeeds, so TearDown only closes a descriptor that was really
  // opened.
  int master_ = -1;
  std::string dir_;
  fs::path oldDir_;
};

TEST_F(StartUp, DrawsTheStatusLineOpensThePortAndInitialisesTheModem) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(platform::Screen().TextAt(1, 0, 13), "Alt-Z - Help!");
  // The high nibble holds background 1 and the low nibble foreground 14 (0xE).
  EXPECT_EQ(termtest::ScreenCell(2, 1).attr, 0x1E);  // colour 14 on bar colour 1
  EXPECT_EQ(platform::Screen().TextAt(69, 0, 9), "[1:07 Pm]");
  EXPECT_EQ(termtest::ScreenCell(1, 1).attr, 0x10);
  EXPECT_EQ(term::CurrentWindow().top, 2);
  EXPECT_EQ(term::CurrentWindow().bottom, 25);
  // Above 2, so it is a descriptor opened beyond the standard input, output and error.
  EXPECT_GT(term::ComHandle, 2u);
  EXPECT_EQ(term::AnsiEnabled, 1);
  EXPECT_EQ(term::OnLineFeed, &term::SaveTopLineToScrollback);
  EXPECT_EQ(term::OnClearScreen, &term::SaveScreenToScrollback);
  // A pseudo-terminal has no carrier until the modem says CONNECT: init goes out.
  EXPECT_EQ(FarEndRead(9), "ATZ S0=1\r");
  // The templates now name the open port.
  std::string h = std::to_string(term::ComHandle);
  EXPECT_EQ(term::UploadArgs, "/P" + h + " /B38400 /SZ");
  EXPECT_EQ(term::DownloadArgs, "2-2 /RZ /P" + h + " /B38400 xx");
  // Received text goes through the emulator under the status line; the modem's
  // word counts at the start of a line only.
  ASSERT_EQ(write(master_, "\x1b[1;33m\rCONNECT 38400\r\n", 23), 23);
  // The pseudo-terminal delivers the write asynchronously, so passes run up to 200 times, 5 ms
  // apart (about 1 s), until row 2 shows text.
  for (int i = 0; i < 200 && Row(2).empty(); ++i) {
    term::MainLoopPass();
    usleep(5000);
  }
  // One more pass after the text appears, before the status line is checked for Connected.
  term::MainLoopPass();
  EXPECT_EQ(Row(2), "CONNECT 38400");
  // The bold yellow from ESC[1;33m becomes colour 14 on black, 0x0E.
  EXPECT_EQ(termtest::ScreenCell(1, 2).attr, 0x0E);
  EXPECT_EQ(platform::Screen().TextAt(49, 0, 9), "Connected");
}

// Start-up reads the phone book (making it on first use, for its owner only) and
// clears the dial-cancel flag; Alt-D opens the dialing directory and Esc leaves it.
TEST_F(StartUp, ReadsThePhoneBookAndAltDOpensTheDirectory) {
  // Set first so the test shows start-up clearing it.
  term::DialCancelled = true;
  ASSERT_TRUE(Start());
  EXPECT_FALSE(term::DialCancelled);
  struct stat st {};
  ASSERT_EQ(stat("Term.Fon", &st), 0);
  // 100 * 98 = 9800 bytes for a new phone book.
  EXPECT_EQ(st.st_size, 100 * 98);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Alt-D arrives from the terminal as Esc followed by the letter.
  platform::TheConsole().FeedKeys(std::string(1, '\x1b') + "d");  // Alt-D
  platform::TheConsole().FeedKey({27, 0});
  term::MainLoopPass();
  // One pass dispatches one command: Esc was read by the directory that Alt-D opened.
  EXPECT_FALSE(platform::TheConsole().KeyWaiting());
  EXPECT_EQ(platform::Screen().TextAt(1, 0, 13), "Alt-Z - Help!");  // the screen is back
}

// The default TestLine has bit 0x80 set in its modem lines and is wired, so the carrier is up and
// no init is sent. 0x30 clears that bit. CloseComPort lets the second Start open the port afresh,
// and this time it sends the init string.
TEST_F(StartUp, WithTheCarrierPresentNothingIsSent) {
  termtest::TestLine line;  // DCD on
  term::SetComLine(&line);
  ASSERT_TRUE(Start());
  EXPECT_EQ(line.sent, "");
  term::SetComLine(nullptr);
  termtest::TestLine noCarrier;
  noCarrier.modemLines = 0x30;
  term::SetComLine(&noCarrier);
  term::CloseComPort();
  ASSERT_TRUE(Start());
  EXPECT_EQ(noCarrier.sent, "ATZ S0=1\r");
}

// other.cfg does not exist in the temporary directory. The message goes to standard output, the
// end code is 1, and the port handle stays 0 because no port was opened.
TEST_F(StartUp, MissingConfigurationEndsWithItsMessage) {
  testing::internal::CaptureStdout();
  const char* argv[] = {"term", "other.cfg"};
  ProgramEnded end{-1, -1};
  try {
    term::StartTerminal(2, argv);
  } catch (const ProgramEnded& e) {
    end = e;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "other.cfg Not Found!!  Exiting...\n");
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(term::ComHandle, 0u);
}

// No COM0 link exists, so opening port 0 fails. The reasons are drawn from row 2 down, and the end
// reports firstRow 2.
TEST_F(StartUp, PortThatCannotBeOpenedShowsTheReasons) {
  Config("0", "38400");
  ProgramEnded end = StartExpectingEnd();
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(end.firstRow, 2);
  EXPECT_EQ(Row(2), "Error initialising COM Port 0!");
  EXPECT_EQ(Row(3), "Possible reasons why:");
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "  \xFE The COM Port is in use by another application");
  EXPECT_EQ(Row(6), "  \xFE The COM Port does not exist, or isn't configured properly");
  // "Error initialising COM Port " is 28 characters, so column 29 is the port digit, drawn in
  // colour 11 on black.
  EXPECT_EQ(termtest::ScreenCell(29, 2).attr, 0x0B);  // the number in colour 11
}

TEST_F(StartUp, PortHeldByAnotherProgramIsInUse) {
  // A lock file for COM1 written before start makes the port count as in use. It is removed
  // straight after, so later tests find the port free.
  std::ofstream(term::ComLockFileName("COM1")) << "         1\n";
  ProgramEnded end = StartExpectingEnd();
  fs::remove(term::ComLockFileName("COM1"));
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(Row(2), "Error initialising COM Port 1!");
  EXPECT_EQ(Row(5), "  \xFE The COM Port is in use by another application");
}

TEST_F(StartUp, SpeedWithATrailingBlankIsAClearError) {
  // The trailing blank leaves no bit rate that can be read; the message shows it as 0.
  Config("1", "38400 ");
  ProgramEnded end = StartExpectingEnd();
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(Row(2), "Error initialising COM Port 1!");
  EXPECT_EQ(Row(3), "The bit rate 0 cannot be set on the port.");
  EXPECT_NE(Row(5).find("Line 2 of the configuration must hold a bit rate"), std::string::npos);
  EXPECT_EQ(term::ComHandle, 0u);
  // Nothing was sent: the line was never opened for use.
  fcntl(master_, F_SETFL, O_NONBLOCK);
  char c;
  EXPECT_LE(read(master_, &c, 1), 0);
}

// The grab file prompt on real files.
class GrabPrompt : public StartUp {
 protected:
  // Two grabbed lines are ready to save. BeforeKeyRead records a copy of the screen before each
  // key read, which lets tests see prompts and messages that are gone once the prompt restores the
  // screen.
  void SetUp() override {
    StartUp::SetUp();
    term::SetWindow(1, 2, 80, 25);
    term::BlockLineCount = 2;
    term::BlockLines[0] = "first grabbed";
    term::BlockLines[1] = "second";
    shots.clear();
    term::BeforeKeyRead = &Shoot;
  }
  // The keys are queued before the prompt runs. Whatever the answers, the screen must come back
  // exactly as it was.
  void Prompt(std::initializer_list<const char*> keys) {
    term::EmulateString("the terminal screen");
    const platform::ScreenImage before = platform::Screen().SaveImage();
    for (const char* k : keys) platform::TheConsole().FeedKeys(k);
    term::ScreenGrabPrompt();
    EXPECT_EQ(platform::Screen().SaveImage(), before);
  }
  // Searches 0-based row 9, the middle row of the prompt box, in every recorded screen.
  bool Shown(const std::string& text) {
    for (const platform::CellScreen& s : shots)
      if (s.RowText(9).find(text) != std::string::npos) return true;
    return false;
  }
  // Static, because Shoot is used as a plain function pointer and cannot reach the fixture object.
  static inline std::vector<platform::CellScreen> shots;
  static void Shoot() { shots.push_back(platform::Screen()); }
};

TEST_F(GrabPrompt, NewFileIsWrittenAtOnce) {
  Prompt({"grab.txt\r"});
  EXPECT_EQ(ReadAll("grab.txt"), "first grabbed\nsecond\n");
  EXPECT_EQ(term::PromptedFileName, "grab.txt");
  EXPECT_TRUE(shots.empty());  // no question, no message
}

// Term.Cfg serves as an existing file. "n" and Esc both keep its contents, and only "y" replaces
// them with the grab.
TEST_F(GrabPrompt, ExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
  const std::string config = ReadAll("Term.Cfg");
  Prompt({"Term.Cfg\r", "n"});
  EXPECT_EQ(ReadAll("Term.Cfg"), config);
  ASSERT_FALSE(shots.empty());
  EXPECT_TRUE(Shown("File exists, replace it")) << shots[0].RowText(9);
  Prompt({"Term.Cfg\r", "\x1b"});
  EXPECT_EQ(ReadAll("Term.Cfg"), config);
  Prompt({"Term.Cfg\r", "y"});
  EXPECT_EQ(ReadAll("Term.Cfg"), "first grabbed\nsecond\n");
}

TEST_F(GrabPrompt, WriteFailureIsReportedOnScreen) {
  // /dev/full exists, so the replace question comes first; writing to it fails, and the space
  // dismisses the message. The missing directory gets no question, only the message and its key.
  Prompt({"/dev/full\r", "y", " "});
  EXPECT_TRUE(Shown("Could not write /dev/full"));
  shots.clear();
  Prompt({"no-such-dir/grab.txt\r", " "});
  EXPECT_TRUE(Shown("Could not write no-such-dir/grab.txt"));
}

TEST_F(GrabPrompt, NothingGrabbedSaysSoAndWritesNothing) {
  // With no lines grabbed, the message is shown and no file is created.
  term::BlockLineCount = 0;
  Prompt({"grab.txt\r", " "});
  EXPECT_FALSE(fs::exists("grab.txt"));
  EXPECT_TRUE(Shown("Nothing grabbed yet"));
}

TEST_F(GrabPrompt, EmptyNameDoesNothing) {
  Prompt({"\r"});
  EXPECT_TRUE(shots.empty());
}

// The command shell: COMSPEC runs with the COM descriptor inherited, and the
// terminal carries on in the directory it had.
TEST_F(StartUp, AltJRunsTheShellWithThePortInherited) {
  // The script records its argument count and its open descriptors, then changes to / and exits 3.
  // Because it runs as a child, its cd must not move the terminal.
  ASSERT_TRUE(Start());
  WriteAll("shell.sh",
           "#!/bin/sh\n"
           "echo \"$#\" > args.txt\n"
           "ls /proc/$$/fd > fds.txt\n"
           "cd /\n"
           "exit 3\n",
           true);
  setenv("COMSPEC", (dir_ + "/shell.sh").c_str(), 1);
  term::EmulateString("before the shell");
  term::RefreshStatusLine();
  const platform::ScreenImage before = platform::Screen().SaveImage();
  // Alt-J, as Esc and the letter.
  platform::TheConsole().FeedKeys("\x1bj");
  term::MainLoopPass();
  EXPECT_EQ(platform::Screen().SaveImage(), before);
  EXPECT_EQ(ReadAll("args.txt"), "0\n");  // no "/K": a POSIX shell stays open by itself
  std::string fds = ReadAll("fds.txt");
  // A newline is prepended to the list and to the number, so only a whole entry matches;
  // descriptor 5 does not match a line reading 15.
  EXPECT_NE(("\n" + fds).find("\n" + std::to_string(term::ComHandle) + "\n"), std::string::npos)
      << fds;
  EXPECT_EQ(fs::current_path(), fs::path(dir_));
  EXPECT_EQ(term::ShellDir, dir_);
}

TEST_F(StartUp, RunExternalGivesExitCodesAndSignals) {
  WriteAll("exit3.sh", "#!/bin/sh\necho \"$@\" > seen.txt\nexit 3\n", true);
  WriteAll("killed.sh", "#!/bin/sh\nkill -9 $$\n", true);
  // " a  b " is split at blanks into two arguments, and the script echoes them as "a b".
  EXPECT_EQ(platform::RunExternal(dir_ + "/exit3.sh", " a  b "), 3);
  EXPECT_EQ(ReadAll("seen.txt"), "a b\n");
  // A child killed by signal 9 is reported as 128 + 9 = 137.
  EXPECT_EQ(platform::RunExternal(dir_ + "/killed.sh", ""), 128 + 9);
  EXPECT_EQ(platform::RunExternal("true", ""), 0);  // found on PATH
  EXPECT_EQ(platform::RunExternal("false", ""), 1);
  // -1 is returned for a path that does not exist, a name not found on PATH, and an empty name.
  EXPECT_EQ(platform::RunExternal("/no/such/program", ""), -1);
  EXPECT_EQ(platform::RunExternal("no-such-program-anywhere", ""), -1);
  EXPECT_EQ(platform::RunExternal("", ""), -1);
}

TEST(RunExternal, ArgumentsAreSplitAtBlanks) {
  EXPECT_EQ(platform::SplitArguments("  /P5   /B38400 /RZ  "),
            (std::vector<std::string>{"/P5", "/B38400", "/RZ"}));
  EXPECT_TRUE(platform::SplitArguments("").empty());
  EXPECT_TRUE(platform::SplitArguments("   ").empty());
}

// The order is COMSPEC, then SHELL, then /bin/sh. SHELL is saved and put back afterwards; COMSPEC
// is left unset.
TEST(RunExternal, ShellIsComspecThenShellThenBinSh) {
  const char* oldShell = getenv("SHELL");
  std::string saved = oldShell ? oldShell : "";
  setenv("COMSPEC", "/opt/cmd", 1);
  setenv("SHELL", "/bin/zsh", 1);
  EXPECT_EQ(platform::CommandShellPath(), "/opt/cmd");
  unsetenv("COMSPEC");
  EXPECT_EQ(platform::CommandShellPath(), "/bin/zsh");
  unsetenv("SHELL");
  EXPECT_EQ(platform::CommandShellPath(), "/bin/sh");
  if (oldShell) setenv("SHELL", saved.c_str(), 1);
}

}  // namespace
