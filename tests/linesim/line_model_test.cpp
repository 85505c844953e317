// The line model as pure arithmetic: pacing against a simulated clock, and bit errors
// that depend only on the seed and the stream position.
#include "tools/linesim/line_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace linesim {
namespace {

// Simulated times handed to the pacer are nanosecond counts, so 2'000'000 below is two
// milliseconds.
constexpr int64_t kSecond = 1'000'000'000;

// Drains a pacer for `seconds` of simulated time, always waking when it asks to and
// taking everything it allows; returns the bytes taken and the largest single batch.
std::pair<uint64_t, uint64_t> DrainPacer(Pacer& pacer, int64_t start, double seconds) {
  uint64_t total = 0;
  uint64_t largest = 0;
  // Example: start 5 s and 2.0 seconds give end = 7'000'000'000.
  const int64_t end = start + static_cast<int64_t>(seconds * kSecond);
  // The clock jumps straight to the wake time the pacer names, so only the pacer decides when
  // bytes flow; a wake time that never moved past now would keep this loop from ending.
  for (int64_t now = start; now < end; now = pacer.NextChunkAt(now)) {
    const uint64_t allowed = pacer.Allowance(now);
    total += allowed;
    largest = std::max(largest, allowed);
    // Taking the whole allowance each time acts like a writer that always has data waiting, so the
    // total shows the line's full rate.
    pacer.Consume(allowed, now);
  }
  return {total, largest};
}

TEST(Pacer, CarriesRateOverTenBytesPerSecondInSmallChunks) {
  struct Row {
    uint64_t bitRate;
    uint64_t maxChunk;  // about two milliseconds of line time
  };
  // Expected bytes per second are bitRate / 10. The caps are two milliseconds of that, rounded up:
  // 115200 gives 11520 B/s and 23.04 bytes, so 24; 300 gives 0.06, so 1; 9600 gives 1.92, so 2.
  for (const Row& row : {Row{300, 1}, Row{9600, 2}, Row{115200, 24}, Row{10'000'000, 2000}}) {
    SCOPED_TRACE(row.bitRate);
    Pacer pacer(row.bitRate);
    const auto [total, largest] = DrainPacer(pacer, 5 * kSecond, 2.0);
    const double expected = 2.0 * static_cast<double>(row.bitRate) / 10.0;
    // The slack is 1% plus two bytes; at 300 bit/s that is 60 ± 2.6 bytes.
    EXPECT_NEAR(static_cast<double>(total), expected, expected * 0.01 + 2);
    EXPECT_LE(largest, row.maxChunk);
  }
}

TEST(Pacer, IdleLineKeepsOnlyTwoMillisecondsOfCredit) {
  Pacer pacer(115200);  // 11520 bytes per second
  // The credit is emptied at t = 1 s. At full rate, 59 idle seconds would build up 679,680 bytes,
  // yet the checks below allow only 22 to 24, which is about 23.04 bytes.
  pacer.Consume(pacer.Allowance(kSecond), kSecond);
  EXPECT_EQ(pacer.Allowance(kSecond), 0u);
  EXPECT_LE(pacer.Allowance(60 * kSecond), 24u);
  EXPECT_GE(pacer.Allowance(60 * kSecond), 22u);
}

TEST(Pacer, WakesWhenAboutAMillisecondOfBytesIsDue) {
  Pacer pacer(115200);
  pacer.Consume(pacer.Allowance(kSecond), kSecond);
  const int64_t wake = pacer.NextChunkAt(kSecond);
  EXPECT_GT(wake, kSecond);
  // The wake comes at most 2 ms later, and by then at least one minimum chunk must be allowed.
  EXPECT_LE(wake - kSecond, 2'000'000);
  EXPECT_GE(pacer.Allowance(wake), pacer.MinChunk());
}

TEST(Pacer, ZeroRateIsUnthrottled) {
  Pacer pacer(0);
  EXPECT_TRUE(pacer.Unthrottled());
  // Even after 2^30 bytes are consumed, more than 2^30 remain allowed, so rate 0 sets no limit.
  pacer.Consume(1u << 30, kSecond);
  EXPECT_GT(pacer.Allowance(kSecond), 1u << 30);
}

std::vector<uint8_t> Zeros(size_t count) { return std::vector<uint8_t>(count, 0); }

uint64_t CountOnes(const std::vector<uint8_t>& bytes) {
  uint64_t ones = 0;
  // The inputs start as all zeros, so every set bit counted here is a flipped bit.
  for (uint8_t byte : bytes) ones += static_cast<uint64_t>(std::popcount(byte));
  return ones;
}

TEST(BitErrorInjector, ResultDoesNotDependOnHowTheStreamIsSplit) {
  std::vector<uint8_t> whole = Zeros(100'000);
  BitErrorInjector one(1e-3, 42);
  one.Apply(whole);

  std::vector<uint8_t> pieces = Zeros(100'000);
  BitErrorInjector other(1e-3, 42);
  size_t offset = 0;
  // Piece sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, 1647, … and never exceed 4097, so many
  // differently sized pieces split the same 100,000 bytes.
  for (size_t size = 1; offset < pieces.size(); size = size * 3 % 4097 + 1) {
    // The last piece is cut down to whatever remains.
    const size_t take = std::min(size, pieces.size() - offset);
    other.Apply(std::span<uint8_t>(pieces).subspan(offset, take));
    offset += take;
  }
  EXPECT_EQ(whole, pieces);
  EXPECT_EQ(one.TotalFlips(), other.TotalFlips());
}

TEST(BitErrorInjector, FlipsMatchTheRateAndTheCount) {
  struct Row {
    double ber;
    uint64_t seed;
  };
  for (const Row& row : {Row{1e-2, 1}, Row{1e-3, 2}, Row{1e-4, 3}}) {
    SCOPED_TRACE(row.ber);
    std::vector<uint8_t> bytes = Zeros(1'000'000);
    BitErrorInjector errors(row.ber, row.seed);
    const uint64_t flipped = errors.Apply(bytes);
    // The count Apply returns must equal the bits actually flipped.
    EXPECT_EQ(flipped, CountOnes(bytes));
    const double expected = 8e6 * row.ber;
    // There are 8e6 bits. At 1e-3 that means 8000 flips expected, with 5·√8000 ≈ 447 of slack,
    // about five standard deviations.
    EXPECT_NEAR(static_cast<double>(flipped), expected, 5 * std::sqrt(expected));
  }
}

TEST(BitErrorInjector, SeedsGiveRepeatableDifferentStreams) {
  auto corrupt = [](uint64_t seed) {
    std::vector<uint8_t> bytes = Zeros(10'000);
    BitErrorInjector(1e-3, seed).Apply(bytes);
    return bytes;
  };
  EXPECT_EQ(corrupt(7), corrupt(7));
  EXPECT_NE(corrupt(7), corrupt(8));
  // The two directions of one seed must get different error streams.
  EXPECT_NE(DirectionSeed(7, 0), DirectionSeed(7, 1));
}

TEST(BitErrorInjector, EdgeRates) {
  std::vector<uint8_t> clean = Zeros(1000);
  EXPECT_EQ(BitErrorInjector(0.0, 1).Apply(clean), 0u);
  EXPECT_EQ(clean, Zeros(1000));
  std::vector<uint8_t> all = Zeros(1000);
  // Rate 1 flips every bit: 8000 flips, and every byte becomes 0xFF.
  EXPECT_EQ(BitErrorInjector(1.0, 1).Apply(all), 8000u);
  EXPECT_EQ(all, std::vector<uint8_t>(1000, 0xFF));
  std::vector<uint8_t> rare = Zeros(1000);
  // A rate of 1e-300 must flip nothing in 8000 bits.
  EXPECT_EQ(BitErrorInjector(1e-300, 1).Apply(rare), 0u);
}

}  // namespace
}  // namespace linesim
