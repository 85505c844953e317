// Whole programs, XMODEM and YMODEM of every kind: xfer against lrzsz (sx, rx, sb,
// rb) in both directions for every kind lrzsz speaks, and xfer against xfer for the
// streaming kinds. Every file is compared byte for byte (an XMODEM file is the
// original followed by filler only), YMODEM files keep their times, and the log
// letters and exit codes are checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace ovtest {
namespace {

constexpr int kLimitMs = 90000;

enum class Side { Xfer, Lrzsz };

struct XyRoute {
  const char* name;
  Side sender, receiver;
  bool batch;                                  // YMODEM: a batch into a directory
  std::vector<std::string> xferArgs;           // the xfer side's protocol option(s)
  std::string tool;                            // the lrzsz program, if any
  std::vector<std::string> toolArgs;           // its options
  bool pty = false;                            // xfer to xfer on a pseudo-terminal
  std::vector<std::string> receiverArgs = {};  // xfer to xfer: the receiver's protocol
};

void PrintTo(const XyRoute& route, std::ostream* os) { *os << route.name; }

std::vector<TestFile> XyBatch() {
  std::string every;
  for (int round = 0; round < 8; ++round) {
    for (int b = 0; b < 256; ++b) every += static_cast<char>(round % 2 ? 255 - b : b);
  }
  std::string text;
  for (int line = 1; line <= 200; ++line) text += "Line " + std::to_string(line) + " of text.\r\n";
  return {
      {"allbytes.bin", every, 1000000000},
      {"readme.txt", text, 1234567890},
      {"exact8k.dat", NoiseBytes(8192, 7), 1500000000},
      {"empty.dat", "", 1600000000},
      {"odd.bin", NoiseBytes(150 * 1024 + 77, 11), 1700000000},
  };
}

// The XMODEM copy: the original, then fewer than one block of filler (NUL from us,
// SUB from lrzsz) and nothing else.
::testing::AssertionResult OriginalThenFiller(const std::string& got, const std::string& sent) {
  if (got.size() < sent.size() || got.compare(0, sent.size(), sent) != 0) {
    return ::testing::AssertionFailure() << "the original is not at the front (" << got.size()
                                         << " bytes for " << sent.size() << ")";
  }
  if (got.size() - sent.size() >= 1024) return ::testing::AssertionFailure() << "too much filler";
  for (size_t i = sent.size(); i < got.size(); ++i) {
    if (got[i] != '\0' && got[i] != '\x1a') {
      return ::testing::AssertionFailure() << "byte " << i << " is not filler";
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> LogLetters(const std::string& path) {
  std::vector<std::string> out;
  if (!FileExists(path)) return out;
  for (const std::string& line : Lines(path)) out.push_back(line.substr(0, 1));
  return out;
}

class XyTransfer : public testing::TestWithParam<XyRoute> {
 protected:
  void SetUp() override {
    src = root / "src";
    dst = root / "dst";
    fs::create_directory(src);
    fs::create_directory(dst);
  }

  void Run(const std::vector<std::string>& names) {
    const XyRoute& route = GetParam();
    if (!route.tool.empty()) RequireTool(route.tool);
    std::unique_ptr<PtyLine> pty;
    std::unique_ptr<SocketLine> sockets;
    int senderFd, receiverFd;
    if (route.pty) {
      pty = std::make_unique<PtyLine>();
      senderFd = pty->master;
      receiverFd = pty->slave;
    } else {
      sockets = std::make_unique<SocketLine>();
      senderFd = sockets->a;
      receiverFd = sockets->b;
    }
    const std::string target = route.batch ? dst + "/" : dst + "/" + names[0];
    pid_t receiver, sender;
    if (route.receiver == Side::Xfer) {
      std::vector<std::string> args =
          route.receiverArgs.empty() ? route.xferArgs : route.receiverArgs;
      args.push_back("/B115200");
      args.push_back(target);
      receiver = StartXfer(args, receiverFd, src, root / "receive.log", receiverOut.fd());
    } else {
      std::vector<std::string> args = route.toolArgs;
      if (!route.batch) args.push_back(names[0]);
      receiver = StartLrzsz(route.tool, args, receiverFd, dst, receiverOut.fd());
    }
    if (route.sender == Side::Xfer) {
      std::vector<std::string> args = route.xferArgs;
      args.push_back("/B115200");
      args.insert(args.end(), names.begin(), names.end());
      sender = StartXfer(args, senderFd, src, root / "send.log", senderOut.fd());
    } else {
      std::vector<std::string> args = route.toolArgs;
      args.insert(args.end(), names.begin(), names.end());
      sender = StartLrzsz(route.tool, args, senderFd, src, senderOut.fd());
    }
    senderExit = WaitChild(sender, kLimitMs);
    receiverExit = WaitChild(receiver, kLimitMs);
    ASSERT_TRUE(senderExit.finished) << "sender hung\n" << senderOut.Text();
    ASSERT_TRUE(receiverExit.finished) << "receiver hung\n" << receiverOut.Text();
  }

  TempDir root;
  std::string src, dst;
  OutputFile senderOut, receiverOut;
  ExitStatus senderExit, receiverExit;
};

TEST_P(XyTransfer, FilesArriveWholeAndAreLogged) {
  const XyRoute& route = GetParam();
  std::vector<TestFile> files = XyBatch();
  if (!route.batch) files = {files.back()};
  WriteBatch(src, files);
  Run(Names(files));
  EXPECT_EQ(senderExit.code, 0) << senderOut.Text();
  EXPECT_EQ(receiverExit.code, 0) << receiverOut.Text();
  if (route.batch) {
    ExpectReceived(dst, files);
  } else {
    const std::string path = FindNoCase(dst, files[0].name);
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(OriginalThenFiller(ReadFile(path), files[0].bytes));
  }
  if (route.sender == Side::Xfer) {
    EXPECT_EQ(LogLetters(root / "send.log"), std::vector<std::string>(files.size(), "S"));
  }
  if (route.receiver == Side::Xfer) {
    EXPECT_EQ(LogLetters(root / "receive.log"), std::vector<std::string>(files.size(), "R"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, XyTransfer,
    testing::Values(
        // XMODEM: CRC, checksum, 1K, both ways against lrzsz.
        XyRoute{"XmodemCrcToRx", Side::Xfer, Side::Lrzsz, false, {"/SX"}, "rx", {"-q", "-c"}},
        XyRoute{"XmodemChecksumToRx", Side::Xfer, Side::Lrzsz, false, {"/SXCHK"}, "rx", {"-q"}},
        XyRoute{"Xmodem1kToRx", Side::Xfer, Side::Lrzsz, false, {"/SX1K"}, "rx", {"-q", "-c"}},
        XyRoute{"SxToXmodemCrc", Side::Lrzsz, Side::Xfer, false, {"/RX"}, "sx", {"-q"}},
        XyRoute{"SxToXmodemChecksum", Side::Lrzsz, Side::Xfer, false, {"/RXCHK"}, "sx", {"-q"}},
        XyRoute{"Sx1kToXmodem1k", Side::Lrzsz, Side::Xfer, false, {"/RX1K"}, "sx", {"-q", "-k"}},
        // YMODEM batches, 128 and 1024, both ways; YMODEM-G from sb.
        XyRoute{"YmodemToRb", Side::Xfer, Side::Lrzsz, true, {"/SY"}, "rb", {"-q", "-y"}},
        XyRoute{"Ymodem1kToRb", Side::Xfer, Side::Lrzsz, true, {"/SY1K"}, "rb", {"-q", "-y"}},
        XyRoute{"SbToYmodem", Side::Lrzsz, Side::Xfer, true, {"/RY"}, "sb", {"-q"}},
        XyRoute{"Sb1kToYmodem1k", Side::Lrzsz, Side::Xfer, true, {"/RY1K"}, "sb", {"-q", "-k"}},
        XyRoute{"SbToYmodemG", Side::Lrzsz, Side::Xfer, true, {"/RYG"}, "sb", {"-q"}},
        // The streaming kinds lrzsz does not send or receive: xfer to xfer on a pty.
        XyRoute{
            "XferToXferXmodem1kG", Side::Xfer, Side::Xfer, false, {"/SXG"}, "", {}, true, {"/RXG"}},
        XyRoute{
            "XferToXferYmodemG", Side::Xfer, Side::Xfer, true, {"/SYG"}, "", {}, true, {"/RYG"}},
        XyRoute{
            "XferToXferYmodem1k", Side::Xfer, Side::Xfer, true, {"/SY1K"}, "", {}, true, {"/RY"}}),
    [](const testing::TestParamInfo<XyRoute>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovtest
