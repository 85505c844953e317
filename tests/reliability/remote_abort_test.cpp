// The other side cancels in the middle of a file with a run of CAN (the scripted peer
// zpeer plays that side): xfer shows "Transfer aborted by remote system", logs the
// file with "E", keeps a receiver's partial file as a true prefix, and ends with 1
// within a few seconds, while the line is still up.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/reliability/peer_bytes.h"
#include "tests/reliability/reliability_support.h"

namespace ovtest {
namespace {

constexpr const char* kAborted = "- Transfer aborted by remote system";
constexpr const char* kUnsuccessful = "- Unsuccessful Transfer";
// The cancel is seen at once; then the outcome stays on screen for three seconds.
constexpr double kPromptSeconds = 8.0;

struct CancelRow {
  const char* name;
  const char* cans;   // how many CAN the peer sends
  const char* where;  // mid: inside a data subpacket; frame: between frames
};

void PrintTo(const CancelRow& row, std::ostream* os) { *os << row.name; }

class SenderCancels : public testing::TestWithParam<CancelRow> {};

TEST_P(SenderCancels, ReceiverEndsCleanlyAndKeepsWhatItHad) {
  RequireTool("tmux");
  const CancelRow& row = GetParam();
  TempDir root;
  const std::string dst = root / "dst";
  fs::create_directory(dst);
  constexpr size_t kSize = 100000, kDelivered = 20 * 1024;
  const std::string log = root / "receive.log", stats = root / "linesim.json";
  const std::string a = PeerSide({"send-cancel", "peer.bin", std::to_string(kSize),
                                  std::to_string(kDelivered), row.cans, row.where});
  const std::string b = XferSide(root.path(), log, {"/RZ", "/B115200", dst}, true);
  TmuxTerminal terminal(root.path(), LinesimCommand(stats, {"--kind-b", "pty"}, a, b));
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.WatchUntilDone({kAborted, kUnsuccessful}, 55000)) << "linesim did not end";

  const LineStats s = ReadStats(stats);
  EXPECT_EQ(s.bExit, 1) << s;
  EXPECT_EQ(s.aExit, 0) << "the peer did not get to its cancel\n" << s;
  EXPECT_LT(s.seconds, kPromptSeconds) << s;
  EXPECT_TRUE(terminal.Seen(kAborted)) << terminal.Shown(kAborted);
  EXPECT_TRUE(terminal.Seen(kUnsuccessful)) << terminal.Shown(kUnsuccessful);
  const std::vector<LogEntry> entries = ReadLog(log);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].letter, 'E');
  EXPECT_TRUE(LogNames(entries[0], "peer.bin")) << entries[0].name;
  EXPECT_EQ(entries[0].bytes, static_cast<long long>(kDelivered));
  const std::string path = FindNoCase(dst, "peer.bin");
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(ReadFile(path) == PeerBytes(kSize).substr(0, kDelivered))
      << "the partial file holds " << ReadFile(path).size() << " bytes, not the " << kDelivered
      << " the peer sent whole";
}

// A sender's cancel is ZDLE followed by at least five more CAN inside a subpacket
// (eight in a row is the usual form); while the receiver is looking for a header, five
// are enough.
INSTANTIATE_TEST_SUITE_P(Zmodem, SenderCancels,
                         testing::Values(CancelRow{"EightCansInsideASubpacket", "8", "mid"},
                                         CancelRow{"FiveCansBetweenFrames", "5", "frame"}),
                         [](const testing::TestParamInfo<CancelRow>& info) {
                           return std::string(info.param.name);
                         });

TEST(ReceiverCancels, SenderEndsCleanly) {
  RequireTool("tmux");
  TempDir root;
  const std::string src = root / "src";
  fs::create_directory(src);
  const TestFile file = {"big.bin", NoiseBytes(100 * 1024, 4), 1700000000};
  WriteBatch(src, {file});
  const std::string log = root / "send.log", stats = root / "linesim.json";
  const std::string a = XferSide(src, log, {"/SZ", "/B115200", file.name}, true);
  const std::string b = PeerSide({"receive-cancel", "8192", "8"});
  // Paced, so that the cancel comes while the file is still going out.
  TmuxTerminal terminal(root.path(),
                        LinesimCommand(stats, {"--kind-a", "pty", "--rate", "115200"}, a, b));
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.WatchUntilDone({kAborted, kUnsuccessful}, 55000)) << "linesim did not end";

  const LineStats s = ReadStats(stats);
  EXPECT_EQ(s.aExit, 1) << s;
  EXPECT_EQ(s.bExit, 0) << "the peer did not get to its cancel\n" << s;
  EXPECT_LT(s.seconds, kPromptSeconds) << s;
  EXPECT_LT(s.aToB, static_cast<long long>(file.bytes.size())) << s;
  EXPECT_TRUE(terminal.Seen(kAborted)) << terminal.Shown(kAborted);
  EXPECT_TRUE(terminal.Seen(kUnsuccessful)) << terminal.Shown(kUnsuccessful);
  const std::vector<LogEntry> entries = ReadLog(log);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].letter, 'E');
  EXPECT_LT(entries[0].bytes, static_cast<long long>(file.bytes.size()));
}

}  // namespace
}  // namespace ovtest
