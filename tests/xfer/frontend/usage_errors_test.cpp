// The real xfer binary on bad command lines: exact bytes on standard error (never
// standard output, which is the line under minicom and picocom) and exit code 1, for
// every usage error, the control file and port failures; the help on standard output.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "xfer/frontend/run.h"

namespace xfer {
namespace {

// A run with standard output and standard error kept apart: `out` is what went to
// standard error (where every message for the user belongs), `stdoutText` the rest.
struct XferRun {
  ovtest::ExitStatus exit;
  std::string out;
  std::string stdoutText;
};

XferRun RunXfer(std::vector<std::string> args, const std::string& cwd = "",
                std::string argv0 = "xfer") {
  ovtest::ChildSpec spec;
  spec.program = OV_XFER_BINARY;
  spec.argv.push_back(argv0);
  for (std::string& a : args) spec.argv.push_back(a);
  spec.cwd = cwd;
  char name[] = "/tmp/ovtest-err-XXXXXX";
  int errFd = mkstemp(name);
  unlink(name);
  spec.fds[2] = errFd;
  ovtest::RunResult r = ovtest::RunCapture(spec);
  XferRun run{r.exit, "", r.out};
  lseek(errFd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(errFd, buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  close(errFd);
  return run;
}

std::string UsageOutput(const std::string& error) {
  return std::string(TitleBlock()) + "Invalid command line " + error + "\n\n";
}

TEST(TitleBlock, TwoEmptyLinesThreeBannerLinesTwoEmptyLines) {
  std::string block = TitleBlock();
  ASSERT_EQ(block.substr(0, 2), "\n\n");
  ASSERT_EQ(block.substr(block.size() - 3), "\n\n\n");
  std::string banner = block.substr(2, block.size() - 5);
  std::vector<std::string> lines;
  size_t start = 0, end;
  while ((end = banner.find('\n', start)) != std::string::npos) {
    lines.push_back(banner.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back(banner.substr(start));
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) EXPECT_FALSE(line.empty());
  EXPECT_NE(lines[0].find("Ovintrel xfer " OV_XFER_VERSION), std::string::npos);
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string error;        // "{dir}" stands for the directory the run is in
  std::string before = "";  // lines printed ahead of the title block (names not sent)
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrors : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, PrintTheTitleBlockAndTheErrorAndExitOne) {
  ovtest::TempDir dir;
  XferRun r = RunXfer(GetParam().args, dir.path());
  ASSERT_TRUE(r.exit.finished);
  EXPECT_EQ(r.exit.code, 1);
  std::string error = GetParam().error;
  if (size_t at = error.find("{dir}"); at != std::string::npos) {
    error.replace(at, 5, dir.path());
  }
  EXPECT_EQ(r.out, GetParam().before + UsageOutput(error));
  EXPECT_EQ(r.stdoutText, "");
}

const char kRate[] = "/B:\n\tConnect BPS must be a number between 300 and 115,200.";
const char kDriver[] =
    "/U:\n\tCommunications driver type must be one of the following:\n"
    "\tFOSSIL, DIGIBOARD, FAST, or STANDARD.";
const char kSendHelp[] =
    "/Sxxx:\n\n\tProtocol requested is not recognized.  Use one of the below:\n\n"
    "\t/SX    - Send file with Xmodem-CRC or fallback to Xmodem-CheckSum\n"
    "\t/SXCRC - Send file with Xmodem-CRC\n"
    "\t/SXCHK - Send file with Xmodem-CheckSum\n"
    "\t/SX1K  - Send file with Xmodem-CRC; 1K blocks\n"
    "\t/SY    - Send file with Ymodem-Batch (128 byte blocks)\n"
    "\t/SY1K  - Send file with Ymodem-Batch (1024 byte blocks)\n"
    "\t/SYG   - Send file with Ymodem-G\n"
    "\t/SZ    - Send file with Zmodem-32";
const char kReceiveHelp[] =
    "/Rxxx:\n\n\tProtocol requested is not recognized.  Use one of the below:\n\n"
    "\t/RX    - Receive file with Xmodem-CRC or fallback to Xmodem-CheckSum\n"
    "\t/RXCRC - Receive file with Xmodem-CRC\n"
    "\t/RXCHK - Receive file with Xmodem-CheckSum\n"
    "\t/RX1K  - Receive file with Xmodem-CRC; 1K blocks\n"
    "\t/RY    - Receive file with Ymodem-Batch (128 byte blocks)\n"
    "\t/RY1K  - Receive file with Ymodem-Batch (1024 byte blocks)\n"
    "\t/RYG   - Receive file with Ymodem-G\n"
    "\t/RZ    - Receive file with Zmodem-32";

const char kNoDirectory[] = "\nReceive directory does not exist.";
const char kNotDirectory[] = "\nReceive path is not a directory.";

INSTANTIATE_TEST_SUITE_P(
    Table, UsageErrors,
    testing::Values(
        UsageCase{"RateWithColon", {"/SZ", "/B:38400", "f"}, kRate},
        UsageCase{"RateTooLow", {"/L299"}, kRate},
        UsageCase{"RateTooHigh", {"/RZ", "/B115201"}, kRate},
        UsageCase{"DriverWithColon", {"/U:FOSSIL"}, kDriver},
        UsageCase{"DriverStandard", {"/USTANDARD", "/SZ"}, kDriver},
        UsageCase{"SendProtocol", {"/SQ"}, kSendHelp},
        UsageCase{"SendProtocolLowerCase", {"/sq"}, kSendHelp},
        UsageCase{"ReceiveProtocol", {"/R"}, kReceiveHelp},
        UsageCase{"NoDirection", {"/B38400", "file"}, "\n/Sxxx or /Rxxx command not specified."},
        UsageCase{"NoFiles", {"/SZ"}, "\nNo files specified on command line."},
        UsageCase{"NoReadableFiles",
                  {"/SZ", "missing.zip", "/tmp"},
                  "\nNo files specified on command line.",
                  "Not sent: missing.zip: no such file\nNot sent: /tmp: is a directory\n"},
        UsageCase{"ReceiveList", {"/RZ", "@list"}, "\nInvalid receive directory specified."},
        UsageCase{
            "ReceiveWildcard", {"/RY", "d?wn"}, "\nWildcards not allowed in receive directory."},
        UsageCase{"XmodemNoName",
                  {"/RX"},
                  "\nXmodem transfers require a full file name to be specified."},
        UsageCase{"XmodemDirectory",
                  {"/RX1K", "down/"},
                  "\nXmodem transfers require a full file name to be specified."},
        // Every batch protocol: a receive path that is no existing directory would
        // put the whole batch into one file.
        UsageCase{"ZmodemNoDirectory", {"/RZ", "nodir"}, kNoDirectory},
        UsageCase{"ZedZapNoDirectory", {"/RZAP", "/B38400", "nodir"}, kNoDirectory},
        UsageCase{"YmodemNoDirectory", {"/RY", "nodir"}, kNoDirectory},
        UsageCase{"Ymodem1kNoDirectory", {"/RY1K", "nodir"}, kNoDirectory},
        UsageCase{"YmodemGNoDirectory", {"/RYG", "nodir"}, kNoDirectory},
        UsageCase{"NoDirectoryWithSeparator", {"/RZ", "nodir/"}, kNoDirectory},
        UsageCase{"NoDirectoryWithBackslash", {"/RZ", "nodir\\"}, kNoDirectory},
        UsageCase{"ReceivePathIsAFile", {"/RZ", "/etc/passwd"}, kNotDirectory},
        UsageCase{"ControlNumberTooBig",
                  {"KAVROCONTROLFILE", "1000"},
                  "-- Invalid Control File Number Requested."},
        UsageCase{"ControlNumberNegative",
                  {"kavrocontrolfile", "-1"},
                  "-- Invalid Control File Number Requested."},
        UsageCase{"ControlFileMissing",
                  {"KAVROCONTROLFILE", "7"},
                  "-- Control file number specified was not found.\n\tLooked for "
                  "KAVROCTL.007 in {dir}"},
        UsageCase{"ThreeArgumentsAreNoControlFile",
                  {"KAVROCONTROLFILE", "7", "/SZ"},
                  "\nNo files specified on command line.",
                  "Not sent: KAVROCONTROLFILE: no such file\nNot sent: 7: no such file\n"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// Help asked for succeeds; a bare "xfer" shows the same text and fails.
TEST(Help, NoArgumentsQuestionMarkOrHelpPrintTheUsageOnStandardOutput) {
  const struct {
    std::vector<std::string> args;
    int code;
  } rows[] = {{{}, 1}, {{"/?"}, 0}, {{"--help"}, 0}, {{"/SZ", "-?"}, 0}};
  for (const auto& row : rows) {
    XferRun r = RunXfer(row.args);
    EXPECT_EQ(r.exit.code, row.code) << testing::PrintToString(row.args);
    EXPECT_EQ(r.out, "");
    const std::string& text = r.stdoutText;
    ASSERT_EQ(text.substr(0, std::string(TitleBlock()).size()), TitleBlock());
    EXPECT_NE(text.find("Usage: xfer /S<protocol>"), std::string::npos);
    EXPECT_NE(text.find("Z (Zmodem), ZAP (ZedZap)\n"), std::string::npos);
    EXPECT_EQ(text.find("Invalid command line"), std::string::npos);
  }
}

// `xfer --help </dev/null >file` from a script: standard input is no line (it is
// open for reading only, as for an ssh pipe, but it is /dev/null), so the usage goes
// to standard output and nothing is withheld.
TEST(Help, StandardInputThatIsNoLineLeavesTheOutputsToTheUser) {
  ovtest::ChildSpec spec;
  spec.program = OV_XFER_BINARY;
  spec.argv = {"xfer", "--help"};
  const int nullInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(nullInput, 0);
  spec.fds[0] = nullInput;
  ovtest::RunResult r = ovtest::RunCapture(spec);
  close(nullInput);
  EXPECT_EQ(r.exit.code, 0);
  EXPECT_EQ(r.out.substr(0, std::string(TitleBlock()).size()), TitleBlock());
  EXPECT_NE(r.out.find("Usage: xfer /S<protocol>"), std::string::npos);
}

TEST(ControlFile, FiveLinesAskingToSendHaveNoFiles) {
  ovtest::TempDir dir;
  ovtest::WriteFile(dir / "KAVROCTL.007", "3\n38400\n38400\n0\nSZ\n");
  XferRun r = RunXfer({"KAVROCONTROLFILE", "7"}, dir.path());
  EXPECT_EQ(r.exit.code, 1);
  EXPECT_EQ(r.out, UsageOutput("\nNo files specified on command line."));
}

TEST(ControlFile, ABadProtocolLineAndReceiveErrorsAreUsageErrors) {
  ovtest::TempDir dir;
  ovtest::WriteFile(dir / "KAVROCTL.012", "3\n0\n2400\n0\nrq\n");
  EXPECT_EQ(RunXfer({"KAVROCONTROLFILE", "12"}, dir.path()).out, UsageOutput(kReceiveHelp));
  ovtest::WriteFile(dir / "KAVROCTL.000", "3\n0\n2400\n0\nRZ\n\n\n\n\n\n\n\n*.ZIP\n");
  EXPECT_EQ(RunXfer({"KAVROCONTROLFILE", "0"}, dir.path()).out,
            UsageOutput("\nWildcards not allowed in receive directory."));
}

TEST(ControlFile, AReceiveDirectoryThatDoesNotExistIsAUsageError) {
  ovtest::TempDir dir;
  ovtest::WriteFile(dir / "KAVROCTL.003", "3\n0\n2400\n0\nRZ\n\n\n\n\n\n\n\nNODIR\n");
  EXPECT_EQ(RunXfer({"KAVROCONTROLFILE", "3"}, dir.path()).out,
            UsageOutput("\nReceive directory does not exist."));
}

TEST(ReceivePath, AnExistingDirectoryOrAnXmodemFileNameIsNoUsageError) {
  // The run goes on to the port, which is closed here: the path itself was taken.
  ovtest::TempDir dir;
  ASSERT_TRUE(ovtest::fs::create_directory(dir / "down"));
  const std::vector<std::vector<std::string>> lines = {
      {"/RZ", "/P9", "down"}, {"/RZ", "/P9", "DOWN/"},   {"/RY", "/P9", dir.path()},
      {"/RZ", "/P9"},         {"/RX", "/P9", "new.bin"}, {"/RX1K", "/P9", "nodir"}};
  for (const std::vector<std::string>& args : lines) {
    XferRun r = RunXfer(args, dir.path());
    EXPECT_NE(r.out.find("Request to open port failed!"), std::string::npos)
        << args[0] << " " << args.back() << "\n"
        << r.out;
  }
}

TEST(PortFailure, AClosedDescriptorIsAnInvalidPort) {
  ovtest::TempDir dir;
  ovtest::WriteFile(dir / "a.txt", "a");
  XferRun r = RunXfer({"/SZ", "/P9", "a.txt"}, dir.path());
  EXPECT_EQ(r.exit.code, 1);
  EXPECT_EQ(r.out, std::string(TitleBlock()) +
                       "Request to open port failed!\nCom port requested is invalid.\n");
}

TEST(ProgramPath, AnAbsoluteProgramPathIsNoOption) {
  // "/usr/bin/xfer" must not be read as /U (nor "/bin/xfer" as /B).
  for (const char* argv0 : {"/usr/bin/xfer", "/bin/xfer"}) {
    XferRun r = RunXfer({"/SZ"}, "", argv0);
    EXPECT_EQ(r.out, UsageOutput("\nNo files specified on command line.")) << argv0;
  }
}

TEST(ProgramPath, AnAbsoluteFileArgumentIsSent) {
  ovtest::TempDir dir;
  ovtest::WriteFile(dir / "a.txt", "a");
  // The port is closed, so the run stops at the port; a lost file argument would
  // have stopped it earlier with "No files specified".
  XferRun r = RunXfer({"/SZ", "/P9", dir / "a.txt"});
  EXPECT_NE(r.out.find("Request to open port failed!"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace xfer
