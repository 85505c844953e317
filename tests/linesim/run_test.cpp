// Whole runs of linesim with small shell commands on both sides: data integrity on
// every kind of line end, pacing and latency, repeatable bit errors, hang-ups,
// time-outs and the statistics that end each run.
#include <gtest/gtest.h>

#include <bit>
#include <ostream>
#include <string>
#include <vector>

#include "tests/linesim/run_helpers.h"

namespace linesim_test {
namespace {

using Words = std::vector<std::string>;

struct Kinds {
  const char* a;
  const char* b;
};

// Parameters print as their row names, so test names stay short and stable.
void PrintTo(const Kinds& kinds, std::ostream* out) { *out << kinds.a << "_" << kinds.b; }

std::string KindsName(const ::testing::TestParamInfo<Kinds>& info) {
  return std::string(info.param.a) + "_" + info.param.b;
}

Words WithKinds(const Kinds& kinds, Words args) {
  args.insert(args.begin(), {"--kind-a", kinds.a, "--kind-b", kinds.b});
  return args;
}

class EveryKind : public ::testing::TestWithParam<Kinds> {};

TEST_P(EveryKind, BytesCrossBothWaysAtOnceIntact) {
  ScratchDir dir;
  const std::string inA = TestBytes(300'000, 1);
  const std::string inB = TestBytes(200'000, 2);
  WriteFile(dir.File("inA"), inA);
  WriteFile(dir.File("inB"), inB);
  const RunResult run =
      RunLinesim(WithKinds(GetParam(), {"--a", "head -c 200000 <&3 > outA & cat inA; wait", "--b",
                                        "head -c 300000 <&3 > outB & cat inB; wait"}),
                 dir.Path());
  EXPECT_EQ(run.status, 0) << run.stderrText;
  EXPECT_TRUE(ReadFile(dir.File("outB")) == inA);
  EXPECT_TRUE(ReadFile(dir.File("outA")) == inB);
  EXPECT_EQ(StatField(run.stderrText, "a->b "), 300'000);
  EXPECT_EQ(StatField(run.stderrText, "b->a "), 200'000);
}

// The sender exits as soon as its last write returns; what it wrote must still reach
// the receiver, which then sees end-of-file (socket) or a hang-up (pty: a read that is
// waiting at that moment fails with EIO, as Linux reports a pty hang-up, so the
// receiver's status is not checked).
TEST_P(EveryKind, SenderExitsFirstAndReceiverGetsEverythingThenTheEnd) {
  ScratchDir dir;
  const std::string in = TestBytes(500'000, 3);
  WriteFile(dir.File("in"), in);
  const RunResult run = RunLinesim(
      WithKinds(GetParam(), {"--timeout", "20", "--a", "cat in", "--b", "cat > out || true"}),
      dir.Path());
  EXPECT_EQ(run.status, 0) << run.stderrText;
  EXPECT_TRUE(ReadFile(dir.File("out")) == in);
  EXPECT_NE(run.stderrText.find("end done"), std::string::npos) << run.stderrText;
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind,
                         ::testing::Values(Kinds{"socket", "socket"}, Kinds{"pty", "pty"},
                                           Kinds{"socket", "pty"}, Kinds{"pty", "socket"}),
                         KindsName);

// Besides descriptors 0 to 3, a child may hold no other socket or terminal: a stray
// copy of a line end would keep the other child from ever seeing the line drop. A
// looks before it sends anything, so B is still there and the line still up.
constexpr const char* kListStrayLineEnds =
    "own=$(readlink /proc/$$/fd/0); for f in /proc/$$/fd/*; do t=$(readlink $f); "
    "case $t in socket:*|/dev/pts/*|/dev/ptmx) [ \"$t\" = \"$own\" ] || echo $t;; esac; "
    "done > strayA; ";

TEST(Descriptors, ChildrenUseZeroOneAndThreeAndShareStandardError) {
  ScratchDir dir;
  for (const char* kind : {"socket", "pty"}) {
    SCOPED_TRACE(kind);
    const RunResult run =
        RunLinesim({"--kind", kind, "--", "sh", "-c",
                    std::string(kListStrayLineEnds) + "printf hello >&3; head -c 5 > outA; " +
                        "echo note-from-a >&2",
                    "--", "sh", "-c", "head -c 5 <&3 > outB; printf world"},
                   dir.Path());
    EXPECT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(ReadFile(dir.File("outA")), "world");
    EXPECT_EQ(ReadFile(dir.File("outB")), "hello");
    EXPECT_EQ(ReadFile(dir.File("strayA")), "");
    EXPECT_NE(run.stderrText.find("note-from-a"), std::string::npos);
  }
}

struct TimingRow {
  const char* name;
  Words args;
  double minSeconds;
};

void PrintTo(const TimingRow& row, std::ostream* out) { *out << row.name; }

class Timing : public ::testing::TestWithParam<TimingRow> {};

// Loose bounds only: exact timing belongs to the benchmarks.
TEST_P(Timing, TakesAtLeastTheLineTime) {
  ScratchDir dir;
  const RunResult run = RunLinesim(GetParam().args, dir.Path());
  EXPECT_EQ(run.status, 0) << run.stderrText;
  EXPECT_GE(run.seconds, GetParam().minSeconds);
  EXPECT_LT(run.seconds, GetParam().minSeconds + 4.0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Timing,
    ::testing::Values(
        // 1000 bytes at 960 bytes per second.
        TimingRow{"Rate9600",
                  {"--rate", "9600", "--a", "head -c 1000 /dev/zero", "--b", "cat > /dev/null"},
                  0.9},
        // A quarter second's worth at 96000 bit/s: per-second bursts would finish at once.
        TimingRow{"Rate96000",
                  {"--rate", "96000", "--a", "head -c 2400 /dev/zero", "--b", "cat > /dev/null"},
                  0.2},
        // One byte there and one back: two one-way delays.
        TimingRow{"LatencyRoundTrip",
                  {"--latency", "300", "--a", "printf x; head -c 1 > /dev/null", "--b",
                   "head -c 1 > /dev/null; printf y"},
                  0.6}),
    [](const auto& info) { return std::string(info.param.name); });

// On a paced line a sender can queue only a few kilobytes, as at a UART; otherwise it
// would queue far more than it could take back when asked to resend.
TEST(Pacing, SenderCanQueueOnlyAFewKilobytes) {
  ScratchDir dir;
  const RunResult run = RunLinesim(
      {"--rate", "115200", "--hangup-after", "0.2", "--a",
       "dd if=/dev/zero bs=1024 count=2000 oflag=nonblock 2> dd.txt", "--b", "cat > /dev/null"},
      dir.Path());
  const std::string report = ReadFile(dir.File("dd.txt"));
  const size_t out = report.find("records out");
  ASSERT_NE(out, std::string::npos) << report;
  const long long written = std::atoll(report.c_str() + report.rfind('\n', out) + 1);
  EXPECT_GT(written, 0);
  EXPECT_LE(written, 16) << report;
}

uint64_t CountOnes(const std::string& bytes) {
  uint64_t ones = 0;
  for (char c : bytes) ones += static_cast<uint64_t>(std::popcount(static_cast<unsigned char>(c)));
  return ones;
}

TEST(BitErrors, SameSeedSameDamageOtherSeedOtherDamage) {
  auto corrupt = [](const char* seed) {
    ScratchDir dir;
    const RunResult run = RunLinesim(
        {"--ber", "1e-3", "--seed", seed, "--a", "head -c 100000 /dev/zero", "--b", "cat > out"},
        dir.Path());
    EXPECT_EQ(run.status, 0) << run.stderrText;
    const std::string out = ReadFile(dir.File("out"));
    EXPECT_EQ(out.size(), 100'000u);
    EXPECT_EQ(static_cast<long long>(CountOnes(out)),
              StatField(run.stderrText, "bit errors a->b "));
    EXPECT_EQ(StatField(run.stderrText, " b->a ", "bit errors"), 0);
    return out;
  };
  const std::string first = corrupt("7");
  EXPECT_TRUE(first == corrupt("7"));
  EXPECT_FALSE(first == corrupt("8"));
  // 800 000 bits at 1e-3: about 800 flips (standard deviation about 28).
  EXPECT_GT(CountOnes(first), 650u);
  EXPECT_LT(CountOnes(first), 950u);
}

struct HangupRow {
  const char* name;
  const char* kind;
  Words trigger;
  long long expectA;    // bytes A's reader counts; -1: only the sum is fixed
  long long expectSum;  // -1: not fixed
};

void PrintTo(const HangupRow& row, std::ostream* out) { *out << row.name; }

class Hangup : public ::testing::TestWithParam<HangupRow> {};

// Each side sends 4000 bytes and then copies what it receives until the line ends;
// both copies must end, so both children see the carrier drop. (On a pty the copy may
// end with EIO rather than end-of-file; the count is taken afterwards either way.)
TEST_P(Hangup, BothChildrenSeeTheLineDrop) {
  const HangupRow& row = GetParam();
  ScratchDir dir;
  Words args = row.trigger;
  args.insert(args.end(), {"--kind", row.kind, "--timeout", "20", "--a",
                           "head -c 4000 /dev/zero; cat > gotA; wc -c < gotA > countA", "--b",
                           "head -c 4000 /dev/zero; cat > gotB; wc -c < gotB > countB"});
  const RunResult run = RunLinesim(args, dir.Path());
  EXPECT_EQ(run.status, 0) << run.stderrText;
  EXPECT_NE(run.stderrText.find("end hangup"), std::string::npos) << run.stderrText;
  const long long countA = std::atoll(ReadFile(dir.File("countA")).c_str());
  const long long countB = std::atoll(ReadFile(dir.File("countB")).c_str());
  if (row.expectSum >= 0) {
    EXPECT_EQ(countA + countB, row.expectSum);
  }
  if (row.expectA >= 0) {
    EXPECT_EQ(countA, row.expectA);
  }
  EXPECT_EQ(countB, StatField(run.stderrText, "a->b "));
  EXPECT_EQ(countA, StatField(run.stderrText, "b->a "));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Hangup,
    ::testing::Values(HangupRow{"TotalBytesSocket", "socket", {"--hangup-bytes", "5000"}, -1, 5000},
                      HangupRow{"TotalBytesPty", "pty", {"--hangup-bytes", "5000"}, -1, 5000},
                      HangupRow{"BToABytesPty", "pty", {"--hangup-bytes-b2a", "1500"}, 1500, -1},
                      HangupRow{"AfterTimeSocket", "socket", {"--hangup-after", "0.4"}, 4000, 8000},
                      HangupRow{"AfterTimePty", "pty", {"--hangup-after", "0.4"}, 4000, 8000}),
    [](const auto& info) { return std::string(info.param.name); });

struct TimeoutRow {
  const char* name;
  const char* command;
  const char* ending;  // how the statistics line reports the children's end
};

void PrintTo(const TimeoutRow& row, std::ostream* out) { *out << row.name; }

class Timeout : public ::testing::TestWithParam<TimeoutRow> {};

TEST_P(Timeout, EndsHangingChildrenAndFails) {
  ScratchDir dir;
  const RunResult run = RunLinesim(
      {"--timeout", "0.5", "--grace", "0.3", "--a", GetParam().command, "--b", GetParam().command},
      dir.Path());
  EXPECT_EQ(run.status, 1);
  EXPECT_LT(run.seconds, 5.0);
  EXPECT_NE(run.stderrText.find(std::string("a ") + GetParam().ending), std::string::npos)
      << run.stderrText;
  EXPECT_NE(run.stderrText.find(std::string("b ") + GetParam().ending), std::string::npos);
  EXPECT_NE(run.stderrText.find("end timeout"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, Timeout,
                         ::testing::Values(TimeoutRow{"Terminated", "exec sleep 30", "signal 15"},
                                           TimeoutRow{"IgnoresTermIsKilled",
                                                      "trap '' TERM; sleep 30; true", "signal 9"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Statistics, ReportBytesAndExitCodesInTheLineAndAsJson) {
  ScratchDir dir;
  const RunResult run = RunLinesim({"--stats-json", "stats.json", "--a",
                                    "head -c 1234 /dev/zero; head -c 99 > /dev/null; exit 3", "--b",
                                    "head -c 1234 > /dev/null; head -c 99 /dev/zero; exit 5"},
                                   dir.Path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.stderrText.find("linesim: a->b 1234 bytes, b->a 99 bytes, "), std::string::npos)
      << run.stderrText;
  EXPECT_EQ(StatField(run.stderrText, "a exit "), 3);
  EXPECT_EQ(StatField(run.stderrText, "b exit "), 5);
  EXPECT_NE(run.stderrText.find("end done"), std::string::npos);
  const std::string json = ReadFile(dir.File("stats.json"));
  EXPECT_NE(json.find("\"a_to_b_bytes\": 1234,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"b_to_a_bytes\": 99,"), std::string::npos);
  EXPECT_NE(json.find("\"a\": {\"exit\": 3,"), std::string::npos);
  EXPECT_NE(json.find("\"b\": {\"exit\": 5,"), std::string::npos);
  EXPECT_NE(json.find("\"exit_status\": 1"), std::string::npos);
}

TEST(Statistics, CanGoToAFileAndMissingCommandsShowAs127) {
  ScratchDir dir;
  const RunResult run =
      RunLinesim({"--stats", "stats.txt", "--", "true", "--", "/nonexistent/program"}, dir.Path());
  EXPECT_EQ(run.status, 1);
  const std::string stats = ReadFile(dir.File("stats.txt"));
  EXPECT_EQ(StatField(stats, "a exit "), 0);
  EXPECT_EQ(StatField(stats, "b exit "), 127);
  EXPECT_EQ(run.stderrText.find("linesim: a->b"), std::string::npos);
  EXPECT_NE(run.stderrText.find("cannot run /nonexistent/program"), std::string::npos);
}

TEST(CommandLine, MistakesExitTwoAndHelpExitsZero) {
  ScratchDir dir;
  const RunResult bad = RunLinesim({"--rate", "fast", "--a", "true", "--b", "true"}, dir.Path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.stderrText.find("bad value for --rate"), std::string::npos);
  EXPECT_EQ(RunLinesim({"--help"}, dir.Path()).status, 0);
}

}  // namespace
}  // namespace linesim_test
