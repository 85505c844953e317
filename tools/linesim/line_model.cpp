/*
 * Models the line as arithmetic. Pacer turns a bit rate into a byte allowance measured against a
 * virtual "line free at" time. Allowance and Consume share that time: each Consume pushes it
 * forward and so lowers later allowances. BitErrorInjector flips bits at geometric gaps and
 * carries the unfinished gap from one Apply to the next. DirectionSeed splits one user seed into a
 * separate stream for each direction.
 */
#include "tools/linesim/line_model.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace linesim {

int64_t NowNs() {
  timespec ts{};
  // CLOCK_MONOTONIC does not jump when the wall clock is set, so pacing deadlines stay consistent.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Pacer::Pacer(uint64_t bitsPerSecond) {
  if (bitsPerSecond == 0) return;
  // Ten bits per byte at 1e9 ns per second: at 115200 bit/s a byte takes about 86806 ns, so
  // minChunk_ becomes 11 and burstNs_ stays at 2 ms.
  nsPerByte_ = 1e10 / static_cast<double>(bitsPerSecond);
  const double perChunk = static_cast<double>(kChunkNs) / nsPerByte_;
  minChunk_ = std::max<uint64_t>(1, static_cast<uint64_t>(perChunk));
  burstNs_ = std::max(static_cast<double>(kBurstNs), static_cast<double>(minChunk_) * nsPerByte_);
  // Minus infinity makes the first FreeAt fall back to now - burstNs_, so a fresh line starts with
  // a full burst of credit.
  lineFreeNs_ = -std::numeric_limits<double>::infinity();
}

double Pacer::FreeAt(int64_t now) const {
  // Credit is capped: a line idle for a minute still counts as free only burstNs_ ago.
  return std::max(lineFreeNs_, static_cast<double>(now) - burstNs_);
}

uint64_t Pacer::Allowance(int64_t now) const {
  if (Unthrottled()) return std::numeric_limits<uint64_t>::max();
  // One nanosecond of slack absorbs rounding, so that at NextChunkAt() the chunk is due.
  const double spare = static_cast<double>(now) - FreeAt(now) + 1.0;
  if (spare <= 0.0) return 0;
  // An idle line at 115200 bit/s has spare = 2 000 001 ns, which allows 23 bytes.
  return static_cast<uint64_t>(spare / nsPerByte_);
}

void Pacer::Consume(uint64_t count, int64_t now) {
  if (Unthrottled()) return;
  // Starting from FreeAt rather than lineFreeNs_ discards credit older than the burst window
  // before charging the new bytes.
  lineFreeNs_ = FreeAt(now) + static_cast<double>(count) * nsPerByte_;
}

int64_t Pacer::NextChunkAt(int64_t now) const {
  if (Unthrottled()) return now;
  const double at = FreeAt(now) + static_cast<double>(minChunk_) * nsPerByte_;
  // Rounded up and never earlier than now, so a caller woken at this time finds the chunk already
  // allowed.
  return std::max(now, static_cast<int64_t>(std::ceil(at)));
}

BitErrorInjector::BitErrorInjector(double ber, uint64_t seed) : rng_(seed) {
  // The negated test also catches NaN, which leaves the injector disabled.
  if (!(ber > 0.0)) return;
  enabled_ = true;
  // A rate of 1 gives -infinity here, so every drawn gap is 0 and every bit flips.
  logKeep_ = ber >= 1.0 ? -std::numeric_limits<double>::infinity() : std::log1p(-ber);
  gap_ = DrawGap();
}

uint64_t BitErrorInjector::DrawGap() {
  // Inverse transform of the geometric distribution: floor(log(u) / log(1 - p)) for u
  // uniform in (0, 1]. Written out rather than taken from <random> so the sequence is
  // the same with every standard library.
  const double u = static_cast<double>((rng_() >> 11) + 1) * 0x1.0p-53;
  const double gap = std::floor(std::log(u) / logKeep_);
  // Tiny rates can give gaps beyond uint64_t; such gaps, and NaN, saturate at the maximum.
  if (!(gap < 1.8e19)) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(gap);
}

uint64_t BitErrorInjector::Apply(std::span<uint8_t> bytes) {
  if (!enabled_) return 0;
  const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  uint64_t pos = 0;
  uint64_t flipped = 0;
  // For a 2-byte span (16 bits) with gap_ 5: bit 5 of byte 0 flips, pos becomes 6, and a newly
  // drawn gap of 20 no longer fits in the 10 bits left.
  while (gap_ < bits - pos) {
    pos += gap_;
    bytes[pos / 8] ^= static_cast<uint8_t>(1u << (pos % 8));
    ++flipped;
    ++pos;
    gap_ = DrawGap();
  }
  // In that example gap_ leaves as 10, so the next call continues the same stream.
  gap_ -= bits - pos;
  flips_ += flipped;
  return flipped;
}

uint64_t DirectionSeed(uint64_t seed, int direction) {
  // SplitMix64 finaliser: neighbouring seeds give unrelated streams.
  uint64_t z = seed + 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(direction + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace linesim
