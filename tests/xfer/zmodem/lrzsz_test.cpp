// Interoperability with lrzsz, run as an independent peer on a socket pair: our
// sender to `rz`, and `sz` to our receiver, for ZMODEM and ZedZap subpackets and for
// a peer that escapes every control character. A missing lrzsz fails these tests.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_support.h"

namespace xfer::ztest {
namespace {

// The temp directory and the name/contents pairs written into it, kept so the received copies can
// be compared byte for byte.
struct Files {
  std::string dir;
  std::vector<std::pair<std::string, Bytes>> list;
};

// Builds a batch with edge cases: all byte values, text holding "**", CAN and CR LF, exactly 8192
// bytes, an empty file and 1 MiB.
Files MakeFiles() {
  Files f;
  f.dir = MakeTempDir();
  Bytes everyByte;
  // Forty rounds of 0 to 255 give 10240 bytes, each value appearing 40 times.
  for (int r = 0; r < 40; ++r) {
    for (int v = 0; v < 256; ++v) everyByte.push_back(static_cast<uint8_t>(v));
  }
  std::string text;
  while (text.size() < 30000) text += "Some text; a line with ** and \x18 and \r\n";
  f.list = {{"every.bin", everyByte},
            {"text.txt", Bytes(text.begin(), text.end())},
            {"exact.bin", Pattern(8192, 1)},
            {"empty.bin", {}},
            {"large.bin", Pattern(1 << 20, 2)}};
  // All files are written before any peer starts, so both directions send the same contents.
  for (const auto& [name, data] : f.list) WriteFile(f.dir + "/" + name, data);
  return f;
}

void ExpectSame(const Files& sent, const std::string& receiveDir) {
  for (const auto& [name, data] : sent.list) {
    EXPECT_EQ(ReadFile(receiveDir + "/" + name), data) << name;
  }
}

struct RzCase {
  const char* name;
  // Passed to RunSender as its subpacket limit; the cases use 1024 for plain ZMODEM and 8192 for
  // ZedZap.
  int32_t blockMax;
  std::vector<std::string> rzArgs;
};

class ToRz : public ::testing::TestWithParam<RzCase> {};

TEST_P(ToRz, LrzszReceivesTheBatchWhole) {
  const Files sent = MakeFiles();
  const std::string receiveDir = MakeTempDir();
  std::string spec;
  // Full paths joined by spaces, with a trailing space, handed to our sender as one string.
  for (const auto& [name, data] : sent.list) spec += sent.dir + "/" + name + " ";
  int s[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  pid_t rz = SpawnProgram(GetParam().rzArgs, s[1], receiveDir);
  ASSERT_GT(rz, 0);
  pid_t sender = Spawn([&] {
    // The child keeps only s[0]; rz holds the other end.
    close(s[1]);
    return RunSender(s[0], spec, GetParam().blockMax);
  });
  // The parent closes both ends so only the two peers hold the socket, and each sees end of stream
  // once the other exits.
  close(s[0]);
  close(s[1]);
  // A timeout is asserted first, since exit codes mean nothing for a run that was cut short.
  const RunResult r = WaitBoth(sender, rz, 60000);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.senderExit, 0);
  EXPECT_EQ(r.receiverExit, 0);
  ExpectSame(sent, receiveDir);
  std::printf("%s: %.2f s\n", GetParam().name, r.seconds);
}

INSTANTIATE_TEST_SUITE_P(Peers, ToRz,
                         ::testing::Values(RzCase{"Zmodem", 1024, {"rz", "-y"}},
                                           RzCase{"ZedZap", 8192, {"rz", "-y"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SzCase {
  const char* name;
  std::vector<std::string> szArgs;
};

class FromSz : public ::testing::TestWithParam<SzCase> {};

TEST_P(FromSz, OurReceiverTakesTheBatchWhole) {
  const Files sent = MakeFiles();
  const std::string receiveDir = MakeTempDir();
  std::vector<std::string> argv = GetParam().szArgs;
  // Bare names suffice because sz is started in sent.dir.
  for (const auto& [name, data] : sent.list) argv.push_back(name);
  int s[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  pid_t sz = SpawnProgram(argv, s[1], sent.dir);
  ASSERT_GT(sz, 0);
  pid_t receiver = Spawn([&] {
    close(s[1]);
    return RunReceiver(s[0], receiveDir);
  });
  close(s[0]);
  close(s[1]);
  // sz is the sender here, so its exit code lands in senderExit.
  const RunResult r = WaitBoth(sz, receiver, 60000);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.senderExit, 0);
  EXPECT_EQ(r.receiverExit, 0);
  ExpectSame(sent, receiveDir);
  std::printf("%s: %.2f s\n", GetParam().name, r.seconds);
}

INSTANTIATE_TEST_SUITE_P(Peers, FromSz,
                         ::testing::Values(SzCase{"Plain", {"sz"}},
                                           SzCase{"Start8k", {"sz", "--start-8k"}},
                                           SzCase{"EscapeAll", {"sz", "-e"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xfer::ztest
