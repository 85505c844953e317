// xfer as a Linux user meets it: names that differ only in case or hold blanks, files
// named on the command line that cannot be sent, and a receive stopped by a signal or
// by a key on the user's terminal, which must keep what arrived and put the line and
// the terminal back.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace ovtest {
namespace {

constexpr int kLimitMs = 60000;

// A line in the log: letter, byte count and name (which may hold blanks).
struct LogLine {
  char letter = 0;
  long long bytes = -1;
  std::string name;
};

LogLine ParseLogLine(const std::string& line) {
  LogLine out;
  if (line.size() < 3) return out;
  out.letter = line[0];
  out.bytes = std::atoll(line.c_str() + 2);
  // The name follows the block length and ends before " -1".
  size_t errors = line.find(" errors     0 ");
  if (errors == std::string::npos || line.size() < 4) return out;
  size_t start = line.find_first_not_of(' ', errors + 14);
  start = line.find(' ', start) + 1;
  out.name = line.substr(start, line.size() - 3 - start);
  return out;
}

// Names differing only in case and names with blanks, commas and semicolons: each
// file arrives under its own name with its own bytes, and both logs name the files
// as they are on disk.
TEST(Names, CaseAndBlanksSurviveEveryRoute) {
  RequireTool("sz");
  RequireTool("rz");
  const std::vector<TestFile> batch = {
      {"Report.txt", std::string(1000, 'A'), 1500000000},
      {"REPORT.TXT", std::string(3000, 'B'), 1500000100},
      {"notes.txt", "lower case notes", 1500000200},
      {"NOTES.txt", "UPPER CASE NOTES!", 1500000300},
      {"my file, v2; final.txt", "blanks, commas and semicolons", 1500000400},
  };
  for (const char* route : {"xfer-xfer", "sz-xfer", "xfer-rz"}) {
    SCOPED_TRACE(route);
    TempDir root;
    const std::string src = root / "src", dst = root / "dst";
    fs::create_directory(src);
    fs::create_directory(dst);
    WriteBatch(src, batch);
    SocketLine line;
    OutputFile senderOut, receiverOut;
    const bool xferSends = std::string(route).find("xfer-") == 0;
    const bool xferReceives = std::string(route).find("-xfer") != std::string::npos;
    pid_t receiver = xferReceives
                         ? StartXfer({"/RZ", dst}, line.b, src, root / "rx.log", receiverOut.fd())
                         : StartLrzsz("rz", {}, line.b, dst, receiverOut.fd());
    pid_t sender = xferSends ? StartXfer({"/SZ", "/B115200", "Report.txt", "REPORT.TXT",
                                          "notes.txt", "NOTES.txt", "my file, v2; final.txt"},
                                         line.a, src, root / "tx.log", senderOut.fd())
                             : StartLrzsz("sz", Names(batch), line.a, src, senderOut.fd());
    ExitStatus s = WaitChild(sender, kLimitMs);
    ExitStatus r = WaitChild(receiver, kLimitMs);
    EXPECT_EQ(s.code, 0) << senderOut.Text();
    EXPECT_EQ(r.code, 0) << receiverOut.Text();
    for (const TestFile& f : batch) {
      EXPECT_EQ(ReadFile(dst + "/" + f.name), f.bytes) << f.name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dst), fs::directory_iterator()),
              static_cast<long>(batch.size()));
    if (xferReceives) {
      std::vector<std::string> log = Lines(root / "rx.log");
      ASSERT_EQ(log.size(), batch.size());
      for (size_t i = 0; i < batch.size(); ++i) {
        LogLine entry = ParseLogLine(log[i]);
        EXPECT_EQ(entry.letter, 'Z') << log[i];
        EXPECT_EQ(entry.name, dst + "/" + batch[i].name) << log[i];
        EXPECT_EQ(entry.bytes, static_cast<long long>(batch[i].bytes.size()));
      }
    }
    if (xferSends) {
      std::vector<std::string> log = Lines(root / "tx.log");
      ASSERT_EQ(log.size(), batch.size());
      for (size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(ParseLogLine(log[i]).name, batch[i].name) << log[i];
      }
    }
  }
}

// Named files that cannot be sent are named with the reason, where the user reads
// them (standard error), the others still go, and the exit code says not all went.
TEST(NotSent, TheOthersGoAndTheRunFails) {
  RequireTool("rz");
  TempDir root;
  const std::string src = root / "src", dst = root / "dst";
  fs::create_directory(src);
  fs::create_directory(dst);
  fs::create_directory(src + "/adir");
  WriteFile(src + "/good.txt", "good");
  SocketLine line;
  OutputFile senderOut, receiverOut;
  pid_t receiver = StartLrzsz("rz", {}, line.b, dst, receiverOut.fd());
  ChildSpec spec;
  spec.program = OV_XFER_BINARY;
  spec.argv = {"xfer", "/SZ", "missing.txt", "good.txt", "adir", "*.none"};
  spec.cwd = src;
  spec.fds = {{0, line.a}, {1, line.a}, {2, senderOut.fd()}};
  ExitStatus s = WaitChild(Spawn(spec), kLimitMs);
  ExitStatus r = WaitChild(receiver, kLimitMs);
  EXPECT_EQ(s.code, 1);
  EXPECT_EQ(r.code, 0) << receiverOut.Text();
  EXPECT_EQ(ReadFile(dst + "/good.txt"), "good");
  const std::string said = senderOut.Text();
  for (const char* text :
       {"Not sent: missing.txt: no such file\n", "Not sent: adir: is a directory\n",
        "Not sent: *.none: no file matches\n",
        "xfer: Transfer incomplete: named files were not sent\n"}) {
    EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
  }
}

// A file already in the receive directory is resumed onto or skipped only when its
// bytes are the sender's (the receiver asks for the CRC-32 of that many bytes with
// ZCRC, which lrzsz's sz and xfer answer); a file of the same name with other bytes
// stays as it is and the new one arrives under a numbered name.
TEST(ExistingFiles, AreCheckedAgainstTheSendersBytesBeforeResumeOrSkip) {
  RequireTool("sz");
  const std::string same = NoiseBytes(200000, 1), other = NoiseBytes(200000, 2);
  const std::string small = NoiseBytes(30000, 3), smallOther = NoiseBytes(30000, 4);
  const std::vector<TestFile> batch = {{"prefix.bin", same, 1500000000},
                                       {"otherprefix.bin", other, 1500000000},
                                       {"whole.bin", small, 1500000000},
                                       {"otherwhole.bin", small, 1500000000}};
  struct OnDisk {
    std::string name, bytes;
  };
  const std::vector<OnDisk> before = {{"prefix.bin", same.substr(0, 50000)},
                                      {"otherprefix.bin", NoiseBytes(50000, 9)},
                                      {"whole.bin", small},
                                      {"otherwhole.bin", smallOther}};
  for (const char* sender : {"xfer", "sz"}) {
    SCOPED_TRACE(sender);
    TempDir root;
    const std::string src = root / "src", dst = root / "dst";
    fs::create_directory(src);
    fs::create_directory(dst);
    WriteBatch(src, batch);
    for (const OnDisk& f : before) WriteFile(dst + "/" + f.name, f.bytes);
    SocketLine line;
    OutputFile senderOut, receiverOut;
    pid_t receiver = StartXfer({"/RZ", dst}, line.b, src, root / "rx.log", receiverOut.fd());
    pid_t tx = std::string(sender) == "xfer"
                   ? StartXfer({"/SZ", "/B115200", "prefix.bin", "otherprefix.bin", "whole.bin",
                                "otherwhole.bin"},
                               line.a, src, "", senderOut.fd())
                   : StartLrzsz("sz", Names(batch), line.a, src, senderOut.fd());
    ExitStatus s = WaitChild(tx, kLimitMs);
    ExitStatus r = WaitChild(receiver, kLimitMs);
    EXPECT_EQ(s.code, 0) << senderOut.Text();
    EXPECT_EQ(r.code, 0) << receiverOut.Text();
    // The matching prefix was resumed and the whole file skipped.
    EXPECT_TRUE(ReadFile(dst + "/prefix.bin") == same);
    EXPECT_TRUE(ReadFile(dst + "/whole.bin") == small);
    // The others kept their bytes; the sender's files arrived beside them.
    EXPECT_TRUE(ReadFile(dst + "/otherprefix.bin") == before[1].bytes);
    EXPECT_TRUE(ReadFile(dst + "/otherprefix.bi1") == other);
    EXPECT_TRUE(ReadFile(dst + "/otherwhole.bin") == smallOther);
    EXPECT_TRUE(ReadFile(dst + "/otherwhole.bi1") == small);
    std::vector<std::string> log = Lines(root / "rx.log");
    ASSERT_EQ(log.size(), 3u);  // the skipped file has no line
    EXPECT_EQ(ParseLogLine(log[0]).name, dst + "/prefix.bin");
    EXPECT_EQ(ParseLogLine(log[1]).name, dst + "/otherprefix.bi1");
    EXPECT_EQ(ParseLogLine(log[2]).name, dst + "/otherwhole.bi1");
    for (const std::string& entry : log) EXPECT_EQ(entry[0], 'Z') << entry;
  }
}

// How a receive is stopped: a signal sent to xfer, or a key typed on its terminal.
struct Stop {
  const char* name;
  int signal;       // 0: a key
  const char* key;  // typed on xfer's terminal
};

void PrintTo(const Stop& stop, std::ostream* os) { *os << stop.name; }

class Stopped : public testing::TestWithParam<Stop> {};

// The receive is held after 600 KiB (far more than the file buffer holds) and then
// stopped: what arrived is on disk, closed, stamped with the sender's time and logged
// with "E" and its true length; the line (a serial-like terminal with flow control
// off) and the user's terminal are as they were; the exit code is 1.
TEST_P(Stopped, AReceiveKeepsWhatArrivedAndPutsEverythingBack) {
  RequireTool("sz");
  const Stop& stop = GetParam();
  TempDir root;
  const std::string src = root / "src", dst = root / "dst";
  fs::create_directory(src);
  fs::create_directory(dst);
  const TestFile large = StandardBatch()[4];
  WriteBatch(src, {large});

  SocketLine senderLine;
  PtyLine line, keyboard;
  termios lineBefore{}, keyboardBefore{};
  tcgetattr(line.slave, &lineBefore);
  lineBefore.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  lineBefore.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  tcsetattr(line.slave, TCSANOW, &lineBefore);
  tcgetattr(line.slave, &lineBefore);
  tcgetattr(keyboard.slave, &keyboardBefore);
  TerminalReader screen(keyboard.master);
  Relay relay(senderLine.b, line.master, 600 * 1024);
  OutputFile senderOut, receiverOut;

  pid_t sender = StartLrzsz("sz", {large.name}, senderLine.a, src, senderOut.fd());
  ChildSpec spec;
  spec.program = OV_XFER_BINARY;
  spec.argv = {"xfer", "/RZ", "/P3", "/B115200", dst};
  spec.env = Environment(root / "rx.log");
  spec.fds = {{1, receiverOut.fd()}, {2, keyboard.slave}, {3, line.slave}};
  spec.controllingTty = 2;
  pid_t receiver = Spawn(spec);

  ASSERT_TRUE(WaitFor([&] { return relay.holding(); }, 30000)) << "the transfer never got going";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the receiver takes it all
  if (stop.signal != 0) {
    kill(receiver, stop.signal);
  } else {
    ASSERT_EQ(write(keyboard.master, stop.key, 1), 1);
  }
  ExitStatus r = WaitChild(receiver, kLimitMs);
  // The sender goes too; the relay stays held, so nothing waits to be written to a
  // line that nobody reads any more.
  kill(sender, SIGKILL);
  WaitChild(sender, kLimitMs);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.code, 1);

  const std::string path = dst + "/" + large.name;
  const std::string got = ReadFile(path);
  EXPECT_GT(got.size(), 512u * 1024u);
  EXPECT_TRUE(got == large.bytes.substr(0, got.size())) << "the partial file differs";
  EXPECT_EQ(ModifiedTime(path), large.mtime);
  std::vector<std::string> log = Lines(root / "rx.log");
  ASSERT_EQ(log.size(), 1u);
  LogLine entry = ParseLogLine(log[0]);
  EXPECT_EQ(entry.letter, 'E') << log[0];
  EXPECT_EQ(entry.bytes, static_cast<long long>(got.size())) << log[0];
  EXPECT_EQ(entry.name, path);

  termios lineAfter{}, keyboardAfter{};
  tcgetattr(line.slave, &lineAfter);
  EXPECT_EQ(lineAfter.c_iflag, lineBefore.c_iflag);
  EXPECT_EQ(lineAfter.c_cflag, lineBefore.c_cflag);
  tcgetattr(keyboard.slave, &keyboardAfter);
  EXPECT_EQ(keyboardAfter.c_lflag, keyboardBefore.c_lflag);
  EXPECT_EQ(keyboardAfter.c_iflag, keyboardBefore.c_iflag);
  EXPECT_NE(screen.Text().rfind("\x1b[?1049l"), std::string::npos)
      << "the screen was not given back";
}

INSTANTIATE_TEST_SUITE_P(Each, Stopped,
                         testing::Values(Stop{"Sigterm", SIGTERM, nullptr},
                                         Stop{"Sighup", SIGHUP, nullptr},
                                         Stop{"Sigint", SIGINT, nullptr}, Stop{"CtrlC", 0, "\x03"},
                                         Stop{"Esc", 0, "\x1b"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovtest
