// The real sender against the real receiver, each in its own process over socket
// pairs, through a relay that can flip bits, drop bytes and inject CAN. Every run
// must end with the files whole, or with a clean failure on both sides, within a
// bounded time.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_support.h"

namespace xfer::ztest {
namespace {

struct Batch {
  std::string sendDir, receiveDir, spec;
  std::vector<std::pair<std::string, Bytes>> files;
};

Batch MakeBatch(size_t bigSize) {
  Batch b;
  b.sendDir = MakeTempDir();
  b.receiveDir = MakeTempDir();
  Bytes everyByte;
  for (int r = 0; r < 64; ++r) {
    for (int v = 0; v < 256; ++v) everyByte.push_back(static_cast<uint8_t>(v));
  }
  std::string text;
  while (text.size() < 20000) text += "A line of text, with ** stars and \r\n";
  b.files = {{"every.bin", everyByte},
             {"text.txt", Bytes(text.begin(), text.end())},
             {"exact.bin", Pattern(8192, 3)},
             {"empty.bin", {}},
             {"big.bin", Pattern(bigSize, 4)}};
  for (const auto& [name, data] : b.files) {
    WriteFile(b.sendDir + "/" + name, data);
    b.spec += b.sendDir + "/" + name + " ";
  }
  return b;
}

void ExpectWhole(const Batch& b) {
  for (const auto& [name, data] : b.files) {
    EXPECT_EQ(ReadFile(b.receiveDir + "/" + name), data) << name;
  }
}

enum class Outcome {
  Whole,         // every file arrives whole
  WholeOrClean,  // a line too bad for ten retries may fail, but cleanly on both sides
  Cancelled,     // the remote cancel ends both sides
};

struct LoopCase {
  const char* name;
  int32_t blockMax;
  Faults faults;
  Outcome outcome;
};

class Loopback : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Loopback, FilesAreWholeOrTheFailureIsClean) {
  const LoopCase& c = GetParam();
  Batch b = MakeBatch(2 << 20);
  int a[2], r[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, r), 0);
  pid_t sender = Spawn([&] {
    close(a[1]), close(r[0]), close(r[1]);
    return RunSender(a[0], b.spec, c.blockMax);
  });
  pid_t receiver = Spawn([&] {
    close(a[0]), close(a[1]), close(r[0]);
    return RunReceiver(r[1], b.receiveDir);
  });
  close(a[0]);
  close(r[1]);
  RunResult res = Relay(a[1], r[0], sender, receiver, c.faults, 60000);
  close(a[1]);
  close(r[0]);
  ASSERT_FALSE(res.timedOut) << "the transfer hung";
  RecordProperty("seconds", std::to_string(res.seconds));
  const bool whole = res.senderExit == 0 && res.receiverExit == 0;
  if (c.outcome == Outcome::Whole || (c.outcome == Outcome::WholeOrClean && whole)) {
    EXPECT_EQ(res.senderExit, 0);
    EXPECT_EQ(res.receiverExit, 0);
    ExpectWhole(b);
  } else {
    // Both sides fail, promptly; 206 is -606 ("cancelled"), 210 is -610 (ten errors).
    EXPECT_NE(res.senderExit, 0);
    EXPECT_NE(res.receiverExit, 0);
    if (c.outcome == Outcome::Cancelled) {
      EXPECT_EQ(res.receiverExit, 206);
    }
    EXPECT_LT(res.seconds, 30);
  }
  std::printf("%s: %.2f s, %d faults injected\n", c.name, res.seconds, res.faults);
}

Faults Make(double chance, int max, bool flip, bool drop, int cans, uint32_t seed) {
  Faults f;
  f.chance = chance;
  f.maxFaults = max;
  f.flip = flip;
  f.drop = drop;
  f.canBurst = cans;
  f.seed = seed;
  return f;
}

Faults Cancel() {
  Faults f;
  f.cancelAfter = 500000;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Loopback,
    ::testing::Values(
        LoopCase{"CleanZmodem", 1024, {}, Outcome::Whole},
        LoopCase{"CleanZedZap", 8192, {}, Outcome::Whole},
        LoopCase{"BitFlips", 8192, Make(0.05, 12, true, false, 0, 7), Outcome::Whole},
        LoopCase{"DroppedBytes", 8192, Make(0.05, 12, false, true, 0, 8), Outcome::Whole},
        LoopCase{"CanBursts", 1024, Make(0.05, 12, false, false, 3, 9), Outcome::Whole},
        LoopCase{"Mixed", 8192, Make(0.1, 20, true, true, 3, 10), Outcome::Whole},
        LoopCase{"RemoteCancel", 8192, Cancel(), Outcome::Cancelled}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xfer::ztest
