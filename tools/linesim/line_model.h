// The physical line between the two children, as pure arithmetic: how many bytes the
// line may carry at a given moment (the bit rate) and which bits arrive flipped (the
// bit-error rate). Both are deterministic functions of their inputs so that runs are
// repeatable and the logic can be tested without real time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>

namespace linesim {

// Monotonic time in nanoseconds.
int64_t NowNs();

// Paces a byte stream at bitsPerSecond / 10 bytes per second (one start bit, eight data
// bits, one stop bit). It keeps a virtual clock of when the line is next free; an idle
// line builds up at most kBurstNs (or one chunk, if longer) of credit, so bytes flow
// in small, evenly spaced chunks rather than once-a-second bursts. A rate of 0 means
// unthrottled.
class Pacer {
 public:
  static constexpr int64_t kBurstNs = 2'000'000;  // credit an idle line may keep
  static constexpr int64_t kChunkNs = 1'000'000;  // smallest worthwhile wake-up

  explicit Pacer(uint64_t bitsPerSecond);

  bool Unthrottled() const { return nsPerByte_ == 0.0; }
  // Bytes the line can take at time `now`.
  uint64_t Allowance(int64_t now) const;
  // Records that `count` bytes went onto the line at time `now`.
  void Consume(uint64_t count, int64_t now);
  // The smallest batch worth waking up for: about a millisecond of line time.
  uint64_t MinChunk() const { return minChunk_; }
  // The time at which MinChunk() bytes will be allowed.
  int64_t NextChunkAt(int64_t now) const;

 private:
  double FreeAt(int64_t now) const;

  double nsPerByte_ = 0.0;
  double lineFreeNs_ = 0.0;  // virtual time at which the line has sent all it took
  uint64_t minChunk_ = 1;
  double burstNs_ = 0.0;
};

// Flips bits of a byte stream independently with probability `ber` each. Instead of a
// random draw per bit it draws the gap to the next error from the geometric
// distribution, so clean stretches cost nothing. The result depends only on the seed
// and the position in the stream, never on how the stream is split into calls.
// Bit 0 (the least significant, first on the wire) of each byte comes first.
class BitErrorInjector {
 public:
  BitErrorInjector(double ber, uint64_t seed);

  // Corrupts `bytes` in place and returns how many bits it flipped.
  uint64_t Apply(std::span<uint8_t> bytes);
  uint64_t TotalFlips() const { return flips_; }

 private:
  uint64_t DrawGap();

  bool enabled_ = false;
  double logKeep_ = 0.0;  // log(1 - ber)
  std::mt19937_64 rng_;
  uint64_t gap_ = 0;  // clean bits before the next flipped one
  uint64_t flips_ = 0;
};

// Derives an independent seed for each direction of the line from the user's seed.
uint64_t DirectionSeed(uint64_t seed, int direction);

}  // namespace linesim
