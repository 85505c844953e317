// Command-line parsing of linesim: both command forms, every value option, and the
// mistakes that must be refused rather than guessed at.
#include "tools/linesim/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/linesim/stats.h"

namespace linesim {
namespace {

using Words = std::vector<std::string>;

// Each row pairs a test name and an argument list with a check on the parsed Options.
struct GoodRow {
  const char* name;
  Words args;
  std::function<void(const Options&)> check;
};

// GoogleTest prints the row by its name when a case fails.
void PrintTo(const GoodRow& row, std::ostream* out) { *out << row.name; }

class GoodCommandLine : public ::testing::TestWithParam<GoodRow> {};

TEST_P(GoodCommandLine, Parses) {
  Options options;
  std::string error;
  // A failed parse stops here and shows the error, so the check never looks at a partly filled
  // Options.
  ASSERT_TRUE(ParseCommandLine(GetParam().args, options, error)) << error;
  GetParam().check(options);
}

const GoodRow kGoodRows[] = {
    {"ArgvForm",
     {"--", "sz", "-b", "f", "--", "rz", "--", "x"},
     [](const Options& o) {
       // The first "--" starts side a's argv, and the second "--" ends it and starts side b's.
       EXPECT_EQ(o.a.argv, (Words{"sz", "-b", "f"}));
       EXPECT_EQ(o.b.argv, (Words{"rz", "--", "x"}));  // everything after the second "--"
       // With no --kind given, both sides are Socket.
       EXPECT_EQ(o.kindA, LineKind::Socket);
       EXPECT_EQ(o.kindB, LineKind::Socket);
     }},
    {"ShellForm",
     {"--a", "cat x", "--b=wc -c"},
     [](const Options& o) {
       EXPECT_EQ(o.a.shell, "cat x");
       EXPECT_EQ(o.b.shell, "wc -c");
       EXPECT_TRUE(o.a.argv.empty());
     }},
    {"MixedForm",
     {"--b", "cat", "--", "xfer", "/P3"},
     [](const Options& o) {
       // A single "--" supplies side a's argv, while side b comes from --b as a shell command.
       EXPECT_EQ(o.a.argv, (Words{"xfer", "/P3"}));
       EXPECT_EQ(o.b.shell, "cat");
     }},
    {"LineProperties",
     {"--rate", "115200", "--ber=1e-5", "--seed", "99", "--latency", "12.5", "--ber-dir", "b2a",
      "--kind", "pty", "--kind-b", "socket", "--a", "x", "--b", "y"},
     [](const Options& o) {
       EXPECT_EQ(o.bitRate, 115200u);
       EXPECT_DOUBLE_EQ(o.ber, 1e-5);
       EXPECT_EQ(o.seed, 99u);
       EXPECT_DOUBLE_EQ(o.latencyMs, 12.5);
       EXPECT_EQ(o.errorDirections, ErrorDirections::BToA);
       // With "--kind pty" and "--kind-b socket", side a ends up Pty and side b Socket.
       EXPECT_EQ(o.kindA, LineKind::Pty);
       EXPECT_EQ(o.kindB, LineKind::Socket);
     }},
    {"Ending",
     {"--hangup-bytes",
      "5000",
      "--hangup-bytes-a2b",
      "7",
      "--hangup-bytes-b2a",
      "8",
      "--hangup-after",
      "1.5",
      "--timeout",
      "30",
      "--grace",
      "0.5",
      "--stats",
      "s.txt",
      "--stats-json",
      "s.json",
      "--quiet",
      "--a",
      "x",
      "--b",
      "y"},
     [](const Options& o) {
       // The total --hangup-bytes and the two per-direction limits are stored separately.
       EXPECT_EQ(o.hangupBytes, 5000u);
       EXPECT_EQ(o.hangupBytesAB, 7u);
       EXPECT_EQ(o.hangupBytesBA, 8u);
       EXPECT_DOUBLE_EQ(o.hangupAfterS, 1.5);
       EXPECT_DOUBLE_EQ(o.timeoutS, 30.0);
       EXPECT_DOUBLE_EQ(o.graceS, 0.5);
       EXPECT_EQ(o.statsFile, "s.txt");
       EXPECT_EQ(o.statsJsonFile, "s.json");
       EXPECT_TRUE(o.quiet);
     }},
    {"Help", {"--help"}, [](const Options& o) { EXPECT_TRUE(o.help); }},
};

INSTANTIATE_TEST_SUITE_P(Rows, GoodCommandLine, ::testing::ValuesIn(kGoodRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The refused lines cover: no sides, or only one side; an argv that is empty or follows a trailing
// "--"; a third side; a rate that is non-numeric or negative; a bit error rate above 1 or NaN; a
// negative latency; an unknown kind or direction; an option with no value; an unknown option; and
// an empty shell command.
TEST(BadCommandLine, IsRefusedWithAMessage) {
  const Words rows[] = {
      {},
      {"--", "cat"},
      {"--", "cat", "--"},
      {"--", "--", "cat"},
      {"--a", "x"},
      {"--a", "x", "--b", "y", "--", "z"},
      {"--rate", "fast", "--a", "x", "--b", "y"},
      {"--rate", "-5", "--a", "x", "--b", "y"},
      {"--ber", "1.5", "--a", "x", "--b", "y"},
      {"--ber", "nan", "--a", "x", "--b", "y"},
      {"--latency", "-1", "--a", "x", "--b", "y"},
      {"--kind", "serial", "--a", "x", "--b", "y"},
      {"--ber-dir", "up", "--a", "x", "--b", "y"},
      {"--timeout"},
      {"--bogus", "--a", "x", "--b", "y"},
      {"--a", "", "--b", "y"},
  };
  for (const Words& args : rows) {
    Options options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(args, options, error)) << ::testing::PrintToString(args);
    // Every refusal must also explain itself.
    EXPECT_FALSE(error.empty());
  }
}

TEST(StatsLine, HasTheDocumentedFields) {
  RunReport report;
  report.aToB = 16777216;
  report.bToA = 12345;
  report.seconds = 3.214;
  // The first field tells whether the side exited, so side b is reported by its signal 9.
  report.a = {true, 0, 0.52};
  report.b = {false, 9, 0.61};
  report.flipsAToB = 3;
  report.end = "timeout";
  report.exitStatus = 1;
  // The text rounds seconds and CPU to two decimals (3.214 becomes 3.21) and prints the unset b->a
  // flip count as 0.
  EXPECT_EQ(FormatStatsLine(report),
            "linesim: a->b 16777216 bytes, b->a 12345 bytes, 3.21 s, a exit 0 cpu 0.52 s, "
            "b signal 9 cpu 0.61 s, bit errors a->b 3 b->a 0, end timeout\n");
  // JSON gives seconds six decimals and CPU three, and writes exit -1 for the side ended by a
  // signal.
  EXPECT_EQ(FormatStatsJson(report),
            "{\"a_to_b_bytes\": 16777216, \"b_to_a_bytes\": 12345, \"seconds\": 3.214000, "
            "\"a_to_b_bit_errors\": 3, \"b_to_a_bit_errors\": 0, \"end\": \"timeout\", "
            "\"exit_status\": 1, \"a\": {\"exit\": 0, \"signal\": 0, \"cpu\": 0.520}, "
            "\"b\": {\"exit\": -1, \"signal\": 9, \"cpu\": 0.610}}\n");
}

}  // namespace
}  // namespace linesim
