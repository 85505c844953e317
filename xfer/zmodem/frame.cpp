// Building and writing ZMODEM headers and data subpackets. Everything here is built
// into a buffer first and sent with one SendBuffer, so a header or a whole subpacket
// costs one write on the line.
#include "xfer/zmodem/frame.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "xfer/engine/crc.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OV_X86_SIMD 1
#endif
#include "xfer/engine/services.h"

namespace xfer::zmodem {
namespace {

constexpr std::array<bool, 256> MakeEscapedSet() {
  std::array<bool, 256> set{};
  for (uint8_t b : {0x0D, 0x10, 0x11, 0x13, 0x18, 0x8D, 0x90, 0x91, 0x93}) set[b] = true;
  return set;
}

constexpr char kHexDigits[] = "0123456789abcdef";

inline uint8_t* PutHex(uint8_t* out, uint8_t b) {
  *out++ = static_cast<uint8_t>(kHexDigits[b >> 4]);
  *out++ = static_cast<uint8_t>(kHexDigits[b & 0x0F]);
  return out;
}

inline uint8_t* PutEscaped(uint8_t* out, uint8_t b) {
  if (EscapedSet[b]) {
    *out++ = ZDLE;
    *out++ = static_cast<uint8_t>(b ^ 0x40);
  } else {
    *out++ = b;
  }
  return out;
}

// Appends the check of a header or subpacket: CRC-32 complemented, least significant
// byte first; or CRC-16, high byte first. Each byte is escaped.
uint8_t* PutCrc(uint8_t* out, bool crc32, uint32_t crc) {
  if (crc32) {
    for (int i = 0; i < 4; ++i) out = PutEscaped(out, static_cast<uint8_t>(crc >> (8 * i)));
  } else {
    out = PutEscaped(out, static_cast<uint8_t>(crc >> 8));
    out = PutEscaped(out, static_cast<uint8_t>(crc));
  }
  return out;
}

uint32_t CheckOf(bool crc32, const uint8_t* bytes, size_t length, uint8_t last) {
  if (crc32) {
    uint32_t crc = Crc32Block(length, 0xFFFFFFFFu, bytes);
    return ~Crc32Byte(crc, last);
  }
  return Crc16Byte(Crc16Block(length, 0, bytes), last);
}

bool UsesCrc32(const TransferState& state) { return (state.rxCaps & CANFC32) != 0; }

}  // namespace

const std::array<bool, 256> EscapedSet = MakeEscapedSet();

namespace {

#if defined(OV_X86_SIMD)
// The escaped values are 0x0D, 0x10, 0x11 and 0x13 with or without the top bit, and
// 0x18 (but not 0x98): all-ones in each byte of the result that holds one of them.
__attribute__((target("sse2"))) inline __m128i EscapedBytes(__m128i x) {
  const __m128i y = _mm_and_si128(x, _mm_set1_epi8(0x7F));
  return _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(y, _mm_set1_epi8(0x0D)),
                                                _mm_cmpeq_epi8(y, _mm_set1_epi8(0x10))),
                                   _mm_or_si128(_mm_cmpeq_epi8(y, _mm_set1_epi8(0x11)),
                                                _mm_cmpeq_epi8(y, _mm_set1_epi8(0x13)))),
                      _mm_cmpeq_epi8(x, _mm_set1_epi8(0x18)));
}

// For eight bytes whose escaped ones are marked by the bits of the index: the byte
// shuffle that spreads them out, putting byte 8 of the source (ZDLE) in front of each
// escaped byte. The output takes 8 + (number of marked bytes) places.
struct SpreadTable {
  alignas(16) uint8_t shuffle[256][16];
  uint8_t length[256];
};
constexpr SpreadTable MakeSpreadTable() {
  SpreadTable t{};
  for (int mask = 0; mask < 256; ++mask) {
    int out = 0;
    for (int k = 0; k < 8; ++k) {
      if (mask & (1 << k)) t.shuffle[mask][out++] = 8;
      t.shuffle[mask][out++] = static_cast<uint8_t>(k);
    }
    t.length[mask] = static_cast<uint8_t>(out);
    while (out < 16) t.shuffle[mask][out++] = 0x80;  // zero, written past the result
  }
  return t;
}
constexpr SpreadTable kSpread = MakeSpreadTable();

// Sixteen bytes at a time: a block with nothing to escape (all of a text file, more
// than half of random data) is copied as it is; in any other block the escaped bytes
// get their 0x40 flipped and each half is spread out by one byte shuffle. The output
// can always take the stores: it has room for twice the input, and each store of
// sixteen bytes starts at most twice the input's position.
__attribute__((target("ssse3"))) size_t EscapeSsse3(const uint8_t* data, size_t length,
                                                    uint8_t* out) {
  uint8_t* p = out;
  size_t i = 0;
  const __m128i zdle = _mm_set1_epi8(static_cast<char>(ZDLE));
  const __m128i flip = _mm_set1_epi8(0x40);
  for (; i + 16 <= length; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hit = EscapedBytes(x);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
      p += 16;
      continue;
    }
    const __m128i v = _mm_xor_si128(x, _mm_and_si128(hit, flip));
    const unsigned low = mask & 0xFF, high = mask >> 8;
    const __m128i lowSrc = _mm_unpacklo_epi64(v, zdle);
    const __m128i highSrc = _mm_unpackhi_epi64(v, zdle);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(p),
        _mm_shuffle_epi8(lowSrc,
                         _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread.shuffle[low]))));
    p += kSpread.length[low];
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(p),
        _mm_shuffle_epi8(highSrc,
                         _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread.shuffle[high]))));
    p += kSpread.length[high];
  }
  for (; i < length; ++i) p = PutEscaped(p, data[i]);
  return static_cast<size_t>(p - out);
}

#endif

size_t EscapeBytewise(const uint8_t* data, size_t length, uint8_t* out) {
  uint8_t* p = out;
  for (size_t i = 0; i < length; ++i) p = PutEscaped(p, data[i]);
  return static_cast<size_t>(p - out);
}

}  // namespace

bool HaveSsse3() {
#if defined(OV_X86_SIMD)
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
#else
  return false;
#endif
}

size_t EscapeInto(const uint8_t* data, size_t length, uint8_t* out) {
#if defined(OV_X86_SIMD)
  if (HaveSsse3()) return EscapeSsse3(data, length, out);
#endif
  return EscapeBytewise(data, length, out);
}

size_t BuildHexHeader(int32_t type, const HeaderData& data, uint8_t* out) {
  const uint8_t t = static_cast<uint8_t>(type);
  uint16_t crc = Crc16Byte(0, t);
  crc = Crc16Block(data.size(), crc, data.data());
  uint8_t* p = out;
  *p++ = ZPAD;
  *p++ = ZPAD;
  *p++ = ZDLE;
  *p++ = FormatHex;
  p = PutHex(p, t);
  for (uint8_t b : data) p = PutHex(p, b);
  p = PutHex(p, static_cast<uint8_t>(crc >> 8));
  p = PutHex(p, static_cast<uint8_t>(crc));
  *p++ = '\r';
  *p++ = '\n';
  // The receiver of a ZFIN or ZACK may be about to leave; no XON follows those.
  if (type != ZFIN && type != ZACK) *p++ = XON;
  return static_cast<size_t>(p - out);
}

size_t BuildBinaryHeader(int32_t type, const HeaderData& data, bool crc32, uint8_t* out) {
  uint8_t raw[5] = {static_cast<uint8_t>(type), data[0], data[1], data[2], data[3]};
  uint8_t* p = out;
  *p++ = ZPAD;
  *p++ = ZDLE;
  *p++ = crc32 ? FormatBin32 : FormatBin16;
  for (uint8_t b : raw) p = PutEscaped(p, b);
  uint32_t crc = crc32 ? ~Crc32Block(5, 0xFFFFFFFFu, raw) : Crc16Block(5, 0, raw);
  p = PutCrc(p, crc32, crc);
  return static_cast<size_t>(p - out);
}

size_t BuildSubpacket(const uint8_t* data, size_t length, uint8_t frameEnd, bool crc32,
                      uint8_t* out) {
  uint8_t* p = out + EscapeInto(data, length, out);
  *p++ = ZDLE;
  *p++ = frameEnd;  // frame ends are never in the escaped set
  p = PutCrc(p, crc32, CheckOf(crc32, data, length, frameEnd));
  if (frameEnd == ZCRCW) *p++ = XON;
  return static_cast<size_t>(p - out);
}

HeaderData PositionData(int64_t position) {
  const uint32_t v = static_cast<uint32_t>(position);
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

namespace {

// Subpackets of a streaming frame gathered for one write. On a socket or pipe the
// kernel takes a whole batch at once, and one write (and one wake-up of the reader)
// per batch instead of per subpacket saves most of the cost of moving the data. A
// serial line takes a subpacket only as fast as it sends it: there a write has to
// wait for room, and every subpacket goes out by itself as before, so that the
// sender still looks for the receiver's answer between subpackets. The batch grows
// (16, 32, 64 KiB) while writes go through without waiting and falls back to one
// subpacket after one that waited.
constexpr size_t kBatchFirst = 16 * 1024;
constexpr size_t kBatchMax = 64 * 1024;
constexpr int32_t kWaitedMs = 2;

struct DataBatch {
  std::unique_ptr<uint8_t[]> area;  // kBatchMax + one subpacket
  size_t used = 0;
  size_t sent = 0;          // of `used`, already written by SendQueuedDataWatching
  size_t limit = 0;         // sent once this much is gathered; 0: each subpacket at once
  int64_t firstOffset = 0;  // file position of the first subpacket gathered
};

DataBatch& Batch() {
  static DataBatch batch;
  return batch;
}

}  // namespace

int32_t FlushQueuedData(TransferState& state) {
  DataBatch& batch = Batch();
  if (batch.used == 0) return 0;
  const int32_t start = NowMs();
  const int32_t r = SendBuffer(state, batch.area.get() + batch.sent,
                               static_cast<int32_t>(batch.used - batch.sent));
  batch.used = 0;
  batch.sent = 0;
  if (r < 0 || NowMs() - start >= kWaitedMs) {
    batch.limit = 0;
  } else {
    batch.limit = std::min(kBatchMax, std::max(kBatchFirst, 2 * batch.limit));
  }
  return r;
}

int32_t SendQueuedDataWatching(TransferState& state) {
  // Waits for room in steps, so that the abort and carrier checks keep running; a line
  // that gives no room for this long is left to FlushQueuedData, whose stall handling
  // reports it.
  constexpr int32_t kStepMs = 100;
  constexpr int32_t kGiveUpMs = 10000;
  DataBatch& batch = Batch();
  if (batch.used == 0) return 0;
  Port* port = state.port;
  const int32_t start = NowMs();
  const int32_t giveUp = static_cast<int32_t>(static_cast<uint32_t>(start) + kGiveUpMs);
  const int32_t remembered = port->status;
  while (!TimeReached(NowMs(), giveUp)) {
    const int32_t r = port->WriteBlock(batch.area.get() + batch.sent,
                                       static_cast<int32_t>(batch.used - batch.sent));
    batch.sent += static_cast<size_t>(std::max(port->count, 0));
    if (r != PortErrShortWrite && r < 0) break;  // FlushQueuedData reports it
    port->status = remembered;
    if (batch.sent >= batch.used) {
      batch.used = 0;
      batch.sent = 0;
      // A batch that had to wait for room means a line slower than the sender.
      batch.limit = NowMs() - start >= kWaitedMs
                        ? 0
                        : std::min(kBatchMax, std::max(kBatchFirst, 2 * batch.limit));
      return 0;
    }
    batch.limit = 0;
    if (PollTransfer(state)) return ErrAborted;
    const int32_t ready = port->WaitRoomOrInput(kStepMs);
    if (ready & Port::kReadyInput) return 1;
  }
  return FlushQueuedData(state);
}

void DropQueuedData() {
  Batch().used = 0;
  Batch().sent = 0;
  Batch().limit = 0;
}

void TakeBackQueuedData(TransferState& state) {
  DataBatch& batch = Batch();
  if (batch.used > 0) state.offset = batch.firstOffset;
  DropQueuedData();
}

int32_t QueueDataSubpacket(TransferState& state, int32_t length, uint8_t frameEnd) {
  if (length > 0 && state.buffer == nullptr) return state.status < 0 ? state.status : -1;
  DataBatch& batch = Batch();
  if (!batch.area) batch.area.reset(new uint8_t[kBatchMax + kStagingSize]);
  if (batch.used == 0) batch.firstOffset = state.offset - length;
  batch.used += BuildSubpacket(state.buffer, static_cast<size_t>(length), frameEnd,
                               UsesCrc32(state), batch.area.get() + batch.used);
  return 0;
}

bool BatchFull() { return Batch().used >= Batch().limit; }

int32_t WriteHexHeader(TransferState& state, int32_t type, const HeaderData& data) {
  if (int32_t r = FlushQueuedData(state); r < 0) return r;
  if (type == ZRQINIT) {
    static const uint8_t kWake[3] = {'r', 'z', '\r'};
    int32_t r = SendBuffer(state, kWake, 3);
    if (r < 0) return r;
  }
  uint8_t text[kMaxHexHeader];
  size_t n = BuildHexHeader(type, data, text);
  return SendBuffer(state, text, static_cast<int32_t>(n));
}

int32_t WriteBinaryHeader(TransferState& state, int32_t type, const HeaderData& data) {
  if (int32_t r = FlushQueuedData(state); r < 0) return r;
  uint8_t bytes[kMaxBinaryHeader];
  size_t n = BuildBinaryHeader(type, data, UsesCrc32(state), bytes);
  return SendBuffer(state, bytes, static_cast<int32_t>(n));
}

int32_t WriteDataSubpacket(TransferState& state, int32_t length, uint8_t frameEnd) {
  // The staging area is process-wide like the rest of the ZMODEM state: one
  // transfer runs at a time, and it is too large for the stack frame of a loop.
  static uint8_t staging[kStagingSize];
  if (length > 0 && state.buffer == nullptr) return state.status < 0 ? state.status : -1;
  if (int32_t r = FlushQueuedData(state); r < 0) return r;
  size_t n = BuildSubpacket(state.buffer, static_cast<size_t>(length), frameEnd, UsesCrc32(state),
                            staging);
  return SendBuffer(state, staging, static_cast<int32_t>(n));
}

void SendPosition(TransferState& state, int32_t type) {
  if (PollTransfer(state)) return;
  WriteHexHeader(state, type, PositionData(state.offset));
}

int64_t HeaderPosition(const TransferState& state) {
  const auto& d = state.hdrData;
  return static_cast<int64_t>(static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
                              static_cast<uint32_t>(d[2]) << 16 |
                              static_cast<uint32_t>(d[3]) << 24);
}

}  // namespace xfer::zmodem
