// The command line: upper-casing, options, protocol names, file arguments, settling.
#include "xfer/frontend/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/xfer/frontend/frontend_support.h"

namespace xfer {
namespace {

using test::ScopedCwd;

// Runs ReadCommandLine on a copy of the arguments (they are changed in place).
struct Parsed {
  // Settings as ReadCommandLine left them.
  RunSettings settings;
  // Empty on success; otherwise it holds the message text.
  UsageError error;
  // The argument texts read back after the call, showing ReadCommandLine's in-place changes.
  std::vector<std::string> args;
};
// Takes the arguments by value, so argv points into this copy's buffers and the caller's vector is
// not touched.
Parsed Parse(std::vector<std::string> args) {
  Parsed p;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  p.error = ReadCommandLine(static_cast<int>(argv.size()), argv.data(), p.settings);
  // Copies each text as it stands after ReadCommandLine's edits.
  p.args.assign(argv.begin(), argv.end());
  return p;
}

// Leading blanks are skipped and a sign is accepted; reading stops at the first non-digit, gives 0
// when no digit comes first (":38400", "x1", ""), and gives INT32_MAX when the value is too large.
TEST(ReadDecimal, ReadsLikeTheCLibrary) {
  struct Row {
    const char* text;
    int32_t value;
  } rows[] = {{"38400", 38400}, {"  42x", 42}, {"-5", -5}, {"+7", 7},
              {":38400", 0},    {"", 0},       {"x1", 0},  {"99999999999", INT32_MAX}};
  for (const Row& row : rows) EXPECT_EQ(ReadDecimal(row.text), row.value) << row.text;
}

// The first letter sets the direction and the longest known name after it picks the protocol. For
// example, "SXMODEM" is Xmodem, "SX1K" is Xmodem-1k and "SZAPPER" is ZedZap.
TEST(ProtocolName, PrefixesAreMatchedInOrder) {
  struct Row {
    const char* text;
    int32_t code;
    int32_t sending;
    int32_t checksum;
    // clang-format off
  } rows[] = {
      {"SX", CodeXmodem, 1, 0},        {"SXCRC", CodeXmodem, 1, 0},
      {"SXCHK", CodeXmodem, 1, 1008},  {"SXMODEM", CodeXmodem, 1, 0},
      {"SX1K", CodeXmodem1k, 1, 0},    {"S1KX", CodeXmodem1k, 1, 0},
      {"SY", CodeYmodem, 1, -1},       {"SYMODEM", CodeYmodem, 1, -1},
      {"SYG", CodeYmodemG, 1, -1},     {"SY1K", CodeYmodem1k, 1, -1},
      {"S1KY", CodeYmodem1k, 1, -1},   {"SZ", CodeZmodem, 1, -1},
      {"SZMODEM", CodeZmodem, 1, -1},  {"SZAP", CodeZedZap, 1, -1},
      {"SZAPPER", CodeZedZap, 1, -1},  {"RZ", CodeZmodem, 0, -1},
      {"RZAP", CodeZedZap, 0, -1},     {"RXCHK", CodeXmodem, 0, 1008},
      {"QZ", CodeZmodem, 0, -1},  // any first letter but S receives
  };
  // clang-format on
  for (const Row& row : rows) {
    RunSettings s;
    // Preset to -1, so a row expecting -1 shows the parser left checksumOnly alone; the Xmodem
    // names set it to 0, or to 1008 for the CHK spelling.
    s.checksumOnly = -1;
    // An empty UsageError means the name was accepted.
    EXPECT_FALSE(ParseProtocolName(row.text, s)) << row.text;
    EXPECT_EQ(s.protocol, row.code) << row.text;
    EXPECT_EQ(s.sending, row.sending) << row.text;
    EXPECT_EQ(s.checksumOnly, row.checksum) << row.text;
  }
}

TEST(ProtocolName, UnknownNamesGiveTheHelpOfTheirDirection) {
  RunSettings s;
  UsageError send = ParseProtocolName("SQ", s);
  ASSERT_TRUE(send);
  // rfind with position 0 checks that the message starts with the send help's header.
  EXPECT_EQ(send->rfind("/Sxxx:\n\n\tProtocol requested is not recognized.", 0), 0u);
  EXPECT_NE(send->find("\t/SZ    - Send file with Zmodem-32"), std::string::npos);
  UsageError receive = ParseProtocolName("R", s);
  ASSERT_TRUE(receive);
  EXPECT_NE(receive->find("\t/RYG   - Receive file with Ymodem-G\n"), std::string::npos);
  // A failed name leaves protocol at -1.
  EXPECT_EQ(s.protocol, -1);
}

// Argument 0 is the program name, so args[1] is the first option. Options are upper-cased in
// place, as "/sz" and "/b38400" show, while the /N and -n texts and the file name keep their case.
TEST(CommandLine, ArgumentsAreUpperCasedExceptTheName) {
  Parsed p = Parse({"xfer", "/sz", "/p3", "/b38400", "/Nsmith_john", "-nIgnored", "an.txt"});
  EXPECT_FALSE(p.error);
  EXPECT_EQ(p.args[1], "/SZ");
  EXPECT_EQ(p.args[3], "/B38400");
  EXPECT_EQ(p.args[4], "/Nsmith_john");
  EXPECT_EQ(p.args[5], "-nIgnored");
  EXPECT_EQ(p.args[6], "an.txt");  // second character n: case kept
  EXPECT_EQ(p.settings.protocol, CodeZmodem);
  EXPECT_EQ(p.settings.sending, 1);
  // "/p3" becomes "/P3" and sets the port id to 3.
  EXPECT_EQ(p.settings.portId, 3);
  EXPECT_EQ(p.settings.connectRate, 38400);
  EXPECT_EQ(p.settings.userName, "Ignored");  // a later option overrides
}

// Underscores are kept when parsing and turned into blanks only by SettleSettings.
TEST(CommandLine, UserNameKeepsCaseAndLosesUnderscoresWhenSettled) {
  Parsed p = Parse({"xfer", "/RZ", "/Nsmith_john"});
  ASSERT_FALSE(p.error);
  ASSERT_FALSE(SettleSettings(p.settings));
  EXPECT_EQ(p.settings.userName, "smith john");
  Parsed longName = Parse({"xfer", "/N" + std::string(90, 'a')});
  // A 90-letter name is cut to 70 characters while parsing, before any settling.
  EXPECT_EQ(longName.settings.userName.size(), 70u);
}

// A missing, zero or negative value gives 1 and anything above 8 gives 8, e.g. "/T12" gives 8.
TEST(CommandLine, TopRowIsClampedToOneToEight) {
  struct Row {
    const char* arg;
    int32_t row;
  } rows[] = {{"/T0", 1}, {"/T", 1}, {"/T-3", 1}, {"/T1", 1}, {"/T5", 5}, {"/T8", 8}, {"/T12", 8}};
  for (const Row& row : rows)
    EXPECT_EQ(Parse({"xfer", row.arg}).settings.topRow, row.row) << row.arg;
}

// Accepted rates run from 300 to 115200 inclusive; "/B:38400" reads 0, because ReadDecimal does
// not skip the colon, and is rejected. /L gives the same /B: message.
TEST(CommandLine, RatesOutsideTheRangeAreRejected) {
  for (const char* bad : {"/B:38400", "/B299", "/B115201", "/L0", "/B"}) {
    Parsed p = Parse({"xfer", bad});
    ASSERT_TRUE(p.error) << bad;
    EXPECT_EQ(*p.error, "/B:\n\tConnect BPS must be a number between 300 and 115,200.");
  }
  // /L sets the same connect rate as /B.
  EXPECT_EQ(Parse({"xfer", "/L300"}).settings.connectRate, 300);
  EXPECT_EQ(Parse({"xfer", "/B115200"}).settings.connectRate, 115200);
}

// The value is matched on three letters after upper-casing, so "/Ufast" gives 2. "/UFO" is too
// short and ":FOSSIL" starts with the wrong letters.
TEST(CommandLine, DriverTypesByTheirFirstThreeLetters) {
  struct Row {
    const char* arg;
    int32_t type;
  } rows[] = {{"/UFOSSIL", 0}, {"/UDIGI", 1}, {"/Ufast", 2}, {"/UDIRECT", 3}};
  for (const Row& row : rows) EXPECT_EQ(Parse({"xfer", row.arg}).settings.driverType, row.type);
  for (const char* bad : {"/USTANDARD", "/U:FOSSIL", "/UFO", "/U"}) {
    Parsed p = Parse({"xfer", bad});
    ASSERT_TRUE(p.error) << bad;
    EXPECT_EQ(p.error->rfind("/U:\n\tCommunications driver type", 0), 0u);
  }
}

TEST(CommandLine, OptionsAreScannedInTheProgramNameToo) {
  // The option in argv[0] still selects sending with Zmodem.
  Parsed p = Parse({"-SZ", "/B2400"});
  EXPECT_EQ(p.settings.protocol, CodeZmodem);
  EXPECT_EQ(p.settings.sending, 1);
}

// An existing absolute path is a file argument, and a missing one is dropped instead of being read
// as an option.
TEST(CommandLine, AbsolutePathsAreFileArgumentsNotOptions) {
  ovtest::TempDir dir;
  ovtest::WriteFile(dir / "data.bin", "x");
  Parsed p = Parse({"/usr/bin/xfer", "/SZ", dir / "data.bin", dir / "missing.bin"});
  ASSERT_FALSE(p.error);
  // 4 is what driverType holds when no /U was given.
  EXPECT_EQ(p.settings.driverType, 4);                     // "/usr/bin/xfer" was not read as /U
  // Each listed file is followed by a blank; missing.bin is left out.
  EXPECT_EQ(p.settings.fileList, dir / "data.bin" + " ");  // existing paths stay as typed
  Parsed receive = Parse({"xfer", "/RZ", dir.path()});
  ASSERT_FALSE(receive.error);
  // Before settling, a receive path has no separator added.
  EXPECT_EQ(receive.settings.fileList, dir.path());
  // In these cases a text counts as a path when it exists or its directory does, so "/tmp" and a
  // new name in an existing directory count, while "/SZ" and "/Nsmith/jones" do not.
  EXPECT_FALSE(LooksLikePath("/SZ"));
  EXPECT_FALSE(LooksLikePath("/Nsmith/jones"));
  EXPECT_TRUE(LooksLikePath("/tmp"));
  EXPECT_TRUE(LooksLikePath((dir / "new.bin").c_str()));
}

// File arguments before /SZ are still collected, in the order typed.
TEST(CommandLine, FileArgumentsComeAfterAllOptionsWhereverTheyStand) {
  ovtest::TempDir dir;
  ScopedCwd cwd(dir.path());
  ovtest::WriteFile(dir / "a.txt", "a");
  ovtest::WriteFile(dir / "b.txt", "b");
  Parsed p = Parse({"xfer", "a.txt", "nothere.txt", "B.TXT", "/SZ"});
  ASSERT_FALSE(p.error);
  // "B.TXT" does not exist as typed but matches b.txt without regard to case, so it stays under
  // its typed spelling; nothere.txt is dropped.
  EXPECT_EQ(p.settings.fileList, "a.txt B.TXT ");
  Parsed x = Parse({"xfer", "/SX", "a.txt", "b.txt"});
  ASSERT_FALSE(SettleSettings(x.settings));
  EXPECT_EQ(x.settings.fileList, "a.txt");  // XMODEM sends the first file only
}

// File arguments keep their spelling: one that exists as typed is that file (blanks,
// commas, semicolons and wildcard characters included); a name that matches nothing
// as spelled is looked up without regard to case when the list is walked; one that
// names nothing sendable is reported with its reason.
TEST(CommandLine, ANameThatExistsAsTypedIsTheFileSent) {
  // report.txt and REPORT.TXT both exist, so only the typed spelling can choose between them.
  ovtest::TempDir dir;
  ScopedCwd cwd(dir.path());
  ovtest::WriteFile(dir / "report.txt", "lower");
  ovtest::WriteFile(dir / "REPORT.TXT", "upper");
  ovtest::WriteFile(dir / "Notes.Txt", "notes");
  ovtest::WriteFile(dir / "my file, v2; final.txt", "blanks");
  ovtest::WriteFile(dir / "what?.txt", "wild");
  Parsed p = Parse({"xfer", "/SZ", "report.txt", "my file, v2; final.txt", "what?.txt"});
  ASSERT_FALSE(p.error);
  // Names holding blanks, commas, semicolons or '?' are put in double quotes in the list.
  EXPECT_EQ(p.settings.fileList, "report.txt \"my file, v2; final.txt\" \"what?.txt\" ");
  EXPECT_TRUE(p.settings.notSent.empty());
  // "*.Txt" matches without regard to case: the blank-named file ends in ".txt" yet is found.
  Parsed upper = Parse({"xfer", "/SZ", "REPORT.TXT", "*.Txt"});
  EXPECT_EQ(upper.settings.fileList.substr(0, 11), "REPORT.TXT ");
  // The wildcard gives every match under its own name, the blank one quoted.
  EXPECT_NE(upper.settings.fileList.find("\"my file, v2; final.txt\""), std::string::npos);
  EXPECT_NE(upper.settings.fileList.find("Notes.Txt "), std::string::npos);
}

TEST(CommandLine, NamesThatCannotBeSentAreReportedWithTheirReason) {
  ovtest::TempDir dir;
  ScopedCwd cwd(dir.path());
  ovtest::WriteFile(dir / "good.txt", "good");
  ovtest::WriteFile(dir / "locked.txt", "locked");
  // Mode 0 makes the file unreadable for the permission case below.
  chmod((dir / "locked.txt").c_str(), 0);
  ASSERT_EQ(mkdir((dir / "adir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  Parsed p = Parse(
      {"xfer", "/SZ", "missing.txt", "good.txt", "adir", "fifo", "/dev/null", "*.none", "@nolist"});
  ASSERT_FALSE(p.error);
  // Only the readable regular file remains; each other name goes to notSent with a reason.
  EXPECT_EQ(p.settings.fileList, "good.txt ");
  EXPECT_EQ(
      p.settings.notSent,
      (std::vector<std::string>{"missing.txt: no such file", "adir: is a directory",
                                "fifo: is not a regular file", "/dev/null: is not a regular file",
                                "*.none: no file matches", "@nolist: No such file or directory"}));
  if (geteuid() != 0) {  // root reads every file
    Parsed locked = Parse({"xfer", "/SZ", "locked.txt"});
    EXPECT_EQ(locked.settings.notSent, std::vector<std::string>{"locked.txt: Permission denied"});
  }
}

TEST(CommandLine, ReceiveArguments) {
  ovtest::TempDir dir;
  ScopedCwd cwd(dir.path());
  ASSERT_EQ(mkdir((dir / "down").c_str(), 0755), 0);
  // An @ list or a wildcard as the receive target is refused while parsing, before any settling.
  EXPECT_EQ(*Parse({"xfer", "/RZ", "@list"}).error, "\nInvalid receive directory specified.");
  EXPECT_EQ(*Parse({"xfer", "/RZ", "*.zip"}).error,
            "\nWildcards not allowed in receive directory.");
  Parsed p = Parse({"xfer", "/RZ", "first", "down"});
  ASSERT_FALSE(SettleSettings(p.settings));
  // Of several receive arguments, only the last is used.
  EXPECT_EQ(p.settings.fileList, "down/");  // the last one counts; a directory gets a separator
  Parsed none = Parse({"xfer", "/RY"});
  ASSERT_FALSE(SettleSettings(none.settings));
  // With no argument, batch receive uses the current directory with a separator added.
  EXPECT_EQ(none.settings.fileList, dir.path() + "/");
  Parsed xmodem = Parse({"xfer", "/RX"});
  // Xmodem receives one named file, so settling fails without a name.
  EXPECT_EQ(*SettleSettings(xmodem.settings),
            "\nXmodem transfers require a full file name to be specified.");
  Parsed named = Parse({"xfer", "/RX", "down"});
  ASSERT_FALSE(SettleSettings(named.settings));
  EXPECT_EQ(named.settings.fileList, "down");  // XMODEM never gets a separator
  Parsed fresh = Parse({"xfer", "/RX", "new.bin"});
  ASSERT_FALSE(SettleSettings(fresh.settings));
  EXPECT_EQ(fresh.settings.fileList, "new.bin");  // a new name keeps its spelling
}

// Batch receivers need an existing directory, with or without a trailing separator; a plain file
// or a missing directory anywhere in the path is refused at settle time.
TEST(CommandLine, BatchReceivePathMustBeAnExistingDirectory) {
  ovtest::TempDir dir;
  ScopedCwd cwd(dir.path());
  ASSERT_EQ(mkdir((dir / "down").c_str(), 0755), 0);
  ovtest::WriteFile(dir / "plain.bin", "x");
  const struct {
    const char* path;
    const char* error;  // null: accepted
    // clang-format off
  } rows[] = {
      {"down", nullptr},     {"down/", nullptr},
      {"nodir", "\nReceive directory does not exist."},
      {"nodir/", "\nReceive directory does not exist."},
      {"down/nodir", "\nReceive directory does not exist."},
      {"plain.bin", "\nReceive path is not a directory."},
      {"plain.bin/", "\nReceive path is not a directory."},
  };
  // clang-format on
  for (const char* protocol : {"/RZ", "/RZAP", "/RY", "/RY1K", "/RYG"}) {
    for (const auto& row : rows) {
      Parsed p = Parse({"xfer", protocol, row.path});
      ASSERT_FALSE(p.error);
      UsageError error = SettleSettings(p.settings);
      if (row.error) {
        // value_or shows "accepted" in the failure when settling returned no error.
        EXPECT_EQ(error.value_or("accepted"), row.error) << protocol << " " << row.path;
      } else {
        EXPECT_FALSE(error) << protocol << " " << row.path << ": " << *error;
      }
    }
  }
  // XMODEM names the file itself: a name that does not exist yet is what it wants.
  for (const char* protocol : {"/RX", "/RX1K", "/RXCHK"}) {
    Parsed p = Parse({"xfer", protocol, "nodir"});
    EXPECT_FALSE(SettleSettings(p.settings)) << protocol;
    EXPECT_EQ(p.settings.fileList, "nodir");
  }
}

TEST(Settle, MissingDirectionOrFilesAndTheLogVariables) {
  RunSettings s;
  // A default RunSettings has no direction, so that check fails first.
  EXPECT_EQ(*SettleSettings(s), "\n/Sxxx or /Rxxx command not specified.");
  s.protocol = CodeZmodem;
  s.sending = 1;
  EXPECT_EQ(*SettleSettings(s), "\nNo files specified on command line.");
  s.fileList = "A.TXT B.TXT ";
  // Both log variables are set, so the next settle must prefer KAVROLOG.
  setenv("KAVROLOG", "/tmp/k.log", 1);
  setenv("DSZLOG", "/tmp/d.log", 1);
  ASSERT_FALSE(SettleSettings(s));
  // Settling drops the trailing blank from the file list.
  EXPECT_EQ(s.fileList, "A.TXT B.TXT");
  EXPECT_EQ(s.logPath, "/tmp/k.log");
  unsetenv("KAVROLOG");
  // Once KAVROLOG is removed, DSZLOG is used; with neither set, the log path is empty.
  ASSERT_FALSE(SettleSettings(s));
  EXPECT_EQ(s.logPath, "/tmp/d.log");
  unsetenv("DSZLOG");
  ASSERT_FALSE(SettleSettings(s));
  EXPECT_EQ(s.logPath, "");
}

// For ZedZap, rates of 9600 or more give 8192, 4800 to 9599 give 4096, 2400 to 4799 give 2048, and
// anything lower, including 0, gives 1024. Other protocols get 1024 in these rows.
TEST(ZedZapBound, FollowsTheConnectRateForZedZapOnly) {
  struct Row {
    int32_t protocol, rate, bound;
  } rows[] = {{CodeZedZap, 115200, 8192}, {CodeZedZap, 9600, 8192},  {CodeZedZap, 9599, 4096},
              {CodeZedZap, 4800, 4096},   {CodeZedZap, 2400, 2048},  {CodeZedZap, 2399, 1024},
              {CodeZedZap, 0, 1024},      {CodeZmodem, 38400, 1024}, {CodeYmodem, 38400, 1024}};
  for (const Row& row : rows) {
    EXPECT_EQ(ZedZapBound(row.protocol, row.rate), row.bound) << row.protocol << " " << row.rate;
  }
}

}  // namespace
}  // namespace xfer
