// XMODEM and YMODEM through linesim on pseudo-terminal lines: bit errors at 1e-6 and
// 1e-5, a line that drops in the middle of a file, and a peer that cancels with two
// CAN. Never is a damaged or cut file reported complete (an S or R log line, or exit
// code 0); the streaming kinds, which cannot repeat a block, fail cleanly instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace ovtest {
namespace {

// XMODEM copies carry filler after the original (fewer than 1024 bytes of NUL).
bool Intact(const std::string& got, const std::string& sent, bool batch) {
  if (batch) return got == sent;
  if (got.size() < sent.size() || got.size() - sent.size() >= 1024) return false;
  if (got.compare(0, sent.size(), sent) != 0) return false;
  return std::all_of(got.begin() + static_cast<std::ptrdiff_t>(sent.size()), got.end(),
                     [](char c) { return c == '\0'; });
}

std::vector<TestFile> LineBatch(bool batch) {
  std::string text;
  for (int line = 1; line <= 400; ++line) {
    text += "Line " + std::to_string(line) + " of the text, over a noisy line.\r\n";
  }
  std::vector<TestFile> files = {
      {"noise.bin", NoiseBytes(60 * 1024 + 5, 3), 1000000000},
      {"notes.txt", text, 1234567890},
      {"small.dat", NoiseBytes(700, 5), 1500000000},
      {"empty.dat", "", 1600000000},
  };
  if (!batch) files.resize(1);
  return files;
}

struct XyLineRow {
  const char* name;
  const char* send;
  const char* receive;
  bool batch;
  std::vector<std::string> line;  // linesim options beyond the pty ends
};

void PrintTo(const XyLineRow& row, std::ostream* os) { *os << row.name; }

class XyLine : public testing::TestWithParam<XyLineRow> {};

// Runs the row's batch, then checks that whatever was reported complete is intact,
// and that anything not intact made both ends fail.
TEST_P(XyLine, NoDamagedFileIsReportedComplete) {
  const XyLineRow& row = GetParam();
  TempDir root;
  const std::string src = root / "src", dst = root / "dst";
  fs::create_directory(src);
  fs::create_directory(dst);
  const std::vector<TestFile> batch = LineBatch(row.batch);
  WriteBatch(src, batch);
  const std::string sendLog = root / "send.log", receiveLog = root / "receive.log";
  std::vector<std::string> sendArgs = {row.send, "/B115200"};
  for (const std::string& name : Names(batch)) sendArgs.push_back(name);
  const std::string target = row.batch ? dst + "/" : dst + "/" + batch[0].name;
  std::vector<std::string> options = {"--kind", "pty", "--latency", "2"};
  options.insert(options.end(), row.line.begin(), row.line.end());
  const LineStats stats = RunLine(root.path(), options, XferSide(src, sendLog, sendArgs),
                                  XferSide(src, receiveLog, {row.receive, "/B115200", target}));
  ASSERT_TRUE(stats.finished) << stats;
  EXPECT_NE(stats.end, "timeout") << "the run did not end by itself\n" << stats;

  const std::vector<LogEntry> sent = ReadLog(sendLog), received = ReadLog(receiveLog);
  int intactCount = 0;
  for (const TestFile& f : batch) {
    const std::string path = FindNoCase(dst, f.name);
    const bool intact = !path.empty() && Intact(ReadFile(path), f.bytes, row.batch);
    intactCount += intact;
    for (const LogEntry& e : received) {
      if (LogNames(e, f.name) && e.letter == 'R') {
        EXPECT_TRUE(intact) << f.name << " logged complete by the receiver but differs\n" << stats;
      }
    }
    for (const LogEntry& e : sent) {
      if (LogNames(e, f.name) && e.letter == 'S') {
        EXPECT_TRUE(intact) << f.name << " logged complete by the sender but differs\n" << stats;
      }
    }
    if (!intact) {
      EXPECT_NE(stats.bExit, 0) << f.name << " differs, yet the receiver ended with 0\n" << stats;
      EXPECT_NE(stats.aExit, 0) << f.name << " differs, yet the sender ended with 0\n" << stats;
    }
  }
  RecordProperty("intact_files", intactCount);
  if (HasFailure()) {
    std::cout << "send log:\n" << ReadFile(sendLog) << "receive log:\n" << ReadFile(receiveLog);
  }
}

const std::vector<std::string> kDrop = {"--hangup-bytes-a2b", "30000"};

INSTANTIATE_TEST_SUITE_P(
    Lines, XyLine,
    testing::Values(
        XyLineRow{"Xmodem1k_1e6", "/SX1K", "/RX1K", false, {"--ber", "1e-6", "--seed", "11"}},
        XyLineRow{"Xmodem1k_1e5", "/SX1K", "/RX1K", false, {"--ber", "1e-5", "--seed", "21"}},
        XyLineRow{"Xmodem_1e5", "/SX", "/RX", false, {"--ber", "1e-5", "--seed", "22"}},
        XyLineRow{"Ymodem1k_1e6", "/SY1K", "/RY", true, {"--ber", "1e-6", "--seed", "12"}},
        XyLineRow{"Ymodem1k_1e5", "/SY1K", "/RY", true, {"--ber", "1e-5", "--seed", "23"}},
        XyLineRow{"Ymodem_1e5", "/SY", "/RY", true, {"--ber", "1e-5", "--seed", "24"}},
        XyLineRow{"YmodemG_1e6", "/SYG", "/RYG", true, {"--ber", "1e-6", "--seed", "14"}},
        XyLineRow{"YmodemG_1e5", "/SYG", "/RYG", true, {"--ber", "1e-5", "--seed", "25"}},
        XyLineRow{"Xmodem1kG_1e5", "/SXG", "/RXG", false, {"--ber", "1e-5", "--seed", "26"}},
        XyLineRow{"Xmodem1kHangUp", "/SX1K", "/RX1K", false, kDrop},
        XyLineRow{"Ymodem1kHangUp", "/SY1K", "/RY", true, kDrop},
        XyLineRow{"YmodemGHangUp", "/SYG", "/RYG", true, kDrop}),
    [](const testing::TestParamInfo<XyLineRow>& info) { return std::string(info.param.name); });

// CRC-16 (polynomial 0x1021, from 0) for the scripted peer's blocks.
uint16_t Crc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char c : data) {
    crc = static_cast<uint16_t>(crc ^ (c << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

std::string Block(int number, std::string data) {
  data.resize(data.size() <= 128 ? 128 : 1024, '\0');
  const uint16_t crc = Crc16(data);
  std::string out(1, data.size() == 128 ? '\x01' : '\x02');
  out += static_cast<char>(number);
  out += static_cast<char>(255 - number);
  out += data;
  out += static_cast<char>(crc >> 8);
  out += static_cast<char>(crc & 0xFF);
  return out;
}

// A peer that cancels with two CAN after the first data block: the other side ends
// with exit code 1 and does not log the file as complete.
TEST(XyRemoteCancel, ReceiverEndsOnTwoCan) {
  TempDir root;
  const std::string dst = root / "dst";
  fs::create_directory(dst);
  WriteFile(root / "header.bin", Block(0, std::string("cut.bin") + '\0' + "5000 0 0"));
  WriteFile(root / "block1.bin", Block(1, NoiseBytes(1024, 4)));
  const std::string peer = "cd " + ShellQuote(root.path()) +
                           " && sleep 0.5 && cat header.bin && sleep 1 && cat block1.bin && "
                           "sleep 1 && printf '\\030\\030' && sleep 4";
  const std::string log = root / "receive.log";
  const LineStats stats = RunLine(root.path(), {"--kind", "pty"}, peer,
                                  XferSide(root.path(), log, {"/RY1K", "/B115200", dst}));
  ASSERT_TRUE(stats.finished) << stats;
  EXPECT_EQ(stats.bExit, 1) << stats;
  for (const LogEntry& e : ReadLog(log)) EXPECT_NE(e.letter, 'R') << e.name;
}

// A name from block 0 is untrusted: its path is dropped and a leading dot replaced,
// so the file lands inside the receive directory under a visible name.
TEST(XyRemoteNames, ReceivedNameStaysInTheReceiveDirectory) {
  TempDir root;
  const std::string dst = root / "in/dst";
  fs::create_directories(dst);
  const std::string data = NoiseBytes(10, 8);
  WriteFile(root / "header.bin", Block(0, std::string("../../x/.evil") + '\0' + "10 0 0"));
  WriteFile(root / "block1.bin", Block(1, data));
  WriteFile(root / "end.bin", Block(0, ""));
  // The script does not wait for requests; each piece comes well after the last.
  const std::string peer = "cd " + ShellQuote(root.path()) +
                           " && sleep 0.5 && cat header.bin && sleep 0.5 && cat block1.bin && "
                           "printf '\\004' && sleep 0.7 && printf '\\004' && sleep 2 && "
                           "cat end.bin && sleep 2";
  const std::string log = root / "receive.log";
  const LineStats stats = RunLine(root.path(), {"--kind", "pty"}, peer,
                                  XferSide(root.path(), log, {"/RY", "/B115200", dst + "/"}));
  ASSERT_TRUE(stats.finished) << stats;
  EXPECT_EQ(stats.bExit, 0) << stats;
  EXPECT_EQ(ReadFile(dst + "/_evil"), data);  // the sender's spelling, made visible
  EXPECT_FALSE(fs::exists(root / "x"));
  EXPECT_FALSE(fs::exists(root / "in/.evil"));
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dst)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

TEST(XyRemoteCancel, SenderEndsOnTwoCan) {
  TempDir root;
  WriteFile(root / "big.bin", NoiseBytes(200 * 1024, 6));
  const std::string peer =
      "printf C && sleep 1 && printf '\\006C' && sleep 1 && "
      "printf '\\030\\030' && sleep 4";
  const std::string log = root / "send.log";
  const LineStats stats =
      RunLine(root.path(), {"--kind", "pty"},
              XferSide(root.path(), log, {"/SY1K", "/B115200", "big.bin"}), peer);
  ASSERT_TRUE(stats.finished) << stats;
  EXPECT_EQ(stats.aExit, 1) << stats;
  for (const LogEntry& e : ReadLog(log)) EXPECT_NE(e.letter, 'S') << e.name;
  EXPECT_LT(stats.bToA, 100);
  EXPECT_LT(stats.aToB, 20 * 1024) << "the sender went on after the cancel";
}

}  // namespace
}  // namespace ovtest
