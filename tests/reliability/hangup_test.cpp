// A line that drops in the middle of a file, with the receiver on a pseudo-terminal
// (carrier is "the far end has not hung up"): the receiver shows LOST CARRIER, ends
// with 1, logs the file with "L" and keeps what it had as a true prefix of the file.
// A second run over a fresh line into the same directory resumes that partial file
// and moves only the rest of it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace ovtest {
namespace {

struct HangUpRow {
  const char* name;
  bool zedzap;
  const char* senderKind;             // socket or pty; the receiver is always on a pty
  std::vector<std::string> dropLine;  // linesim options that drop the line in the first run
};

void PrintTo(const HangUpRow& row, std::ostream* os) { *os << row.name; }

class HangUp : public testing::TestWithParam<HangUpRow> {
 protected:
  void SetUp() override {
    RequireTool("tmux");
    src = root / "src";
    dst = root / "dst";
    fs::create_directory(src);
    fs::create_directory(dst);
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    big = {"big.bin", every + NoiseBytes(48 * 1024, 9), 1700000000};
    std::string text;
    for (int line = 1; line <= 60; ++line) text += "Line " + std::to_string(line) + " after it.\n";
    after = {"after.txt", text, 1700000100};
    WriteBatch(src, {big, after});
  }

  // One run of the batch with the receiver's box on a watched terminal.
  LineStats Run(const std::string& tag, const std::vector<std::string>& lineOptions,
                const std::vector<std::string>& watchFor, std::unique_ptr<TmuxTerminal>& terminal) {
    const HangUpRow& row = GetParam();
    std::vector<std::string> options = {"--kind-a", row.senderKind, "--kind-b", "pty"};
    options.insert(options.end(), lineOptions.begin(), lineOptions.end());
    const std::string statsPath = root / (tag + ".json");
    const std::string a =
        XferSide(src, root / (tag + "-send.log"),
                 {row.zedzap ? "/SZAP" : "/SZ", "/B115200", big.name, after.name});
    // The receiver starts once the sender's invitation is on the line, as the terminal
    // starts it when it sees one; it discards that invitation and answers with ZRINIT.
    // (A receiver already running answers the invitation with a second ZRINIT; the
    // second ZFILE that follows sends the sender back to the resume point once more,
    // and the count of bytes below would then be about twice the rest.)
    const std::string b =
        "sleep 0.3 && " + XferSide(src, root / (tag + "-receive.log"),
                                   {row.zedzap ? "/RZAP" : "/RZ", "/B115200", dst}, true);
    terminal =
        std::make_unique<TmuxTerminal>(root.path(), LinesimCommand(statsPath, options, a, b));
    EXPECT_TRUE(terminal->started());
    EXPECT_TRUE(terminal->WatchUntilDone(watchFor, 55000)) << "linesim did not end";
    return ReadStats(statsPath);
  }

  TempDir root;
  std::string src, dst;
  TestFile big, after;
};

TEST_P(HangUp, LostCarrierLeavesAPartialFileThatTheNextRunResumes) {
  const HangUpRow& row = GetParam();
  std::unique_ptr<TmuxTerminal> first;
  const LineStats cut = Run("first", row.dropLine, {"- LOST CARRIER"}, first);
  EXPECT_EQ(cut.end, "hangup") << cut;
  EXPECT_EQ(cut.bExit, 1) << cut;
  EXPECT_EQ(cut.aExit, 1) << cut;
  EXPECT_TRUE(first->Seen("- LOST CARRIER")) << first->Shown("- LOST CARRIER");

  const std::string partialPath = FindNoCase(dst, big.name);
  ASSERT_FALSE(partialPath.empty()) << "no partial file was kept";
  const std::string partial = ReadFile(partialPath);
  ASSERT_GT(partial.size(), 0u);
  ASSERT_LT(partial.size(), big.bytes.size());
  EXPECT_TRUE(partial == big.bytes.substr(0, partial.size())) << "the partial file is not a prefix";
  EXPECT_TRUE(FindNoCase(dst, after.name).empty());
  const std::vector<LogEntry> cutLog = ReadLog(root / "first-receive.log");
  ASSERT_EQ(cutLog.size(), 1u);
  EXPECT_EQ(cutLog[0].letter, 'L');
  EXPECT_TRUE(LogNames(cutLog[0], big.name)) << cutLog[0].name;
  EXPECT_EQ(cutLog[0].bytes, static_cast<long long>(partial.size()));
  const std::vector<LogEntry> cutSendLog = ReadLog(root / "first-send.log");
  ASSERT_EQ(cutSendLog.size(), 1u);
  EXPECT_EQ(cutSendLog[0].letter, 'L');

  // The second run is paced at 115200 bit/s, so that the message stays on screen
  // while the rest of the file comes.
  const std::string resuming = "Resuming at offset " + std::to_string(partial.size());
  std::unique_ptr<TmuxTerminal> second;
  const LineStats resumed = Run("second", {"--rate", "115200"}, {resuming}, second);
  EXPECT_EQ(resumed.end, "done") << resumed;
  EXPECT_EQ(resumed.aExit, 0) << resumed;
  EXPECT_EQ(resumed.bExit, 0) << resumed;
  EXPECT_TRUE(second->Seen(resuming)) << second->Shown(resuming);
  ExpectReceived(dst, {big, after});
  const std::vector<LogEntry> log = ReadLog(root / "second-receive.log");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].letter, 'Z');
  EXPECT_TRUE(LogNames(log[0], big.name)) << log[0].name;
  EXPECT_EQ(log[0].bytes, static_cast<long long>(big.bytes.size()));
  EXPECT_EQ(log[1].letter, 'Z');

  // Only the rest of the file crossed the line (with framing and escapes), not all of it.
  const long long rest =
      static_cast<long long>(big.bytes.size() - partial.size() + after.bytes.size());
  EXPECT_GE(resumed.aToB, rest) << resumed;
  EXPECT_LT(resumed.aToB, rest + rest / 16 + 2048) << resumed;
}

INSTANTIATE_TEST_SUITE_P(
    Line, HangUp,
    testing::Values(
        HangUpRow{"ZmodemDropAfterBytes", false, "socket", {"--hangup-bytes-a2b", "30000"}},
        HangUpRow{"ZedZapDropAfterTime", true, "pty", {"--rate", "115200", "--hangup-after", "2"}}),
    [](const testing::TestParamInfo<HangUpRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovtest
