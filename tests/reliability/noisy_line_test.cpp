// Batches over a line that flips bits (both ways) at 1e-6 and 1e-5, with fixed seeds:
// every file either arrives byte for byte, or the run fails and says so. A file is
// never reported complete (a Z or z log line, exit code 0) with wrong bytes.
//
// The line is a socket pair (as under ssh) or a pseudo-terminal on each side (as a
// serial port is), unthrottled or paced. Between two xfer on a pseudo-terminal the
// batch must also get through whole: a tty queues kilobytes of output that error
// recovery has to get rid of, and a driver that recovers badly there runs into the
// time-out instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace ovtest {
namespace {

enum class Sender { Xfer, Sz };
enum class Line { Socket, Pty };

struct NoisyRow {
  const char* name;
  Sender sender;
  bool zedzap;
  const char* ber;
  int seed;
  Line line = Line::Socket;
  const char* rate = "0";  // bit/s; 0 is unthrottled
  int bigKiB = 0;          // a further file of this size, for a long stream
};

void PrintTo(const NoisyRow& row, std::ostream* os) { *os << row.name; }

// A few hundred KiB: every byte value (all the escaped ones) then noise, text with
// both line ends, a file smaller than one subpacket, and an empty file.
std::vector<TestFile> NoisyBatch(int bigKiB) {
  std::string every;
  for (int round = 0; round < 16; ++round) {
    for (int b = 0; b < 256; ++b) every += static_cast<char>(round % 2 ? 255 - b : b);
  }
  std::string text;
  for (int line = 1; line <= 1500; ++line) {
    text += "Line " + std::to_string(line) + " of the text file, sent over a noisy line.";
    text += line % 4 ? "\n" : "\r\n";
  }
  return {
      {"allbytes.bin", every + NoiseBytes(180 * 1024, 3), 1000000000},
      {"notes.txt", text, 1234567890},
      {"small.dat", NoiseBytes(700, 5), 1500000000},
      {"empty.dat", "", 1600000000},
      {"big.bin", NoiseBytes(static_cast<size_t>(bigKiB) * 1024, 7), 1700000000},
  };
}

class NoisyLine : public testing::TestWithParam<NoisyRow> {};

TEST_P(NoisyLine, NoFileIsReportedCompleteWithWrongBytes) {
  const NoisyRow& row = GetParam();
  if (row.sender == Sender::Sz) RequireTool("sz");
  TempDir root;
  const std::string src = root / "src", dst = root / "dst";
  fs::create_directory(src);
  fs::create_directory(dst);
  std::vector<TestFile> batch = NoisyBatch(row.bigKiB);
  if (row.bigKiB == 0) batch.pop_back();
  WriteBatch(src, batch);
  const std::string sendLog = root / "send.log", receiveLog = root / "receive.log";

  std::string a;
  if (row.sender == Sender::Xfer) {
    std::vector<std::string> args = {row.zedzap ? "/SZAP" : "/SZ", "/B115200"};
    for (const std::string& name : Names(batch)) args.push_back(name);
    a = XferSide(src, sendLog, args);
  } else {
    a = "cd " + ShellQuote(src) + " && exec sz -q" + (row.zedzap ? " --start-8k" : "");
    for (const std::string& name : Names(batch)) a += " " + name;
    a += " 2>/dev/null";
  }
  const std::string b = XferSide(src, receiveLog, {row.zedzap ? "/RZAP" : "/RZ", "/B115200", dst});
  // 2 ms each way. lrzsz is reliable only on sockets (it may lose its last bytes when
  // it flushes a terminal on exit), so its rows stay there. A paced line gets more
  // time: a lost header costs a wait of several seconds there; so does a long stream.
  const bool paced = std::string(row.rate) != "0" || row.bigKiB > 0;
  const LineStats stats = RunLine(
      root.path(),
      {"--kind", row.line == Line::Pty ? "pty" : "socket", "--rate", row.rate, "--latency", "2",
       "--ber", row.ber, "--seed", std::to_string(row.seed), "--timeout", paced ? "80" : "40"},
      a, b, paced ? 95000 : 55000);
  ASSERT_TRUE(stats.finished) << stats;
  EXPECT_NE(stats.end, "timeout") << "the run did not end by itself\n" << stats;
  const bool mustComplete = row.line == Line::Pty && row.sender == Sender::Xfer;
  if (mustComplete) {
    EXPECT_EQ(stats.aExit, 0) << "the batch did not get through on a tty line\n" << stats;
    EXPECT_EQ(stats.bExit, 0) << "the batch did not get through on a tty line\n" << stats;
  }

  const std::vector<LogEntry> sent = ReadLog(sendLog), received = ReadLog(receiveLog);
  int intactCount = 0;
  for (const TestFile& f : batch) {
    const std::string path = FindNoCase(dst, f.name);
    const bool intact = !path.empty() && ReadFile(path) == f.bytes;
    intactCount += intact;
    for (const LogEntry& e : received) {
      if (LogNames(e, f.name) && e.letter == 'Z') {
        EXPECT_TRUE(intact) << f.name << " logged complete by the receiver but differs\n" << stats;
        EXPECT_EQ(e.bytes, static_cast<long long>(f.bytes.size())) << f.name;
      }
    }
    for (const LogEntry& e : sent) {
      if (LogNames(e, f.name) && e.letter == 'z') {
        EXPECT_TRUE(intact) << f.name << " logged complete by the sender but differs\n" << stats;
      }
    }
    // A run that ended with 0 has logged every file as complete.
    auto logged = [&](const std::vector<LogEntry>& log, char letter) {
      return std::any_of(log.begin(), log.end(), [&](const LogEntry& e) {
        return LogNames(e, f.name) && e.letter == letter;
      });
    };
    if (stats.bExit == 0) {
      EXPECT_TRUE(logged(received, 'Z')) << f.name << " has no Z line";
    }
    if (stats.aExit == 0 && row.sender == Sender::Xfer) {
      EXPECT_TRUE(logged(sent, 'z')) << f.name << " has no z line";
    }
    if (!intact) {
      // A damaged or missing file: both ends must have failed and said so.
      EXPECT_NE(stats.bExit, 0) << f.name << " differs, yet the receiver ended with 0\n" << stats;
      if (row.sender == Sender::Xfer) {
        EXPECT_NE(stats.aExit, 0) << f.name << " differs, yet the sender ended with 0\n" << stats;
      }
      for (const LogEntry& e : received) {
        if (LogNames(e, f.name)) {
          EXPECT_TRUE(e.letter == 'E' || e.letter == 'L') << f.name << " logged " << e.letter;
        }
      }
    }
  }
  // Nothing but the batch lands in the receive directory.
  for (const auto& entry : fs::directory_iterator(dst)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(
        std::any_of(batch.begin(), batch.end(),
                    [&](const TestFile& f) { return platform::EqualsNoCase(f.name, name); }))
        << "unexpected file " << name;
  }
  // Whether the batch got through is not part of the property (a clean failure is
  // allowed); it is recorded for the test report.
  RecordProperty("intact_files", intactCount);
  RecordProperty("bytes_sent", std::to_string(stats.aToB));
  if (HasFailure()) {
    std::cout << "send log:\n" << ReadFile(sendLog) << "receive log:\n" << ReadFile(receiveLog);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ber, NoisyLine,
    testing::Values(NoisyRow{"Zmodem_1e6_seed11", Sender::Xfer, false, "1e-6", 11},
                    NoisyRow{"Zmodem_1e6_seed12", Sender::Xfer, false, "1e-6", 12},
                    NoisyRow{"Zmodem_1e6_seed13", Sender::Xfer, false, "1e-6", 13},
                    NoisyRow{"Zmodem_1e5_seed21", Sender::Xfer, false, "1e-5", 21},
                    NoisyRow{"Zmodem_1e5_seed22", Sender::Xfer, false, "1e-5", 22},
                    NoisyRow{"Zmodem_1e5_seed23", Sender::Xfer, false, "1e-5", 23},
                    NoisyRow{"ZedZap_1e6_seed11", Sender::Xfer, true, "1e-6", 11},
                    NoisyRow{"ZedZap_1e6_seed12", Sender::Xfer, true, "1e-6", 12},
                    NoisyRow{"ZedZap_1e6_seed13", Sender::Xfer, true, "1e-6", 13},
                    NoisyRow{"ZedZap_1e5_seed21", Sender::Xfer, true, "1e-5", 21},
                    NoisyRow{"ZedZap_1e5_seed22", Sender::Xfer, true, "1e-5", 22},
                    NoisyRow{"ZedZap_1e5_seed23", Sender::Xfer, true, "1e-5", 23},
                    NoisyRow{"FromSz_1e5_seed31", Sender::Sz, false, "1e-5", 31},
                    NoisyRow{"FromSz8k_1e5_seed32", Sender::Sz, true, "1e-5", 32},
                    NoisyRow{"PtyZmodem_1e5_seed41", Sender::Xfer, false, "1e-5", 41, Line::Pty},
                    NoisyRow{"PtyZedZap_1e6_seed42", Sender::Xfer, true, "1e-6", 42, Line::Pty},
                    NoisyRow{"PtyZedZap_1e5_seed43", Sender::Xfer, true, "1e-5", 43, Line::Pty},
                    NoisyRow{"PtyZedZap_1e5_seed44", Sender::Xfer, true, "1e-5", 44, Line::Pty},
                    NoisyRow{"PtyZedZap_460800_1e5_seed45", Sender::Xfer, true, "1e-5", 45,
                             Line::Pty, "460800"},
                    NoisyRow{"PtyZmodem_460800_1e5_seed46", Sender::Xfer, false, "1e-5", 46,
                             Line::Pty, "460800"},
                    // Two megabytes streamed unthrottled: the receiver's requests to
                    // resend and the sender's data fill both directions at once.
                    NoisyRow{"PtyZmodem_2MiB_1e5_seed3", Sender::Xfer, false, "1e-5", 3, Line::Pty,
                             "0", 2048}),
    [](const testing::TestParamInfo<NoisyRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovtest
