// Transfers, headless: template expansion, the download that starts on a ZMODEM
// send, the upload menu, the ASCII upload and the outcome box. The transfer program
// is a stub script that records its arguments, directory and environment.
#include "term/app/transfers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "term/app/configuration.h"
#include "term/app/terminal.h"
#include "term/screen/windows.h"
#include "term_test_support.h"

using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes through the stream buffer, so `\r`, `\n` and byte 26 come back
// exactly as written.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary mode keeps the ASCII upload data byte-exact. Mode 0755 lets the stub run through its
// `#!/bin/sh` line.
void WriteAll(const fs::path& path, const std::string& text, bool executable = false) {
  std::ofstream(path, std::ios::binary) << text;
  if (executable) chmod(path.c_str(), 0755);
}

// Rows 2 to 25 with their colours (the status line's clock moves on its own).
std::vector<std::string> WindowRows() {
  std::vector<std::string> rows;
  for (int y = 1; y < platform::kScreenRows; ++y) {
    std::string row;
    for (int x = 0; x < platform::kScreenCols; ++x) {
      // Each cell adds two bytes, character then attribute, so comparing rows also catches a
      // colour left behind where the text was put back.
      row += static_cast<char>(platform::Screen().at(x, y).ch);
      row += static_cast<char>(platform::Screen().at(x, y).attr);
    }
    rows.push_back(row);
  }
  return rows;
}

// Splits on `\n` and drops the newline. A last line with no newline is still kept, and a trailing
// newline adds no empty entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// ---------------------------------------------------------------------------------
// Template expansion.

struct ExpandCase {
  const char* name;
  int32_t port;
  const char* upload;
  const char* download;
  const char* upExpanded;
  const char* downExpanded;
};

class Expansion : public ::testing::TestWithParam<ExpandCase> {};

// The table fixes handle 5 and speed 38400. `%h` gives the handle, `%b` the speed and `%c` the
// port, but one more in the download template (port 2 gives "2" and "3"). `%%b` becomes "%38400",
// so a doubled percent is not an escape: the first stays and the second starts a code.
TEST_P(Expansion, ReplacesEveryCodeAndKeepsTheRest) {
  const ExpandCase& c = GetParam();
  // These globals are shared by every case, so each case sets all of them before expanding.
  term::ComPort = c.port;
  term::ComSpeed = 38400;
  term::ComHandle = 5;
  term::UploadArgs = c.upload;
  term::DownloadArgs = c.download;
  // Rewrites both templates in place; the checks read the same globals back.
  term::ExpandTransferArgs();
  EXPECT_EQ(term::UploadArgs, c.upExpanded);
  EXPECT_EQ(term::DownloadArgs, c.downExpanded);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Expansion, ::testing::Values(
    ExpandCase{"HandleThenSpeed", 1, "/P%h /B%b /SZ", "/P%h /B%b /RZ", "/P5 /B38400 /SZ", "/P5 /B38400 /RZ"},
    ExpandCase{"SpeedThenHandle", 1, "/B%b /P%h /SZ", "/B%b /P%h /RZ", "/B38400 /P5 /SZ", "/B38400 /P5 /RZ"},
    ExpandCase{"PortIsOneMoreForDownloads", 2, "%c", "%c", "2", "3"},
    ExpandCase{"CodesSideBySide", 9, "%c%b%h", "%h%c%b", "9384005", "51038400"},
    ExpandCase{"UnknownCodesStay", 1, "%x %C %B %H %", "%%b %%", "%x %C %B %H %", "%38400 %%"},
    ExpandCase{"LonePercentAtTheEnd", 1, "/SZ %", "/RZ /P%h%", "/SZ %", "/RZ /P5%"},
    ExpandCase{"GrowsPast25AndStaysWhole", 3, "/P%h /B%b /Nname%c /SZ %b",
               "%b %b %b %b %c", "/P5 /B38400 /Nname3 /SZ 38400", "38400 38400 38400 38400 4"},
    ExpandCase{"NoCodes", 1, "", "/RZ", "", "/RZ"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------------------------
// The transfer program and the commands that run it.

// A line that feeds an Esc key once this many bytes have been sent.
class EscAfterLine : public termtest::TestLine {
 public:
  // SIZE_MAX means the Esc is never fed. It is reset after firing, so one line feeds at most one
  // Esc.
  size_t escAfter = SIZE_MAX;
  int Write(const uint8_t* data, size_t length) override {
    // The base write runs first, so `sent` already holds this chunk. The Esc therefore lands after
    // the chunk that crosses `escAfter`, which can be past it.
    int n = TestLine::Write(data, length);
    if (sent.size() >= escAfter) {
      escAfter = SIZE_MAX;
      platform::TheConsole().FeedKey(platform::PcKey{27, 1});
    }
    return n;
  }
};

class Transfers : public ::testing::Test {
 protected:
  void SetUp() override {
    termtest::ResetTerminalScreen();
    // The test clock starts at 10 × 3600 × 1000 ms, ten hours in.
    termtest::TestClock::Install(10 * 3600 * 1000);
    // Sleeps go through ShootingSleep, so boxes that only wait on a timer are still caught in
    // `shots`.
    term::SetTimeSource(&termtest::TestClock::Now, &ShootingSleep);
    term::SetComLine(&line);
    term::InitComUnit();
    term::StatusBarColor = 1;
    term::StatusTextColor = 11;
    // mkdtemp fills in the X's in place, so the pattern has to be a writable array, not a literal.
    char pattern[] = "/tmp/ovterm-xfer-XXXXXX";
    dir_ = mkdtemp(pattern);
    oldDir_ = fs::current_path();
    // From here on relative names such as "down", "up.txt" and "bin/stub" resolve inside the
    // temporary directory.
    fs::current_path(dir_);
    fs::create_directory(dir_ / "down");
    fs::create_directory(dir_ / "bin");
    // The stub: its directory, its arguments one per line, whether it was asked to
    // draw over the screen, then a log line and the exit code the test asks for.
    WriteAll(dir_ / "bin" / "stub",
             "#!/bin/sh\n"
             "{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done;"
             "  echo \"overlay=$OVINTREL_OVERLAY\"; } > \"" +
                 (dir_ / "record.txt").string() +
                 "\"\n"
                 "[ -n \"$KAVROLOG\" ] && echo 'Z  12345 38400 bps 3800 cps   0 errors     0 "
                 "1024 GOT.TXT -1' >> \"$KAVROLOG\"\n"
                 "exit ${STUB_EXIT:-0}\n",
             true);
    term::ProtocolProgram = (dir_ / "bin" / "stub").string();
    term::UploadArgs = "/P5 /B38400 /SZ";
    // The doubled space still yields separate `[/P5]` and `[/B38400]` arguments in the record,
    // with no empty one between them.
    term::DownloadArgs = "/P5  /B38400 /RZ";
    term::DownloadDir = "down";
    // Called after the change of directory, so relative program paths resolve against `dir_` even
    // while a download runs in "down".
    term::RememberStartDirectory();
    term::PromptedFileName.clear();
    shots.clear();
    // Each key read records the screen. This is the only way to see menus and boxes that are gone
    // again by the time the call returns.
    term::BeforeKeyRead = &Shoot;
    // The environment is process-wide, so values left from another test or the shell would change
    // the stub's exit code, its log and the overlay check.
    unsetenv("STUB_EXIT");
    unsetenv("KAVROLOG");
    unsetenv("DSZLOG");
    unsetenv("OVINTREL_OVERLAY");
  }
  void TearDown() override {
    // The hook is cleared before any leftover keys are drained.
    term::BeforeKeyRead = nullptr;
    termtest::DrainKeys();
    term::SetComLine(nullptr);
    term::SetTimeSource(nullptr, nullptr);
    unsetenv("STUB_EXIT");
    unsetenv("KAVROLOG");
    // The old directory is restored before the temporary one is removed, so the process is not
    // left inside a deleted directory.
    fs::current_path(oldDir_);
    fs::remove_all(dir_);
  }
  // Static because Shoot and ShootingSleep are passed as plain function pointers with no object.
  static inline std::vector<platform::CellScreen> shots;
  static void Shoot() { shots.push_back(platform::Screen()); }
  // Timed boxes are seen through the sleeps of their waits.
  static void ShootingSleep(int ms) {
    // A shot is added only when the screen differs from the last one, so a long wait made of many
    // sleeps adds one shot, not hundreds.
    if (shots.empty() || !(shots.back() == platform::Screen())) Shoot();
    termtest::TestClock::Sleep(ms);
  }
  // The stub writes record.txt before anything else, so its presence means the program ran. Tests
  // that run twice delete it in between.
  bool Ran() const { return fs::exists(dir_ / "record.txt"); }
  std::vector<std::string> Record() const { return Lines(ReadAll(dir_ / "record.txt")); }
  // Whether any screen seen at a key read showed this text.
  bool Seen(const std::string& text) const {
    for (const platform::CellScreen& s : shots)
      for (int row = 0; row < platform::kScreenRows; ++row)
        if (s.RowTextTrimmed(row).find(text) != std::string::npos) return true;
    return false;
  }
  // Types keys into an upload started by Page Up.
  void UploadWithKeys(const std::string& keys) {
    // `\x1b[5~` is the Page Up sequence. The following keys pick the protocol and type the name,
    // and one main-loop pass carries out the whole upload.
    platform::TheConsole().FeedKeys("\x1b[5~" + keys);
    term::MainLoopPass();
  }
  EscAfterLine line;
  fs::path dir_;
  fs::path oldDir_;
};

// The record shows the child ran in "down" and got DownloadArgs split at spaces, with
// OVINTREL_OVERLAY set to 1. Afterwards the directory, the window rows and the parent's
// environment are as they were.
TEST_F(Transfers, WholeStartSequenceRunsTheDownloadInDownloadDir) {
  term::EmulateString("before the download");
  const std::vector<std::string> before = WindowRows();
  term::AutoDownloadBlock(
      "**\x18"
      "B00000000000000\r\x8a\x11");
  ASSERT_TRUE(Ran());
  EXPECT_EQ(Record(), (std::vector<std::string>{(dir_ / "down").string(), "[/P5]", "[/B38400]",
                                                "[/RZ]", "overlay=1"}));
  EXPECT_EQ(fs::current_path(), dir_);  // back where it was
  EXPECT_EQ(WindowRows(), before);
  EXPECT_EQ(getenv("KAVROLOG"), nullptr);  // set for the child only
  EXPECT_EQ(getenv("OVINTREL_OVERLAY"), nullptr);
}

TEST_F(Transfers, StartSequenceSplitAcrossTwoReadsIsCompletedFromThePort) {
  // The block ends right after "B", and the rest of the sequence waits on the port.
  line.incoming = "00000000000000\r";
  term::AutoDownloadBlock(
      "rz\r**\x18"
      "B");
  ASSERT_TRUE(Ran());
  EXPECT_EQ(line.incoming, "000000000000\r");  // exactly the two missing bytes taken
}

// With nothing more on the port, the test clock's total sleep must be exactly 5000 ms, written as
// 100 × 50.
TEST_F(Transfers, SplitSequenceWithNothingMoreGivesUpAfterFiveSeconds) {
  term::AutoDownloadBlock(
      "**\x18"
      "B0");
  EXPECT_FALSE(Ran());
  EXPECT_EQ(termtest::TestClock::slept, 100 * 50);
}

TEST_F(Transfers, OtherSequencesStartNothing) {
  // A different header after "B", a "C" header, five bare 24s, and text without byte 24.
  for (const std::string& block : {"**\x18"
                                   "B02000000"s,
                                   "**\x18"
                                   "C00"s,
                                   "\x18\x18\x18\x18\x18"s, "no byte 24"s}) {
    term::AutoDownloadBlock(block);
    EXPECT_FALSE(Ran()) << block;
  }
  EXPECT_FALSE(Seen("ick a"));  // no menu either
}

// The main loop takes incoming text from the test line. Plain text starts nothing, while the same
// pass with a start sequence runs the program.
TEST_F(Transfers, MainLoopPassesOnlyBlocksWithByte24) {
  line.incoming = "plain text, no transfer\r\n";
  term::MainLoopPass();
  EXPECT_FALSE(Ran());
  line.incoming =
      "**\x18"
      "B00000000000000\r";
  term::MainLoopPass();
  EXPECT_TRUE(Ran());
}

TEST_F(Transfers, ReceiverReadyOpensTheUploadMenu) {
  const std::vector<std::string> before = WindowRows();
  // The Esc is queued first, so the menu closes at its first key read and the window rows can be
  // compared afterwards.
  platform::TheConsole().FeedKey(platform::PcKey{27, 1});
  term::AutoDownloadBlock(
      "**\x18"
      "B0100000023be50");
  EXPECT_TRUE(Seen("ick a"));  // "pick an upload protocol!"
  EXPECT_TRUE(Seen("SCii"));
  EXPECT_FALSE(Ran());
  EXPECT_EQ(WindowRows(), before);
}

TEST_F(Transfers, DownloadDirThatIsMissingRunsHereAndSaysSo) {
  // A relative directory that does not exist under `dir_`.
  term::DownloadDir = "nowhere";
  term::AutoDownloadBlock(
      "**\x18"
      "B00");
  ASSERT_TRUE(Ran());
  EXPECT_EQ(Record()[0], dir_.string());
  EXPECT_TRUE(Seen("Download directory nowhere not found"));
}

TEST_F(Transfers, OutcomeShowsTheExitCodeAndTheLogLines) {
  // The stub exits with STUB_EXIT, defaulting to 0.
  setenv("STUB_EXIT", "3", 1);
  // The user's own log gets the lines too.
  setenv("KAVROLOG", (dir_ / "user.log").c_str(), 1);
  term::AutoDownloadBlock(
      "**\x18"
      "B00");
  EXPECT_TRUE(Seen("Download failed (" + term::ProtocolProgram + " exit code 3)"));
  EXPECT_TRUE(Seen("GOT.TXT"));
  EXPECT_NE(ReadAll(dir_ / "user.log").find("1024 GOT.TXT -1\n"), std::string::npos);
  // The parent's KAVROLOG is still the user's value afterwards; TearDown unsets it.
  EXPECT_EQ(std::string(getenv("KAVROLOG")), (dir_ / "user.log").string());
}

TEST_F(Transfers, ProgramThatCannotStartIsReported) {
  term::ProtocolProgram = "no-such-transfer-program";
  term::AutoDownloadBlock(
      "**\x18"
      "B00");
  EXPECT_TRUE(Seen("Download not started: no-such-transfer-program could not be run"));
}

// The same program for uploads and downloads: absolute, bare name on PATH, and a
// relative path against the directory term started in (the download runs elsewhere).
TEST_F(Transfers, ProgramIsFoundTheSameWayForBothDirections) {
  const char* oldPath = getenv("PATH");
  std::string savedPath = oldPath ? oldPath : "";
  // Putting bin first on PATH lets the bare name "stub" be found.
  setenv("PATH", ((dir_ / "bin").string() + ":" + savedPath).c_str(), 1);
  WriteAll("up.txt", "data");
  for (const std::string& program :
       {(dir_ / "bin" / "stub").string(), "stub"s, "bin/stub"s, "bin\\stub"s}) {
    term::ProtocolProgram = program;
    fs::remove(dir_ / "record.txt");
    term::AutoDownloadBlock(
        "**\x18"
        "B00");
    EXPECT_TRUE(Ran()) << program << " (download)";
    fs::remove(dir_ / "record.txt");
    // `z` picks Z-Modem in the menu and `a` picks ASCII, as the other tests use them.
    UploadWithKeys("zup.txt\r");
    EXPECT_TRUE(Ran()) << program << " (upload)";
  }
  // The loop uses only EXPECT, so it always reaches this line and PATH is restored.
  setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(Transfers, UploadNameIsOneArgumentAfterTheTemplate) {
  WriteAll("two words.txt", "x");
  WriteAll("-dash.txt", "x");
  WriteAll("@list.txt", "x");
  struct Case {
    std::string typed;
    std::string argument;
  };
  // A name is passed as typed, as one argument even with a space. A name that starts with `-` or
  // `@` gets `./` in front, and an absolute path or a wildcard goes through unchanged.
  for (const Case& c : {Case{"two words.txt", "two words.txt"}, Case{"-dash.txt", "./-dash.txt"},
                        Case{"@list.txt", "./@list.txt"},
                        Case{(dir_ / "two words.txt").string(), (dir_ / "two words.txt").string()},
                        Case{"*.txt", "*.txt"}}) {
    fs::remove(dir_ / "record.txt");
    UploadWithKeys("z" + c.typed + "\r");
    ASSERT_TRUE(Ran()) << c.typed;
    // Uploads run in the current directory, which is `dir_`, not the download directory.
    EXPECT_EQ(Record(), (std::vector<std::string>{dir_.string(), "[/P5]", "[/B38400]", "[/SZ]",
                                                  "[" + c.argument + "]", "overlay=1"}))
        << c.typed;
  }
}

TEST_F(Transfers, MenuEscAndMissingFileSendNothing) {
  const std::vector<std::string> before = WindowRows();
  // Page Up followed by Esc closes the menu without asking for a file.
  platform::TheConsole().FeedKeys("\x1b[5~");
  platform::TheConsole().FeedKey(platform::PcKey{27, 1});
  term::MainLoopPass();
  EXPECT_FALSE(Seen("File To Upload"));
  EXPECT_EQ(WindowRows(), before);
  UploadWithKeys("zmissing.bin\r");
  EXPECT_FALSE(Ran());
  EXPECT_TRUE(Seen("File not found: missing.bin"));
  // `a` picks ASCII, and the Enter that follows gives an empty name.
  UploadWithKeys("a\r");  // an empty name
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(WindowRows(), before);
}

TEST_F(Transfers, MenuArrowsChooseAndEnterAccepts) {
  WriteAll("f.bin", "abc");
  // Right then Left returns to the menu's first entry, so the menu starts on ASCII and one Right
  // reaches Z-Modem. The Z-Modem path sends nothing on the line itself.
  UploadWithKeys("\x1b[C\x1b[D\x1b[C\rf.bin\r");  // Right, Left, Right: Z-Modem
  EXPECT_TRUE(Ran());
  EXPECT_EQ(line.sent, "");
  fs::remove(dir_ / "record.txt");
  UploadWithKeys("\x1b[C\x1b[D\rf.bin\r");  // Right, Left: ASCII
  EXPECT_FALSE(Ran());
  EXPECT_EQ(line.sent, "abc");
}

std::string AllBytes(size_t size) {
  std::string s(size, '\0');
  // The factor 7 is odd, so each run of 256 bytes holds every byte value once. The `i / 256` term
  // shifts each later run by one: i = 1 gives 7, i = 255 gives 249, i = 256 gives 1.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

TEST_F(Transfers, AsciiUploadSendsTheFileByteForByte) {
  // Empty, one byte, just under 2048, exactly 2 × 2048, and a length that is not a multiple of
  // 2048.
  for (size_t size : {size_t{0}, size_t{1}, size_t{2047}, size_t{2 * 2048}, size_t{10000}}) {
    std::string data = AllBytes(size);
    WriteAll("data.bin", data);
    // Cleared on every pass, so each size is checked on its own.
    line.sent.clear();
    const std::vector<std::string> before = WindowRows();
    UploadWithKeys("adata.bin\r");
    EXPECT_EQ(line.sent, data) << size;  // \r, \n, 26, 0 and 255 unchanged; nothing twice
    EXPECT_EQ(WindowRows(), before) << size;
  }
  // Only the last size, 10000, is left to show in the outcome box.
  EXPECT_TRUE(Seen("complete: 10000 bytes sent"));
}

TEST_F(Transfers, EscStopsTheAsciiUploadAndTheStatusLineCounts) {
  std::string data = AllBytes(3 * 2048);
  WriteAll("big.bin", data);
  // 3 × 2048 is the 6144 in the expected messages. The Esc comes once 1000 bytes are out, and the
  // upload must stop before 1200.
  line.escAfter = 1000;
  UploadWithKeys("abig.bin\r");
  ASSERT_GE(line.sent.size(), 1000u);
  EXPECT_LT(line.sent.size(), 1200u);
  // What was sent must be an exact prefix of the file.
  EXPECT_EQ(line.sent, data.substr(0, line.sent.size()));
  EXPECT_TRUE(Seen("stopped: " + std::to_string(line.sent.size()) + " of 6144 bytes sent"));
  // The status line must show the same count as the outcome box.
  EXPECT_TRUE(Seen("ASCII upload: " + std::to_string(line.sent.size()) + " of 6144 bytes"));
}

TEST_F(Transfers, AsciiWildcardSendsTheOneMatchOrSaysWhy) {
  WriteAll("only.dat", "the one");
  UploadWithKeys("a*.dat\r");
  EXPECT_EQ(line.sent, "the one");
  // A second `.dat` file makes the pattern ambiguous.
  WriteAll("second.dat", "two");
  line.sent.clear();
  UploadWithKeys("a*.dat\r");
  EXPECT_EQ(line.sent, "");
  EXPECT_TRUE(Seen("ASCII sends one file: *.dat matches 2 files"));
  UploadWithKeys("a*.none\r");
  EXPECT_EQ(line.sent, "");
  EXPECT_TRUE(Seen("No file matches *.none"));
}

}  // namespace
