// Naming of received files: resume, skip, rename, the 999 variants, hostile names.
#include "xfer/frontend/receive_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/xfer/frontend/frontend_support.h"

namespace xfer {
namespace {

using test::FreshRun;
using test::Messages;
using test::RowFrom;

// A receive directory inside a parent directory, so that anything landing outside
// the receive directory can be seen.
class ReceiveOpen : public testing::Test {
 protected:
  // Each test gets its own TempDir parent with the receive directory "down" made inside it, so a
  // file written beside "down" shows up in the parent's listing; ZMODEM is the protocol unless a
  // test calls Use again.
  void SetUp() override {
    receiveDir = parent / "down";
    mkdir(receiveDir.c_str(), 0755);
    Use(CodeZmodem);
  }
  // Resets the run to receiving with the given protocol, draws the box so status lines have rows
  // to land on, points fileList at the receive directory with a trailing slash and empties the
  // captured messages; tests that loop over protocols call it once per pass.
  void Use(int32_t protocol) {
    FreshRun(protocol, 0);
    DrawStatusScreen();
    Settings.fileList = receiveDir + "/";
    Messages().clear();
  }
  // announcedSize goes into fileSize, the size the sender announced, which the existing-file cases
  // compare with the size of the file on disk; status messages go to the shared capture.
  TransferState State(int64_t announcedSize) {
    TransferState state;
    state.fileSize = announcedSize;
    state.message = test::CaptureMessage;
    return state;
  }
  // Names are sorted so that comparisons do not depend on the order in which the directory is
  // listed.
  static std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : ovtest::fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Opens, writes the bytes and closes, as a receiver would.
  static void WriteAndClose(std::FILE* file, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }

  ovtest::TempDir parent;
  std::string receiveDir;
};

// A new name opened with "wb" is created as sent, and fileName becomes the full path under the
// receive directory.
TEST_F(ReceiveOpen, NewFileKeepsTheSendersSpelling) {
  TransferState state = State(5);
  std::FILE* f = ReceiveOpenFn(&state, "Hello.txt", "wb");
  ASSERT_NE(f, nullptr);
  WriteAndClose(f, "hello");
  EXPECT_EQ(state.fileName, receiveDir + "/Hello.txt");
  EXPECT_EQ(Entries(receiveDir), std::vector<std::string>{"Hello.txt"});
}

// On a file system that tells case apart, names that differ only in case are two
// files: neither is skipped as a duplicate of the other, resumed onto or renamed.
TEST_F(ReceiveOpen, NamesDifferingOnlyInCaseAreDifferentFiles) {
  for (int32_t protocol : {CodeZmodem, CodeYmodem}) {
    Use(protocol);
    ovtest::WriteFile(receiveDir + "/notes.txt", "12345");
    // Against the existing 5-byte notes.txt, the sizes would pick each existing-file case if case
    // were ignored: 5 is equal (skip), 9 is larger (resume) and 2 is smaller (rename); each row
    // must instead give offset 0, status 0 and its own name.
    const struct {
      const char* sent;
      int64_t size;
    } rows[] = {{"NOTES.txt", 5}, {"Notes.TXT", 9}, {"NOTES.TXT", 2}};
    for (const auto& row : rows) {
      TransferState state = State(row.size);
      std::FILE* f = ReceiveOpenFn(&state, row.sent, "ab");
      ASSERT_NE(f, nullptr) << row.sent;
      EXPECT_EQ(state.offset, 0) << row.sent;
      EXPECT_EQ(state.status, 0) << row.sent;
      EXPECT_EQ(state.fileName, receiveDir + "/" + row.sent);
      WriteAndClose(f, row.sent);
    }
    EXPECT_EQ(Entries(receiveDir),
              (std::vector<std::string>{"NOTES.TXT", "NOTES.txt", "Notes.TXT", "notes.txt"}));
    EXPECT_EQ(ovtest::ReadFile(receiveDir + "/notes.txt"), "12345");
    // The directory is emptied and made again so that the next protocol starts with only
    // notes.txt.
    ovtest::fs::remove_all(receiveDir);
    mkdir(receiveDir.c_str(), 0755);
  }
}

// A receive directory typed in another case is found; the file inside it keeps the
// sender's spelling.
TEST_F(ReceiveOpen, TheReceiveDirectoryIsFoundWithoutRegardToCase) {
  // Only "down" exists on disk; fileList names it as "DOWN/", and fileName is expected to carry
  // the spelling found on disk.
  Settings.fileList = parent / "DOWN/";
  TransferState state = State(1);
  std::FILE* f = ReceiveOpenFn(&state, "Mixed.Bin", "wb");
  ASSERT_NE(f, nullptr);
  WriteAndClose(f, "x");
  EXPECT_EQ(state.fileName, receiveDir + "/Mixed.Bin");
}

TEST_F(ReceiveOpen, ShorterFileIsResumedAtItsEnd) {
  // With 20000 bytes on disk and 50000 announced, the open is expected to continue at offset 20000
  // and report it once; the 30000 bytes written next follow the existing ones, giving 50000 in one
  // file.
  ovtest::WriteFile(receiveDir + "/file.zip", std::string(20000, 'a'));
  TransferState state = State(50000);
  std::FILE* f = ReceiveOpenFn(&state, "file.zip", "ab");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(state.offset, 20000);
  EXPECT_EQ(state.status, 0);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "Resuming at offset 20000");
  WriteAndClose(f, std::string(30000, 'b'));
  EXPECT_EQ(ovtest::ReadFile(receiveDir + "/file.zip"),
            std::string(20000, 'a') + std::string(30000, 'b'));
  EXPECT_EQ(Entries(receiveDir), std::vector<std::string>{"file.zip"});
}

TEST_F(ReceiveOpen, FileOfTheAnnouncedSizeIsSkipped) {
  // The file on disk is the announced size (50000), so no file is returned, status is
  // ErrDuplicate, fileName holds only the sent name and the existing content is left as it was.
  ovtest::WriteFile(receiveDir + "/FILE.ZIP", std::string(50000, 'a'));
  TransferState state = State(50000);
  EXPECT_EQ(ReceiveOpenFn(&state, "FILE.ZIP", "wb"), nullptr);
  EXPECT_EQ(state.status, ErrDuplicate);
  EXPECT_EQ(state.fileName, "FILE.ZIP");
  EXPECT_EQ(ovtest::ReadFile(receiveDir + "/FILE.ZIP"), std::string(50000, 'a'));
}

TEST_F(ReceiveOpen, LongerFileIsKeptAndTheNewOneRenamed) {
  // 60000 bytes on disk is more than the 50000 announced, so the existing file stays and the new
  // one goes to the first variant, FILE.ZI1; the rename is shown on row 22 from column 4, padded
  // to 73 cells.
  ovtest::WriteFile(receiveDir + "/FILE.ZIP", std::string(60000, 'a'));
  TransferState state = State(50000);
  std::FILE* f = ReceiveOpenFn(&state, "FILE.ZIP", "wb");
  ASSERT_NE(f, nullptr);
  WriteAndClose(f, "new");
  EXPECT_EQ(state.fileName, receiveDir + "/FILE.ZI1");
  EXPECT_EQ(ovtest::ReadFile(receiveDir + "/FILE.ZI1"), "new");
  EXPECT_EQ(ovtest::ReadFile(receiveDir + "/FILE.ZIP"), std::string(60000, 'a'));
  std::string shown = "- Renaming " + receiveDir + "/FILE.ZIP to " + receiveDir + "/FILE.ZI1";
  EXPECT_EQ(RowFrom(4, 22, 73), PadOrCut(shown, 73));
}

TEST_F(ReceiveOpen, OtherProtocolsRenameAnyExistingFile) {
  Use(CodeYmodem);
  // "old" is 3 bytes and 3 are announced, a size that ZMODEM would skip; YMODEM renames anyway.
  ovtest::WriteFile(receiveDir + "/FILE.ZIP", "old");
  TransferState state = State(3);
  std::FILE* f = ReceiveOpenFn(&state, "FILE.ZIP", "wb");
  ASSERT_NE(f, nullptr);
  WriteAndClose(f, "new");
  EXPECT_EQ(ovtest::ReadFile(receiveDir + "/FILE.ZIP"), "old");
  EXPECT_EQ(ovtest::ReadFile(receiveDir + "/FILE.ZI1"), "new");
}

TEST_F(ReceiveOpen, XmodemWritesTheGivenNameWhateverTheSenderSays) {
  Use(CodeXmodem);
  // For XMODEM fileList is the whole target path, so the sender's name is not used, even one that
  // climbs out of the directory; the second open, with the same state, finds NEW.BIN taken and
  // writes NEW.BI1.
  Settings.fileList = receiveDir + "/NEW.BIN";
  TransferState state = State(0);
  std::FILE* f = ReceiveOpenFn(&state, "../../evil", "wb");
  ASSERT_NE(f, nullptr);
  WriteAndClose(f, "x");
  EXPECT_EQ(Entries(receiveDir), std::vector<std::string>{"NEW.BIN"});
  f = ReceiveOpenFn(&state, "whatever", "wb");
  ASSERT_NE(f, nullptr);
  WriteAndClose(f, "y");
  EXPECT_EQ(Entries(receiveDir), (std::vector<std::string>{"NEW.BI1", "NEW.BIN"}));
}

TEST_F(ReceiveOpen, AllVariantsTakenRefusesTheFileAndOverwritesNothing) {
  for (int32_t protocol : {CodeZmodem, CodeYmodem}) {
    Use(protocol);
    std::string base = receiveDir + "/REPORT.TXT";
    ovtest::WriteFile(base, "0");
    // variant starts as the base name, and NameVariant rewrites its extension in place from the
    // fixed dot position for n = 1 to 999, giving TX1 to TX9, T10 to T99 and 100 to 999, so every
    // variant is taken.
    std::string variant = base;
    size_t dot = variant.rfind('.');
    for (int n = 1; n <= 999; ++n) {
      NameVariant(variant, dot, n);
      ovtest::WriteFile(variant, "0");
    }
    TransferState state = State(0);  // shorter than the existing one: rename
    // With no free name left, the open is refused: null, a message containing "refused",
    // ErrDuplicate under ZMODEM and 0 under YMODEM, the 1000 entries unchanged and REPORT.999
    // still holding "0".
    EXPECT_EQ(ReceiveOpenFn(&state, "REPORT.TXT", "wb"), nullptr);
    EXPECT_EQ(state.status, protocol == CodeZmodem ? ErrDuplicate : 0);
    ASSERT_FALSE(Messages().empty());
    EXPECT_NE(Messages().back().find("refused"), std::string::npos) << Messages().back();
    EXPECT_EQ(Entries(receiveDir).size(), 1000u);
    EXPECT_EQ(ovtest::ReadFile(receiveDir + "/REPORT.999"), "0");
    ovtest::fs::remove_all(receiveDir);
    mkdir(receiveDir.c_str(), 0755);
  }
}

// One row per name a sender might send; lands is compared with the only entry of the receive
// directory after the write.
struct HostileName {
  const char* sent;
  const char* lands;  // name inside the receive directory; null: refused
};

TEST_F(ReceiveOpen, HostileNamesLandInsideOrAreRefused) {
  const HostileName cases[] = {
      {"/etc/passwd", "passwd"},
      {"../../escape.txt", "escape.txt"},
      {"..\\..\\escape2.txt", "escape2.txt"},
      {"C:\\DL\\FILE.ZIP", "FILE.ZIP"},
      {"C:AUTOEXEC.BAT", "AUTOEXEC.BAT"},
      {"sub/dir/name.txt", "name.txt"},
      {"bell\a\x1b[2Jname", "bell__[2Jname"},
      {"new\nline", "new_line"},
      {".bashrc", "_bashrc"},
      {"../.ssh", "_ssh"},
      {"..profile", "__profile"},
      {"...", "___"},
      {"C:\\USER\\.login", "_login"},
      {"", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"dir/..", nullptr},
      {"C:", nullptr},
      {"/", nullptr},
  };
  for (int32_t protocol : {CodeZmodem, CodeYmodem}) {
    for (const HostileName& c : cases) {
      // Use runs once per case, so the messages, run state and screen start fresh for each name.
      Use(protocol);
      TransferState state = State(1);
      std::FILE* f = ReceiveOpenFn(&state, c.sent, "wb");
      if (c.lands) {
        ASSERT_NE(f, nullptr) << c.sent;
        WriteAndClose(f, "x");
        EXPECT_EQ(Entries(receiveDir), std::vector<std::string>{c.lands}) << c.sent;
        EXPECT_EQ(state.fileName, receiveDir + "/" + c.lands);
      } else {
        EXPECT_EQ(f, nullptr) << c.sent;
        EXPECT_TRUE(Entries(receiveDir).empty()) << c.sent;
        // A refused name leaves the directory empty, gives exactly one message containing
        // "refused", and sets ErrDuplicate only under ZMODEM.
        EXPECT_EQ(state.status, protocol == CodeZmodem ? ErrDuplicate : 0);
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_NE(Messages()[0].find("refused"), std::string::npos);
      }
      // The parent holds only "down", so no case wrote a file outside the receive directory.
      EXPECT_EQ(Entries(parent.path()), std::vector<std::string>{"down"}) << c.sent;
      ovtest::fs::remove_all(receiveDir);
      mkdir(receiveDir.c_str(), 0755);
    }
  }
}

TEST_F(ReceiveOpen, AnExistingDotfileIsNeverResumedOrSkipped) {
  // Receiving into a home directory: the sender names the user's own dotfiles.
  ovtest::WriteFile(receiveDir + "/.bashrc", "alias ls=ls");  // shorter: would resume
  ovtest::WriteFile(receiveDir + "/.profile", "12345");       // announced size: would skip
  // Each row is opened with "ab"; both are expected to land under the underscored name at offset 0
  // with status 0, so neither dotfile is appended to or skipped.
  const struct {
    const char* sent;
    int64_t size;
    const char* lands;
  } rows[] = {{".bashrc", 100, "_bashrc"}, {".profile", 5, "_profile"}};
  for (const auto& row : rows) {
    TransferState state = State(row.size);
    std::FILE* f = ReceiveOpenFn(&state, row.sent, "ab");
    ASSERT_NE(f, nullptr) << row.sent;
    EXPECT_EQ(state.offset, 0) << row.sent;
    EXPECT_EQ(state.status, 0) << row.sent;
    WriteAndClose(f, "echo hostile");
    EXPECT_EQ(state.fileName, receiveDir + "/" + row.lands);
    EXPECT_EQ(ovtest::ReadFile(receiveDir + "/" + row.lands), "echo hostile");
  }
  // The user's own dotfiles keep their content.
  EXPECT_EQ(ovtest::ReadFile(receiveDir + "/.bashrc"), "alias ls=ls");
  EXPECT_EQ(ovtest::ReadFile(receiveDir + "/.profile"), "12345");
}

TEST_F(ReceiveOpen, ALinkInTheReceiveDirectoryIsNeverWrittenThrough) {
  std::string outside = parent / "outside.txt";
  ovtest::WriteFile(outside, "keep");
  // LINK.TXT points at a 4-byte file outside the receive directory, while DANGLE.TXT points at a
  // name in the parent that does not exist yet.
  ASSERT_EQ(symlink(outside.c_str(), (receiveDir + "/LINK.TXT").c_str()), 0);
  ASSERT_EQ(symlink((parent / "created.txt").c_str(), (receiveDir + "/DANGLE.TXT").c_str()), 0);
  // ZMODEM would resume the shorter "file" the link points at: refused instead.
  TransferState state = State(100);
  EXPECT_EQ(ReceiveOpenFn(&state, "LINK.TXT", "wb"), nullptr);
  EXPECT_EQ(state.status, ErrDuplicate);
  state = State(100);
  // The dangling link is refused as well; its status is not checked here.
  EXPECT_EQ(ReceiveOpenFn(&state, "DANGLE.TXT", "wb"), nullptr);
  // Other protocols receive under a new name beside the link.
  Use(CodeYmodem);
  state = State(100);
  std::FILE* f = ReceiveOpenFn(&state, "LINK.TXT", "wb");
  ASSERT_NE(f, nullptr);
  WriteAndClose(f, "new");
  // YMODEM writes LINK.TX1 beside the link, the outside file keeps "keep" and the dangling target
  // is never created.
  EXPECT_EQ(ovtest::ReadFile(receiveDir + "/LINK.TX1"), "new");
  EXPECT_EQ(ovtest::ReadFile(outside), "keep");
  EXPECT_FALSE(ovtest::FileExists(parent / "created.txt"));
}

TEST_F(ReceiveOpen, ADotInTheDirectoryNameStaysOutOfTheVariants) {
  // The receive directory is "dl.d"; the name "A" has no dot of its own, so the variant is "A.001"
  // and the dot in the directory name is not taken as the extension.
  std::string dotted = parent / "dl.d";
  mkdir(dotted.c_str(), 0755);
  Use(CodeYmodem);
  Settings.fileList = dotted + "/";
  ovtest::WriteFile(dotted + "/A", "old");
  TransferState state = State(3);
  std::FILE* f = ReceiveOpenFn(&state, "A", "wb");
  ASSERT_NE(f, nullptr);
  WriteAndClose(f, "new");
  EXPECT_EQ(ovtest::ReadFile(dotted + "/A.001"), "new");
  EXPECT_FALSE(ovtest::FileExists(parent / "dl.001"));
}

TEST_F(ReceiveOpen, SendingOpensTheNameForReading) {
  ovtest::WriteFile(receiveDir + "/send.me", "data");
  TransferState state = State(0);
  // A read mode opens the path as given, here a full path, and the 4 bytes "data" are read back;
  // "r+" and a null state are both expected to give null.
  std::FILE* f = ReceiveOpenFn(&state, (receiveDir + "/send.me").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 4u);
  std::fclose(f);
  EXPECT_EQ(ReceiveOpenFn(&state, "x", "r+"), nullptr);
  EXPECT_EQ(ReceiveOpenFn(nullptr, "x", "wb"), nullptr);
}

// The rows follow one rule: the number fills the end of a three-character extension, the kept
// extension letters sit on its left, a shorter extension is filled with zeros (MAIN.C with 1 gives
// MAIN.C01), an empty one becomes 001, and n = 1000 leaves the name as it was.
TEST(NameVariant, KeepsAsMuchOfTheExtensionAsTheNumberAllows) {
  struct Row {
    const char* name;
    int n;
    const char* variant;
  } rows[] = {
      {"REPORT.TXT", 1, "REPORT.TX1"},    {"REPORT.TXT", 9, "REPORT.TX9"},
      {"REPORT.TXT", 10, "REPORT.T10"},   {"REPORT.TXT", 99, "REPORT.T99"},
      {"REPORT.TXT", 100, "REPORT.100"},  {"REPORT.TXT", 999, "REPORT.999"},
      {"MAIN.C", 1, "MAIN.C01"},          {"MAIN.C", 9, "MAIN.C09"},
      {"MAIN.C", 10, "MAIN.C10"},         {"MAIN.C", 99, "MAIN.C99"},
      {"MAIN.C", 100, "MAIN.100"},        {"README.", 1, "README.001"},
      {"PAGE.HTML.", 1, "PAGE.HTML.001"}, {"REPORT.TXT", 1000, "REPORT.TXT"},
  };
  for (const Row& row : rows) {
    std::string path = row.name;
    // The dot position passed in is that of the last dot in the name.
    NameVariant(path, path.rfind('.'), row.n);
    EXPECT_EQ(path, row.variant) << row.name << " " << row.n;
  }
}

TEST(UniqueName, AppendsADotWhereTheLastFourCharactersHaveNone) {
  ovtest::TempDir dir;
  // The run state is set up and the box drawn, as the fixture does, before UniqueName is called.
  FreshRun(CodeYmodem, 0);
  DrawStatusScreen();
  struct Row {
    const char* name;
    const char* unique;
  } rows[] = {
      {"README", "README.001"}, {"PAGE.HTML", "PAGE.HTML.001"}, {"REPORT.TXT", "REPORT.TX1"}};
  for (const Row& row : rows) {
    // The original is written first, so UniqueName must move off it; README and PAGE.HTML have no
    // dot in their last four characters and get ".001" appended, while REPORT.TXT gets a variant
    // of its extension.
    ovtest::WriteFile(dir / row.name, "x");
    std::string path = dir / row.name;
    // UniqueName rewrites path in place and returns true once it has found a free name.
    EXPECT_TRUE(UniqueName(path));
    EXPECT_EQ(path, dir / row.unique);
  }
  // Further variants follow the table, each skipping names already taken.
  ovtest::WriteFile(dir / "REPORT.TX1", "x");
  std::string path = dir / "REPORT.TXT";
  EXPECT_TRUE(UniqueName(path));
  EXPECT_EQ(path, dir / "REPORT.TX2");
}

}  // namespace
}  // namespace xfer
