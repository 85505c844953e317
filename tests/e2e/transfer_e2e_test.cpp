// Whole programs over a real line: xfer to xfer, xfer to lrzsz rz and lrzsz sz to
// xfer, for ZMODEM and ZedZap, with a batch of files checked byte for byte and for
// their time stamps; resume, skip and rename; the log lines; the exit codes.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace ovtest {
namespace {

constexpr int kLimitMs = 60000;

enum class Program { Xfer, Lrzsz };
enum class LineKind { Pty, Socket };

struct Route {
  const char* name;
  Program sender;
  Program receiver;
  LineKind line;
  bool zedzap;
};

// The two ends of one line, whichever kind it is.
struct Line {
  explicit Line(LineKind kind) {
    if (kind == LineKind::Pty) {
      pty = std::make_unique<PtyLine>();
      senderFd = pty->master;
      receiverFd = pty->slave;
    } else {
      sockets = std::make_unique<SocketLine>();
      senderFd = sockets->a;
      receiverFd = sockets->b;
    }
  }
  std::unique_ptr<PtyLine> pty;
  std::unique_ptr<SocketLine> sockets;
  int senderFd = -1, receiverFd = -1;
};

void PrintTo(const Route& route, std::ostream* os) { *os << route.name; }

struct LogEntry {
  char letter;
  int64_t bytes;
  std::string name;
};

std::vector<LogEntry> ReadLog(const std::string& path) {
  static const std::regex kLine(
      R"(^([zZSRLE]) +(\d+) +\d+ bps +-?\d+ cps +\d+ errors     0 +-?\d+ (.*) -1$)");
  std::vector<LogEntry> entries;
  for (const std::string& line : Lines(path)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << "log line: " << line;
    if (m.size() == 4) entries.push_back({m[1].str()[0], std::stoll(m[2].str()), m[3].str()});
  }
  return entries;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class Transfer : public testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    src = root / "src";
    dst = root / "dst";
    fs::create_directory(src);
    fs::create_directory(dst);
    sendLog = root / "send.log";
    receiveLog = root / "receive.log";
  }

  // Runs one batch from `src` to `dst` over a fresh line; both ends must finish.
  void Run(const Route& route, const std::vector<std::string>& names) {
    if (route.sender == Program::Lrzsz) RequireTool("sz");
    if (route.receiver == Program::Lrzsz) RequireTool("rz");
    Line line(route.line);
    const char* protocol = route.zedzap ? "ZAP" : "Z";
    pid_t receiver, sender;
    if (route.receiver == Program::Xfer) {
      receiver = StartXfer({std::string("/R") + protocol, "/B115200", dst}, line.receiverFd, src,
                           receiveLog, receiverOut.fd());
    } else {
      receiver = StartLrzsz("rz", {}, line.receiverFd, dst, receiverOut.fd());
    }
    if (route.sender == Program::Xfer) {
      std::vector<std::string> args = {std::string("/S") + protocol, "/B115200"};
      args.insert(args.end(), names.begin(), names.end());
      sender = StartXfer(args, line.senderFd, src, sendLog, senderOut.fd());
    } else {
      std::vector<std::string> args;
      if (route.zedzap) args.push_back("--start-8k");
      args.insert(args.end(), names.begin(), names.end());
      sender = StartLrzsz("sz", args, line.senderFd, src, senderOut.fd());
    }
    senderExit = WaitChild(sender, kLimitMs);
    receiverExit = WaitChild(receiver, kLimitMs);
    ASSERT_TRUE(senderExit.finished) << "sender hung\n" << senderOut.Text();
    ASSERT_TRUE(receiverExit.finished) << "receiver hung\n" << receiverOut.Text();
  }

  TempDir root;
  std::string src, dst, sendLog, receiveLog;
  OutputFile senderOut, receiverOut;
  ExitStatus senderExit, receiverExit;
};

TEST_P(Transfer, BatchArrivesWholeWithItsTimesAndIsLogged) {
  const Route& route = GetParam();
  std::vector<TestFile> batch = StandardBatch();
  WriteBatch(src, batch);
  Run(route, Names(batch));
  EXPECT_EQ(senderExit.code, 0) << senderOut.Text();
  EXPECT_EQ(receiverExit.code, 0) << receiverOut.Text();
  ExpectReceived(dst, batch);
  if (route.sender == Program::Xfer) {
    std::vector<LogEntry> log = ReadLog(sendLog);
    ASSERT_EQ(log.size(), batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      EXPECT_EQ(log[i].letter, 'z');
      EXPECT_EQ(log[i].bytes, static_cast<int64_t>(batch[i].bytes.size())) << batch[i].name;
      EXPECT_EQ(log[i].name, batch[i].name);  // as on disk
    }
  }
  if (route.receiver == Program::Xfer) {
    std::vector<LogEntry> log = ReadLog(receiveLog);
    ASSERT_EQ(log.size(), batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      EXPECT_EQ(log[i].letter, 'Z');
      EXPECT_EQ(log[i].bytes, static_cast<int64_t>(batch[i].bytes.size())) << batch[i].name;
      EXPECT_EQ(log[i].name, dst + "/" + batch[i].name);  // the path as on disk
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, Transfer,
    testing::Values(
        Route{"XferToXferZmodemPty", Program::Xfer, Program::Xfer, LineKind::Pty, false},
        Route{"XferToXferZedZapSocket", Program::Xfer, Program::Xfer, LineKind::Socket, true},
        Route{"XferToRzZmodem", Program::Xfer, Program::Lrzsz, LineKind::Socket, false},
        Route{"XferToRzZedZap", Program::Xfer, Program::Lrzsz, LineKind::Socket, true},
        Route{"SzToXferZmodem", Program::Lrzsz, Program::Xfer, LineKind::Socket, false},
        Route{"SzToXferZedZap", Program::Lrzsz, Program::Xfer, LineKind::Socket, true}),
    [](const testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

// Files already in the receive directory: a shorter one is resumed, one of the same
// size skipped, a longer one kept while the new one gets another name.
class ExistingFiles : public Transfer {};

TEST_P(ExistingFiles, ResumeSkipAndRename) {
  const Route& route = GetParam();
  std::vector<TestFile> batch = StandardBatch();
  WriteBatch(src, batch);
  // A partial copy (the sender's first bytes, checked with ZCRC before the resume) and
  // a whole one, stamped so that a skipped file can be told from a re-sent one.
  std::string partial = batch[0].bytes.substr(0, 3000);
  WriteFile(dst + "/allbytes.bin", partial);
  std::string sameSize = batch[1].bytes;
  WriteFile(dst + "/readme.txt", sameSize);
  SetModifiedTime(dst + "/readme.txt", 42);
  std::string longer(9000, 'y');
  WriteFile(dst + "/exact8k.dat", longer);

  Run(route, Names(batch));
  EXPECT_EQ(receiverExit.code, 0) << receiverOut.Text();
  EXPECT_EQ(senderExit.code, 0) << senderOut.Text();
  EXPECT_TRUE(ReadFile(dst + "/allbytes.bin") == batch[0].bytes);
  EXPECT_FALSE(FileExists(dst + "/allbytes.bi1"));  // resumed, not received anew
  EXPECT_FALSE(FileExists(dst + "/readme.tx1"));
  EXPECT_EQ(ModifiedTime(dst + "/allbytes.bin"), batch[0].mtime);
  EXPECT_EQ(ReadFile(dst + "/readme.txt"), sameSize);
  EXPECT_EQ(ModifiedTime(dst + "/readme.txt"), 42);
  EXPECT_EQ(ReadFile(dst + "/exact8k.dat"), longer);
  EXPECT_TRUE(ReadFile(dst + "/exact8k.da1") == batch[2].bytes);
  EXPECT_EQ(ModifiedTime(dst + "/exact8k.da1"), batch[2].mtime);
  ExpectReceived(dst, {batch[3], batch[4]});

  std::vector<LogEntry> log = ReadLog(receiveLog);
  ASSERT_EQ(log.size(), 4u);  // the skipped file has no line
  EXPECT_TRUE(EndsWith(log[0].name, "/allbytes.bin"));
  EXPECT_EQ(log[0].bytes, static_cast<int64_t>(batch[0].bytes.size()));
  EXPECT_TRUE(EndsWith(log[1].name, "/exact8k.da1"));
  EXPECT_TRUE(EndsWith(log[3].name, "/large.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ExistingFiles,
    testing::Values(Route{"FromXfer", Program::Xfer, Program::Xfer, LineKind::Socket, false},
                    Route{"FromSz", Program::Lrzsz, Program::Xfer, LineKind::Socket, false}),
    [](const testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

// A line that hangs up once the batch is through (right when the receiver answers
// the sender's ZFIN): the files are kept, but the run ends with LOST CARRIER and
// exit code 1.
TEST(LostCarrier, HangUpAfterTheBatchEndsWithExitCodeOne) {
  RequireTool("sz");
  TempDir root;
  std::string src = root / "src", dst = root / "dst";
  fs::create_directory(src);
  fs::create_directory(dst);
  std::vector<TestFile> batch = {StandardBatch()[1], StandardBatch()[2]};
  WriteBatch(src, batch);
  OutputFile senderOut, receiverOut;
  SocketLine senderLine, receiverLine;
  const std::string zfin =
      "**\x18"
      "B08";  // the hex header of ZFIN
  Relay relay(senderLine.b, receiverLine.a, SIZE_MAX, zfin);
  pid_t receiver = StartXfer({"/RZ", dst}, receiverLine.b, src, "", receiverOut.fd());
  pid_t sender = StartLrzsz("sz", Names(batch), senderLine.a, src, senderOut.fd());
  ExitStatus r = WaitChild(receiver, kLimitMs);
  ExitStatus s = WaitChild(sender, kLimitMs);
  ASSERT_TRUE(s.finished && r.finished);
  EXPECT_TRUE(relay.hungUp());
  EXPECT_EQ(r.code, 1);
  ExpectReceived(dst, batch);
}

// A sender that names files with directories (here sz with --full-path, one name
// climbing out with ".."): the files land in the receive directory by their own
// names, and nothing is written anywhere else.
TEST(ReceivedNames, PathsFromTheSenderNeverLeaveTheReceiveDirectory) {
  RequireTool("sz");
  TempDir root;
  std::string src = root / "src", dst = root / "dst", work = root / "work";
  for (const std::string& d : {src, dst, work}) fs::create_directory(d);
  std::vector<TestFile> batch = {StandardBatch()[1], StandardBatch()[2]};
  WriteBatch(src, batch);
  OutputFile senderOut, receiverOut;
  SocketLine line;
  pid_t receiver = StartXfer({"/RZ", dst}, line.b, work, "", receiverOut.fd());
  pid_t sender = StartLrzsz("sz", {"--full-path", src + "/readme.txt", "../src/exact8k.dat"},
                            line.a, work, senderOut.fd());
  ExitStatus s = WaitChild(sender, kLimitMs);
  ExitStatus r = WaitChild(receiver, kLimitMs);
  ASSERT_TRUE(s.finished && r.finished);
  EXPECT_EQ(r.code, 0) << receiverOut.Text();
  ExpectReceived(dst, batch);
  EXPECT_EQ(std::distance(fs::directory_iterator(dst), fs::directory_iterator()), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(src), fs::directory_iterator()), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 3);
}

}  // namespace
}  // namespace ovtest
