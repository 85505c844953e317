// Building and writing ZMODEM headers and data subpackets. Everything here is built
// into a buffer first and sent with one SendBuffer, so a header or a whole subpacket
// costs one write on the line.
#include "xfer/zmodem/frame.h"

#include "xfer/engine/crc.h"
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

size_t EscapeInto(const uint8_t* data, size_t length, uint8_t* out) {
  uint8_t* p = out;
  for (size_t i = 0; i < length; ++i) p = PutEscaped(p, data[i]);
  return static_cast<size_t>(p - out);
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

int32_t WriteHexHeader(TransferState& state, int32_t type, const HeaderData& data) {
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
  uint8_t bytes[kMaxBinaryHeader];
  size_t n = BuildBinaryHeader(type, data, UsesCrc32(state), bytes);
  return SendBuffer(state, bytes, static_cast<int32_t>(n));
}

int32_t WriteDataSubpacket(TransferState& state, int32_t length, uint8_t frameEnd) {
  // The staging area is process-wide like the rest of the ZMODEM state: one
  // transfer runs at a time, and it is too large for the stack frame of a loop.
  static uint8_t staging[kStagingSize];
  if (length > 0 && state.buffer == nullptr) return state.status < 0 ? state.status : -1;
  size_t n = BuildSubpacket(state.buffer, static_cast<size_t>(length), frameEnd,
                            UsesCrc32(state), staging);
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
