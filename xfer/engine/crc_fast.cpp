// Fast block checks for long blocks. A ZMODEM transfer runs every data byte through a
// CRC on both sides, so on a fast line the check is the largest single cost; the
// byte-at-a-time table loop costs several cycles per byte. Here:
//
// - CRC-32 on x86-64 processors with carry-less multiply folds 64 bytes per step
//   with four 128-bit products (the state is carried as a polynomial remainder, and
//   each fold multiplies it by x^512 mod P); the last bits are reduced with a Barrett
//   step. About ten times faster than slicing.
// - Elsewhere, and for the short head and tail of a block, slicing by eight: eight
//   table look-ups per 64-bit word, independent of one another.
// - CRC-16 (not reflected) is sliced by eight in the same way.
//
// Every path gives exactly what the byte loop gives; the tests compare them.
#include <array>
#include <cstring>

#include "xfer/engine/crc.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define OV_CRC_CLMUL 1
#endif

namespace xfer {
namespace {

using Table32 = std::array<std::array<uint32_t, 256>, 8>;
using Table16 = std::array<std::array<uint16_t, 256>, 8>;

// Slice tables: entry [k][b] is the check of byte b followed by k zero bytes.
constexpr Table32 MakeSlices32() {
  Table32 t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    t[0][b] = crc;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

constexpr Table16 MakeSlices16() {
  Table16 t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    t[0][b] = static_cast<uint16_t>(crc);
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t b = 0; b < 256; ++b)
      t[k][b] = static_cast<uint16_t>((t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 8]);
  return t;
}

constexpr Table32 kSlices32 = MakeSlices32();
constexpr Table16 kSlices16 = MakeSlices16();

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian, as on every processor this builds for
}

uint32_t Crc32Sliced(size_t count, uint32_t crc, const uint8_t* p) {
  while (count >= 8) {
    const uint64_t v = Load64(p) ^ crc;
    crc = kSlices32[7][v & 0xFF] ^ kSlices32[6][(v >> 8) & 0xFF] ^ kSlices32[5][(v >> 16) & 0xFF] ^
          kSlices32[4][(v >> 24) & 0xFF] ^ kSlices32[3][(v >> 32) & 0xFF] ^
          kSlices32[2][(v >> 40) & 0xFF] ^ kSlices32[1][(v >> 48) & 0xFF] ^ kSlices32[0][v >> 56];
    p += 8;
    count -= 8;
  }
  while (count-- > 0) crc = Crc32Byte(crc, *p++);
  return crc;
}

#if OV_CRC_CLMUL

// Constants of the folds, computed from the polynomial rather than written out:
// x^n mod P for the reflected CRC-32, in the bit order the reflected products use.
constexpr uint64_t XPowModP(int n) {
  // Reflected arithmetic: bit 31 of `r` is x^0 ... bit 0 is x^31; start with x^0.
  uint32_t r = 0x80000000u;
  for (int i = 0; i < n; ++i) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
  return static_cast<uint64_t>(r) << 1;  // as a 33-bit reflected value
}

// Barrett constant: floor(x^64 / P), reflected to 33 bits.
constexpr uint64_t BarrettMu() {
  // Long division of x^64 by P (P = x^32 + ... , normal bit order 0x104C11DB7).
  constexpr uint64_t kPoly = 0x104C11DB7ull;
  uint64_t quotient = 0;
  // Remainder holds up to 33 bits; feed x^64 one bit at a time from the top.
  uint64_t rem = 0;
  for (int bit = 64; bit >= 0; --bit) {
    rem = (rem << 1) | (bit == 64 ? 1u : 0u);
    quotient <<= 1;
    if (rem & (1ull << 32)) {
      rem ^= kPoly;
      quotient |= 1;
    }
  }
  // quotient has degree 32; reflect its 33 bits.
  uint64_t reflected = 0;
  for (int i = 0; i < 33; ++i)
    if (quotient & (1ull << i)) reflected |= 1ull << (32 - i);
  return reflected;
}

// The first 64 bits of a 128-bit lane lie further from the end than the last 64, so
// they are carried across 32 bits more; the reflected products' one-bit shift is
// what the "<< 1" of XPowModP makes up for.
constexpr uint64_t kFold512Lo = XPowModP(512 + 32);
constexpr uint64_t kFold512Hi = XPowModP(512 - 32);
constexpr uint64_t kFold128Lo = XPowModP(128 + 32);
constexpr uint64_t kFold128Hi = XPowModP(128 - 32);
constexpr uint64_t kFold64 = XPowModP(64);
constexpr uint64_t kPolyReflected = 0x1DB710641ull;
constexpr uint64_t kMu = BarrettMu();

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// count is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32Clmul(size_t count, uint32_t crc,
                                                             const uint8_t* p) {
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  count -= 64;
  const __m128i k512 =
      _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
  while (count >= 64) {
    x0 = Fold(x0, k512, load(p));
    x1 = Fold(x1, k512, load(p + 16));
    x2 = Fold(x2, k512, load(p + 32));
    x3 = Fold(x3, k512, load(p + 48));
    p += 64;
    count -= 64;
  }
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
  x0 = Fold(x0, k128, x1);
  x0 = Fold(x0, k128, x2);
  x0 = Fold(x0, k128, x3);
  while (count >= 16) {
    x0 = Fold(x0, k128, load(p));
    p += 16;
    count -= 16;
  }
  // 128 bits to 64: the low half times x^96 onto the high half.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i t = _mm_clmulepi64_si128(x0, k128, 0x10);
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), t);
  // 64 bits to 32 more: the low 32 bits times x^64.
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  t = _mm_and_si128(x0, mask32);
  x0 = _mm_srli_si128(x0, 4);
  x0 = _mm_xor_si128(x0, _mm_clmulepi64_si128(t, k64, 0x00));
  // Barrett reduction of the remaining 64 bits to the 32-bit check.
  const __m128i poly =
      _mm_set_epi64x(static_cast<long long>(kMu), static_cast<long long>(kPolyReflected));
  t = _mm_and_si128(x0, mask32);
  t = _mm_clmulepi64_si128(t, poly, 0x10);
  t = _mm_and_si128(t, mask32);
  t = _mm_clmulepi64_si128(t, poly, 0x00);
  x0 = _mm_xor_si128(x0, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x0, 1));
}

bool HaveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}

#endif

}  // namespace

uint32_t Crc32Block(size_t count, uint32_t crc, const uint8_t* bytes) {
#if OV_CRC_CLMUL
  if (count >= 64 && HaveClmul()) {
    const size_t folded = count & ~static_cast<size_t>(15);
    crc = Crc32Clmul(folded, crc, bytes);
    return Crc32Sliced(count - folded, crc, bytes + folded);
  }
#endif
  return Crc32Sliced(count, crc, bytes);
}

// For the tests: the same check without the carry-less path.
uint32_t Crc32BlockSliced(size_t count, uint32_t crc, const uint8_t* bytes) {
  return Crc32Sliced(count, crc, bytes);
}

uint16_t Crc16Block(size_t count, uint16_t crc, const uint8_t* p) {
  while (count >= 8) {
    // The register meets the first two bytes of the word (most significant first).
    const uint64_t v = Load64(p);
    const uint32_t b0 = (static_cast<uint32_t>(v) & 0xFF) ^ (crc >> 8);
    const uint32_t b1 = ((static_cast<uint32_t>(v) >> 8) & 0xFF) ^ (crc & 0xFF);
    crc = static_cast<uint16_t>(kSlices16[7][b0] ^ kSlices16[6][b1] ^
                                kSlices16[5][(v >> 16) & 0xFF] ^ kSlices16[4][(v >> 24) & 0xFF] ^
                                kSlices16[3][(v >> 32) & 0xFF] ^ kSlices16[2][(v >> 40) & 0xFF] ^
                                kSlices16[1][(v >> 48) & 0xFF] ^ kSlices16[0][v >> 56]);
    p += 8;
    count -= 8;
  }
  while (count-- > 0) crc = Crc16Byte(crc, *p++);
  return crc;
}

}  // namespace xfer
