// File times across a ZMODEM line away from UTC: with every program running in New
// York time, a file moved between lrzsz and xfer (and between two xfer) keeps its
// modification time to the second. The line carries true UTC seconds, so a program
// that sent its local time instead would shift every file by four or five hours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace ovtest {
namespace {

constexpr int kLimitMs = 60000;
const char kZone[] = "TZ=America/New_York";

enum class End { Xfer, Lrzsz };

struct ZoneRoute {
  const char* name;
  End sender;
  End receiver;
};

void PrintTo(const ZoneRoute& route, std::ostream* os) { *os << route.name; }

// Summer and winter times (daylight saving on and off) and an odd second; none falls
// in the hour that the autumn change repeats.
std::vector<TestFile> ZoneBatch() {
  return {
      {"summer.bin", NoiseBytes(5000, 3), 805743910},  // 1995-07-14 13:45:10 EDT
      {"winter.txt", "winter\r\n", 1705320000},        // 2024-01-15 07:00:00 EST
      {"odd.dat", NoiseBytes(70000, 5), 1700000001},   // 2023-11-14 17:13:21 EST
  };
}

pid_t StartInZone(End program, std::vector<std::string> args, int lineFd, const std::string& cwd,
                  int outputFd) {
  ChildSpec spec;
  spec.cwd = cwd;
  spec.env = {kZone};
  if (program == End::Xfer) {
    spec.program = OV_XFER_BINARY;
    spec.argv = {"xfer"};
    args.push_back("/P3");
    spec.fds = {{1, outputFd}, {2, outputFd}, {3, lineFd}};
  } else {
    spec.program = FindTool(args[0]);
    spec.fds = {{0, lineFd}, {1, lineFd}, {2, outputFd}};
  }
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  return Spawn(spec);
}

// Without the zone data the system quietly uses UTC, and the test would prove
// nothing; this makes that a failure.
void RequireNewYorkZone() {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", kZone + 3, 1);
  tzset();
  std::time_t january = 1705320000;
  std::tm tm{};
  localtime_r(&january, &tm);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_EQ(tm.tm_gmtoff, -5 * 3600) << "time zone data is needed (apt-get install tzdata)";
}

class ZoneTransfer : public testing::TestWithParam<ZoneRoute> {};

TEST_P(ZoneTransfer, FilesKeepTheirModificationTimesExactly) {
  const ZoneRoute& route = GetParam();
  RequireNewYorkZone();
  if (route.sender == End::Lrzsz) RequireTool("sz");
  if (route.receiver == End::Lrzsz) RequireTool("rz");
  TempDir root;
  std::string src = root / "src", dst = root / "dst";
  fs::create_directory(src);
  fs::create_directory(dst);
  std::vector<TestFile> batch = ZoneBatch();
  WriteBatch(src, batch);
  OutputFile senderOut, receiverOut;
  SocketLine line;

  std::vector<std::string> receiveArgs = {"rz"};
  if (route.receiver == End::Xfer) receiveArgs = {"/RZ", "/B115200", dst};
  pid_t receiver = StartInZone(route.receiver, receiveArgs, line.b, dst, receiverOut.fd());
  std::vector<std::string> sendArgs = {"sz"};
  if (route.sender == End::Xfer) sendArgs = {"/SZ", "/B115200"};
  for (const std::string& name : Names(batch)) sendArgs.push_back(name);
  pid_t sender = StartInZone(route.sender, sendArgs, line.a, src, senderOut.fd());

  ExitStatus s = WaitChild(sender, kLimitMs);
  ExitStatus r = WaitChild(receiver, kLimitMs);
  ASSERT_TRUE(s.finished) << "sender hung\n" << senderOut.Text();
  ASSERT_TRUE(r.finished) << "receiver hung\n" << receiverOut.Text();
  EXPECT_EQ(s.code, 0) << senderOut.Text();
  EXPECT_EQ(r.code, 0) << receiverOut.Text();
  ExpectReceived(dst, batch);
}

INSTANTIATE_TEST_SUITE_P(NewYork, ZoneTransfer,
                         testing::Values(ZoneRoute{"SzToXfer", End::Lrzsz, End::Xfer},
                                         ZoneRoute{"XferToRz", End::Xfer, End::Lrzsz},
                                         ZoneRoute{"XferToXfer", End::Xfer, End::Xfer}),
                         [](const testing::TestParamInfo<ZoneRoute>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ovtest
