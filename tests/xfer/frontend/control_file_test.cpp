// Control-file mode: KAVROCONTROLFILE n reads its settings from KAVROCTL.nnn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/xfer/frontend/frontend_support.h"
#include "xfer/frontend/command_line.h"

namespace xfer {
namespace {

using test::ScopedCwd;

UsageError ReadAll(std::vector<std::string> args, RunSettings& settings) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return ReadSettings(static_cast<int>(argv.size()), argv.data(), settings);
}

TEST(ControlFile, EveryLineLandsInItsSetting) {
  ovtest::TempDir dir;
  ScopedCwd cwd(dir.path());
  ovtest::WriteFile(dir / "one.zip", "1");
  ovtest::WriteFile(dir / "two.zip", "22");
  ovtest::WriteFile(dir / "list.txt", "one.zip\n");
  ovtest::WriteFile(dir / "KAVROCTL.007",
                    "5\r\n57600\r\n14400\r\n1\r\nszap\r\nJohn_Q_Public\r\n3\r\n"
                    "r8\nr9\nr10\nr11\nr12\n"
                    "two.zip\nmissing.zip\n\n@list.txt\n");
  RunSettings s;
  ASSERT_FALSE(ReadAll({"xfer", "kavroControlFile", "7"}, s));
  EXPECT_EQ(s.portId, 5);
  EXPECT_EQ(s.connectRate, 14400);
  EXPECT_EQ(s.driverType, 1);
  EXPECT_EQ(s.protocol, CodeZedZap);
  EXPECT_EQ(s.sending, 1);
  EXPECT_EQ(s.userName, "John Q Public");
  EXPECT_EQ(s.topRow, 3);
  // Names keep their spelling; a missing one is left out and reported.
  EXPECT_EQ(s.fileList, "two.zip one.zip");  // the last blank is gone once settled
  EXPECT_EQ(s.notSent, std::vector<std::string>{"missing.zip: no such file"});
}

TEST(ControlFile, RateLineIsNotRangeCheckedAndTopRowIsClamped) {
  ovtest::TempDir dir;
  ScopedCwd cwd(dir.path());
  ovtest::WriteFile(dir / "KAVROCTL.042", "0\n0\n0\n0\nRZ\n\n12\n");
  RunSettings s;
  ASSERT_FALSE(ReadAll({"xfer", "KAVROCONTROLFILE", "42"}, s));
  EXPECT_EQ(s.connectRate, 0);
  EXPECT_EQ(s.topRow, 8);
  EXPECT_EQ(s.userName, "");
  // A file without file lines receives into the current directory.
  EXPECT_EQ(s.fileList, dir.path() + "/");
  EXPECT_EQ(s.sending, 0);
}

TEST(ControlFile, EmptyTopRowLineMeansEightAndNegativeRateStaysUnset) {
  ovtest::TempDir dir;
  ScopedCwd cwd(dir.path());
  ovtest::WriteFile(dir / "KAVROCTL.001", "0\n0\n-1\n0\nRZ\nName\n\n");
  RunSettings s;
  s.topRow = 2;
  ASSERT_FALSE(ReadControlFile("1", s));
  EXPECT_EQ(s.topRow, 8);
  EXPECT_EQ(s.connectRate, -1);  // replaced by the port's rate when the run starts
  EXPECT_EQ(s.userName, "Name");
}

TEST(ControlFile, NameIsFoundWithoutRegardToCase) {
  ovtest::TempDir dir;
  ScopedCwd cwd(dir.path());
  ovtest::WriteFile(dir / "kavroctl.999", "0\n0\n0\n0\nRY\n");
  RunSettings s;
  EXPECT_FALSE(ReadControlFile("999", s));
  EXPECT_EQ(s.protocol, CodeYmodem);
}

}  // namespace
}  // namespace xfer
