// Term.Cfg files in a table, the number parser, the missing-file message and exit,
// and the order of the seams that later units fill.
#include "term/app/configuration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each instance makes its own directory under /tmp and removes it with all its contents when the
// instance goes out of scope, so each test starts from empty files.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the six X's in place, which is why the pattern is a writable array rather
    // than a string literal.
    char pattern[] = "/tmp/ovterm-cfg-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned. Binary mode keeps "\r\n" and "\x1a" exactly as the
    // cases give them.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every entry is followed by `end`, the last one included: {"1","2"} gives "1\n2\n". Cases that
// need an unterminated last line append it afterwards.
std::string Lines(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string s;
  for (const auto& l : lines) s += l + end;
  return s;
}

// A complete file: port, speed, init, program, templates, directory, six colours.
std::vector<std::string> FullFile() {
  // The thirteen lines in reading order: index 0 is the port, 1 the speed, 2 the modem init, 3 the
  // program, 4 and 5 the two templates, 6 the directory, and 7 to 12 the colours. With() replaces
  // lines by these indexes.
  return {"2",  "38400", "ATZ", "xfer", "/P%h /B%b /SZ", "/P%h /B%b /RZ", "/tmp/dl", "1", "14",
          "15", "11",    "7",   "3"};
}

// One table row: the file's content and the values the globals must hold after it is read. `name`
// becomes the test's suffix.
struct ConfigCase {
  const char* name;
  std::string content;
  int32_t comPort, comSpeed;
  std::string modemInit, protocolProgram, downloadDir;
  std::vector<int> colours;  // lines 8-13
  // Only the macros the file supplies are listed; the test pads the list to ten.
  std::vector<std::string> macros;
};

class ConfigFiles : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigFiles, ReadsSettings) {
  const ConfigCase& c = GetParam();
  TempDir dir;
  // Filling every slot first shows that the reader overwrites all ten slots, even when the file
  // has fewer macro lines.
  term::Macros.fill("stale");
  std::string path = dir.File("Term.Cfg", c.content);
  ASSERT_TRUE(term::ReadConfigurationFile(path, stdout));
  EXPECT_EQ(term::ComPort, c.comPort);
  EXPECT_EQ(term::ComSpeed, c.comSpeed);
  EXPECT_EQ(term::ModemInit, c.modemInit);
  EXPECT_EQ(term::ProtocolProgram, c.protocolProgram);
  EXPECT_EQ(term::DownloadDir, c.downloadDir);
  std::vector<int> colours = {term::StatusBarColor,   term::HelpHintColor,
                              term::ClockColor,       term::StatusTextColor,
                              term::AnsiDefaultColor, term::AnsiUnderlineColor};
  EXPECT_EQ(colours, c.colours);
  std::vector<std::string> macros(term::Macros.begin(), term::Macros.end());
  std::vector<std::string> expected = c.macros;
  // Slots without a line are expected to be empty: a file with three macro lines leaves slots 4 to
  // 10 as "".
  expected.resize(10);
  EXPECT_EQ(macros, expected);
}

// Takes the lines by value, so FullFile's result is never changed.
std::vector<std::string> With(std::vector<std::string> lines, size_t index, std::string value) {
  lines[index] = std::move(value);
  return lines;
}

std::vector<std::string> Thirty() {
  std::vector<std::string> lines = FullFile();
  for (int i = 14; i <= 30; ++i) lines.push_back("macro line " + std::to_string(i));
  return lines;
}

// clang-format off
const std::vector<std::string> kTenMacros = {
    "macro line 14", "macro line 15", "macro line 16", "macro line 17", "macro line 18",
    "macro line 19", "macro line 20", "macro line 21", "macro line 22", "macro line 23"};

// Examples: "2 " reads as 0 because trailing characters void the number, while " 2" reads as 2; a
// colour of 263 keeps its low eight bits, 263 - 256 = 7.
const std::vector<ConfigCase> kConfigCases = {
    {"FullFileNoMacros", Lines(FullFile()), 2, 38400, "ATZ", "xfer", "/tmp/dl",
     {1, 14, 15, 11, 7, 3}, {}},
    {"ThirtyLinesTenMacros", Lines(Thirty()), 2, 38400, "ATZ", "xfer", "/tmp/dl",
     {1, 14, 15, 11, 7, 3}, kTenMacros},
    {"DosLineEnds", Lines(Thirty(), "\r\n") + "\x1a", 2, 38400, "ATZ", "xfer", "/tmp/dl",
     {1, 14, 15, 11, 7, 3}, kTenMacros},
    {"LastLineWithoutEnd", Lines(FullFile()) + "ATDT555^M", 2, 38400, "ATZ", "xfer", "/tmp/dl",
     {1, 14, 15, 11, 7, 3}, {"ATDT555^M"}},
    {"EmptyMacroLinesCount", Lines(FullFile()) + "\n\nthird\n", 2, 38400, "ATZ", "xfer",
     "/tmp/dl", {1, 14, 15, 11, 7, 3}, {"", "", "third"}},
    {"SevenLinesLeaveColoursZero", Lines({"3", "9600", "AT&F", "prog", "u", "d", "dir"}), 3,
     9600, "AT&F", "prog", "dir", {0, 0, 0, 0, 0, 0}, {}},
    {"TwoLinesLeaveStringsEmpty", "1\n2400\n", 1, 2400, "", "", "", {0, 0, 0, 0, 0, 0}, {}},
    {"EmptyFile", "", 0, 0, "", "", "", {0, 0, 0, 0, 0, 0}, {}},
    {"PortWithTrailingBlankIsZero", Lines(With(FullFile(), 0, "2 ")), 0, 38400, "ATZ", "xfer",
     "/tmp/dl", {1, 14, 15, 11, 7, 3}, {}},
    {"PortWithLeadingBlank", Lines(With(FullFile(), 0, " 2")), 2, 38400, "ATZ", "xfer",
     "/tmp/dl", {1, 14, 15, 11, 7, 3}, {}},
    {"PortInHex", Lines(With(FullFile(), 0, "$A")), 10, 38400, "ATZ", "xfer", "/tmp/dl",
     {1, 14, 15, 11, 7, 3}, {}},
    {"LongProgramCutTo25", Lines(With(FullFile(), 3, std::string(40, 'p'))), 2, 38400, "ATZ",
     std::string(25, 'p'), "/tmp/dl", {1, 14, 15, 11, 7, 3}, {}},
    {"LongInitCutTo80", Lines(With(FullFile(), 2, std::string(90, 'i'))), 2, 38400,
     std::string(80, 'i'), "xfer", "/tmp/dl", {1, 14, 15, 11, 7, 3}, {}},
    {"ColourTakesLowEightBits", Lines(With(FullFile(), 7, "263")), 2, 38400, "ATZ", "xfer",
     "/tmp/dl", {7, 14, 15, 11, 7, 3}, {}},
    {"LongMacroCutTo80", Lines(FullFile()) + std::string(100, 'm') + "\n", 2, 38400, "ATZ",
     "xfer", "/tmp/dl", {1, 14, 15, 11, 7, 3}, {std::string(80, 'm')}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, ConfigFiles, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole text must be one number: optional blanks or tab, an optional sign, then decimal or $
// hex. Anything else, or a value outside 32 bits, gives 0. "$FFFFFFFF" fits in 32 bits and gives
// -1, while "$100000000" gives 0.
TEST(ConfigNumber, ParsesExactly) {
  struct Row {
    const char* text;
    int32_t value;
  };
  // clang-format off
  const Row rows[] = {
      {"2", 2},          {"2 ", 0},           {" 2", 2},           {"\t2", 2},
      {"$A", 10},        {"$a", 10},          {"$fF", 255},        {"-5", -5},
      {"+7", 7},         {"-$10", -16},       {"", 0},             {" ", 0},
      {"+", 0},          {"$", 0},            {"12x", 0},          {"1 2", 0},
      {"0x10", 0},       {"2147483647", 2147483647}, {"2147483648", 0},
      {"-2147483648", INT32_MIN}, {"-2147483649", 0}, {"99999999999", 0},
      {"$FFFFFFFF", -1}, {"$100000000", 0},   {"$G", 0},           {"007", 7},
  };
  // clang-format on
  for (const Row& r : rows)
    EXPECT_EQ(term::ParseConfigNumber(r.text), r.value) << '"' << r.text << '"';
}

TEST(ConfigFileName, FirstArgumentElseTermCfg) {
  const char* none[] = {"term"};
  const char* other[] = {"term", "other.cfg"};
  EXPECT_EQ(term::ConfigurationFileName(1, none), "Term.Cfg");
  EXPECT_EQ(term::ConfigurationFileName(2, other), "other.cfg");
}

TEST(ConfigFile, MissingFileWritesMessage) {
  TempDir dir;
  std::string name = dir.path() + "/other.cfg";
  std::FILE* out = std::tmpfile();
  EXPECT_FALSE(term::ReadConfigurationFile(name, out));
  // Rewind because the writes left the position at the end. Reading at most size - 1 bytes keeps a
  // terminating zero.
  std::rewind(out);
  char buffer[256] = {};
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, n), name + " Not Found!!  Exiting...\n");
}

TEST(ConfigFile, DirectoryIsNotAConfiguration) {
  TempDir dir;
  std::FILE* out = std::tmpfile();
  EXPECT_FALSE(term::ReadConfigurationFile(dir.path(), out));
  std::fclose(out);
}

// The file is written in lower case and asked for as Term.Cfg, so the lookup must ignore case even
// on a case-sensitive filesystem.
TEST(ConfigFile, NameMatchedWithoutRegardToCase) {
  TempDir dir;
  dir.File("term.cfg", "7\n");
  EXPECT_TRUE(term::ReadConfigurationFile(dir.path() + "/Term.Cfg", stdout));
  EXPECT_EQ(term::ComPort, 7);
}

TEST(ConfigFileDeathTest, StartupCallExitsWithOneWhenMissing) {
  TempDir dir;
  std::string name = dir.path() + "/missing.cfg";
  const char* argv[] = {"term", name.c_str()};
  // EXPECT_EXIT runs the call in a child process. The empty pattern accepts any stderr text; only
  // exit status 1 is checked.
  EXPECT_EXIT(term::ReadConfiguration(2, argv), ::testing::ExitedWithCode(1), "");
}

// Records the order in which the seams are called. PhoneBook also records ComPort at the moment of
// its call.
std::string calls;
void DialReset() { calls += "dial "; }
void PhoneBook() { calls += "phonebook(" + std::to_string(term::ComPort) + ") "; }
void SessionReset() { calls += "session "; }

TEST(ConfigFile, SeamsRunInOrder) {
  TempDir dir;
  term::ResetDialingState = &DialReset;
  term::LoadPhoneBook = &PhoneBook;
  term::ResetSessionState = &SessionReset;
  calls.clear();
  EXPECT_TRUE(term::ReadConfigurationFile(dir.File("Term.Cfg", "4\n"), stdout));
  // "phonebook(4)" shows that the phone book is loaded after the file's port line has been read.
  EXPECT_EQ(calls, "dial phonebook(4) session ");
  calls.clear();
  EXPECT_FALSE(term::ReadConfigurationFile(dir.path() + "/none.cfg", stdout));
  // When the file is missing, only the dialing reset runs.
  EXPECT_EQ(calls, "dial ");
  // The seams are globals that outlive this test, so they are cleared to keep later reads from
  // calling these fakes.
  term::ResetDialingState = nullptr;
  term::LoadPhoneBook = nullptr;
  term::ResetSessionState = nullptr;
}

}  // namespace
