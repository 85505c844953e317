// Reading ZMODEM headers and data subpackets from the ZMODEM look-ahead ring.
//
// A header search counts line garbage (in `lastChar`) and runs of CAN (in
// `responseTimeout`): five CAN in a row are the remote's cancel, 2048 garbage bytes
// end the transfer. Data subpackets are un-escaped straight out of the ring: plain
// runs are copied with memcpy and escape pairs decoded in place, and only the rare
// cases (an escape split across the ring's end, a possible cancel, an empty ring) take
// the byte-at-a-time path through ReadEscaped.
#include <array>
#include <cstring>

#include "xfer/engine/crc.h"
#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include "xfer/engine/services.h"
#include "xfer/zmodem/frame.h"

namespace xfer::zmodem {
namespace {

constexpr int32_t kHeaderByteMs = 1000;  // wait for each byte of a header search
constexpr int32_t kCanFollowMs = 120;    // wait for the byte after a CAN
constexpr int32_t kHeaderCharMs = 2500;  // wait for each byte inside a header
constexpr int32_t kTrailerMs = 55;       // wait for the byte after a hex header
constexpr int32_t kGarbageLimit = 2048;
constexpr int32_t kRefillBelow = 1500;   // refill the ring when fewer are buffered
constexpr int32_t kRefillAsk = 1 << 16;  // as much as the ring takes in one read
constexpr int32_t kCancelRun = 5;
constexpr int32_t kFailed = -1;

LookAhead& Ring() { return ZmodemLookAhead(); }

bool NothingWaiting(TransferState& state) {
  return Ring().Buffered() == 0 && RxEmpty(state.port) != 0;
}

void CancelledByRemote(TransferState& state) {
  state.status = ErrCancelled;
  ShowMessage(state, "Transfer aborted by remote system");
}

// Looks for ZPAD; true when found. Gives up after ten silent seconds, five CAN, 2048
// garbage bytes or an abort.
bool FindHeaderStart(TransferState& state) {
  int32_t& cans = state.responseTimeout;
  int32_t& garbage = state.lastChar;
  cans = 0;
  int32_t timeouts = 0;
  for (;;) {
    if (state.status < 0) return false;
    if (NothingWaiting(state) && PollTransfer(state)) return false;
    int32_t c = Ring().Get(state, kHeaderByteMs);
    if (c < 0) {
      if (++timeouts >= 10) return false;
      if (PollTransfer(state)) return false;
    } else if (c == CAN) {
      ++cans;
      timeouts = 0;
      if (cans >= kCancelRun) {
        CancelledByRemote(state);
        EndTransfer(state);
        return false;
      }
      if (PollTransfer(state)) return false;
      if (Ring().Get(state, kCanFollowMs) == CAN) {
        ++cans;
      } else {
        // CAN then another byte is not part of a cancel run: five escaped data bytes
        // in a row (ZDLE x ZDLE x ...) must not count as five CAN.
        ++garbage;
        cans = 0;
      }
    } else if (c == ZPAD) {
      return true;
    } else {
      timeouts = 0;
      cans = 0;
      ++garbage;
      if (garbage % 512 == 0) ShowMessage(state, "Incoming garbage");
      if (garbage % 256 == 0 && PollTransfer(state)) return false;
    }
    if (garbage >= kGarbageLimit) {
      ShowMessage(state, "Exceeded garbage count");
      state.status = ErrCancelled;
      EndTransfer(state);
      return false;
    }
  }
}

// One character of a header start or a hex header: 7 bits, XON and XOFF skipped.
int32_t ReadHeaderChar(TransferState& state) {
  for (;;) {
    if (NothingWaiting(state) && PollTransfer(state)) return state.status;
    int32_t c = Ring().Get(state, kHeaderCharMs);
    if (c < 0) return c;
    c &= 0x7F;
    if (c != XON && c != XOFF) return c;
  }
}

// After ZPAD: the format character that follows ZDLE, 0 when ZDLE did not follow,
// or a negative read result.
int32_t ReadHeaderFormat(TransferState& state) {
  for (;;) {
    int32_t c = ReadHeaderChar(state);
    if (c == ZPAD) continue;
    if (c == ZDLE)
      c = ReadHeaderChar(state);
    else if (c >= 0) {
      ++state.lastChar;
      return 0;
    }
    if (c < 0) ShowMessage(state, "Unknown character in header (%d)", c);
    return c;
  }
}

int32_t HexDigit(int32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not a hex digit here
}

int32_t ReadHexByte(TransferState& state) {
  int32_t value = 0;
  for (int i = 0; i < 2; ++i) {
    int32_t c = ReadHeaderChar(state);
    if (c < 0) return c;
    int32_t d = HexDigit(c);
    if (d < 0) return kFailed;
    value = value * 16 + d;
  }
  return value;
}

// Set when a hex header's trailer ended before its XON: the XON may still be on its
// way, and a subpacket that follows the header starts after it. A terminal that does
// XON/XOFF flow control of its own never passes the XON on at all.
bool xonMayFollow = false;

// Waits up to `ms` for a byte in the ring or at the port; true when one is there.
bool InputWithin(TransferState& state, int32_t ms) {
  if (Ring().Buffered() > 0) return true;
  const int32_t deadline = NowMs() + ms;
  while (RxEmpty(state.port) != 0) {
    if (TimeReached(NowMs(), deadline) || IdleFn(state.port) < 0) return false;
  }
  return true;
}

// The next byte of the trailer, 7 bits, brought into the ring from what the port
// holds (never more than the one byte: what follows belongs to the next exchange, and
// a receiver that starts one empties the ring); -1 when none is waiting.
int32_t TrailerByte(TransferState& state) {
  LookAhead& ring = Ring();
  if (ring.Buffered() == 0) (void)ring.Fill(state, 1);
  int32_t run = 0;
  const uint8_t* p = ring.Peek(run);
  return run > 0 ? (p[0] & 0x7F) : -1;
}

// The bytes after a hex header must start with CR, LF or XON (or nothing may come
// within 55 ms). The whole trailer (CR, LF, XON; either with the high bit set) is
// taken, so that a data subpacket that follows the header (a ZSINIT, say) starts
// with its own first byte and not with the rest of the trailer. The trailer is taken
// a byte at a time: a header without its XON (a ZACK, or an XON that flow control
// took) may have the next header right behind it, and that must stay unread.
bool HexTrailerAccepted(TransferState& state) {
  if (!InputWithin(state, kTrailerMs)) return true;
  const int32_t first = TrailerByte(state);
  if (first < 0) return true;
  Ring().Skip(1);
  if (first != '\n' && first != '\r' && first != XON) return false;
  int32_t next = first;
  if (first == '\r' && TrailerByte(state) == '\n') {
    Ring().Skip(1);
    next = '\n';
  }
  if (next == XON) return true;
  // The XON is taken when it is already in the ring; otherwise it may still come.
  int32_t run = 0;
  const uint8_t* p = Ring().Peek(run);
  if (run > 0 && (p[0] & 0x7F) == XON) {
    Ring().Skip(1);
  } else if (run == 0) {
    xonMayFollow = true;
  }
  return true;
}

int32_t ReadHexHeader(TransferState& state) {
  uint8_t bytes[7];
  for (uint8_t& b : bytes) {
    int32_t v = ReadHexByte(state);
    if (v < 0) return v;
    b = static_cast<uint8_t>(v);
  }
  std::memcpy(state.hdrData.data(), bytes + 1, 4);
  if (Crc16Block(7, 0, bytes) != 0) {
    ShowMessage(state, "Bad CRC/16 in header");
    return kFailed;
  }
  if (!HexTrailerAccepted(state)) return kFailed;
  return state.status < 0 ? state.status : bytes[0];
}

// Reads `n` escaped bytes of a binary header; false with `result` set on a failure.
bool ReadHeaderBytes(TransferState& state, uint8_t* out, int n, int32_t& result) {
  for (int i = 0; i < n; ++i) {
    int32_t v = ReadEscaped(state);
    if (v < 0) {
      result = v;
      return false;
    }
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

int32_t ReadBinary16Header(TransferState& state) {
  uint8_t bytes[7];
  int32_t result = kFailed;
  if (!ReadHeaderBytes(state, bytes, 7, result)) return result;
  std::memcpy(state.hdrData.data(), bytes + 1, 4);
  if (Crc16Block(7, 0, bytes) != 0) {
    ShowMessage(state, "Bad CRC/16 in header");
    return kFailed;
  }
  return bytes[0];
}

int32_t ReadBinary32Header(TransferState& state) {
  uint8_t bytes[9];
  int32_t result = kFailed;
  if (!ReadHeaderBytes(state, bytes, 9, result)) return result;
  std::memcpy(state.hdrData.data(), bytes + 1, 4);
  if (Crc32Block(9, 0xFFFFFFFFu, bytes) != kCrc32Residue) {
    ShowMessage(state, "Bad CRC/32 in packet header");
    return kFailed;
  }
  return bytes[0];
}

// One attempt at a header after its start was found: the type, or negative.
int32_t ReadHeaderBody(TransferState& state) {
  state.hdrFormat = ReadHeaderFormat(state);
  switch (state.hdrFormat) {
    case 0:
      // ZPAD not followed by ZDLE: comes back as type 0, which no caller expects.
      return state.lastChar < kGarbageLimit ? 0 : kFailed;
    case FormatBin16: return ReadBinary16Header(state);
    case FormatHex: return ReadHexHeader(state);
    case FormatBin32: return ReadBinary32Header(state);
    default: return state.hdrFormat < 0 ? state.hdrFormat : kFailed;
  }
}

// Decodes the byte after ZDLE inside data; frame ends come back as 256 + the end.
inline int32_t Unescape(uint8_t e) {
  if (e >= ZCRCE && e <= ZCRCW) return 256 + e;
  if (e == ZRUB0) return 0x7F;
  if (e == ZRUB1) return 0xFF;
  return e ^ 0x40;
}

// The length of the run of bytes other than ZDLE at the start of `src` (at most
// `avail`), copying as many of them as fit in `room` to `dst`. (Runs of sixteen bytes
// and more, with room for them, are taken by the window code before this.)
inline int32_t CopyPlainRun(const uint8_t* src, int32_t avail, uint8_t* dst, int32_t room) {
  const void* z = std::memchr(src, ZDLE, static_cast<size_t>(avail));
  const int32_t end = z ? static_cast<int32_t>(static_cast<const uint8_t*>(z) - src) : avail;
  const int32_t copied = end < room ? end : room;
  if (copied > 0) std::memcpy(dst, src, static_cast<size_t>(copied));
  return end;
}

#if defined(__SSE2__)
// After ZDLE: what the pair stands for (frame ends, which end the data, aside).
constexpr std::array<uint8_t, 256> MakeUnescapeTable() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b ^ 0x40);
  t[ZRUB0] = 0x7F;
  t[ZRUB1] = 0xFF;
  return t;
}
// After ZDLE: a frame end, or CAN (perhaps a cancel), which the careful path takes.
constexpr std::array<bool, 256> MakeStopTable() {
  std::array<bool, 256> t{};
  for (int b = ZCRCE; b <= ZCRCW; ++b) t[b] = true;
  t[CAN] = true;
  return t;
}
constexpr std::array<uint8_t, 256> kUnescape = MakeUnescapeTable();
constexpr std::array<bool, 256> kStopAfterZdle = MakeStopTable();

// Decodes the 16 bytes at `src` (some of them ZDLE) into `dst`, which has room for
// 16, without branches on the data. Returns the bytes consumed and adds the bytes
// produced to `length`. It stops (with `stop` set) at a ZDLE that begins a frame end
// or CAN, leaving that pair unconsumed; a ZDLE in the last place is left for the next
// window, where its partner is.
inline int32_t DecodeWindow(const uint8_t* src, uint8_t* dst, int32_t& length, bool& stop) {
  int32_t out = 0;
  int esc = 0;
  for (int k = 0; k < 16; ++k) {
    const uint8_t b = src[k];
    if (esc && kStopAfterZdle[b]) {
      stop = true;
      length += out;
      return k - 1;
    }
    dst[out] = esc ? kUnescape[b] : b;
    const int z = (b == ZDLE) & (esc ^ 1);
    out += z ^ 1;
    esc = z;
  }
  length += out;
  return esc ? 15 : 16;
}

// For eight bytes whose ZDLE bytes are marked by the bits of the index: the byte
// shuffle that closes the gaps they leave, and how many bytes remain.
struct GatherTable {
  alignas(16) uint8_t shuffle[256][16];
  uint8_t kept[256];
};
constexpr GatherTable MakeGatherTable() {
  GatherTable t{};
  for (int mask = 0; mask < 256; ++mask) {
    int out = 0;
    for (int k = 0; k < 8; ++k) {
      if (!(mask & (1 << k))) t.shuffle[mask][out++] = static_cast<uint8_t>(k);
    }
    t.kept[mask] = static_cast<uint8_t>(out);
    while (out < 16) t.shuffle[mask][out++] = 0x80;
  }
  return t;
}
constexpr GatherTable kGather = MakeGatherTable();

// The same as DecodeWindow for the common case, with byte shuffles instead of a loop:
// every ZDLE in the window is followed by an escaped value other than the two rub
// codes. Anything else (two ZDLE in a row, a frame end, a rub code) returns -1 and
// leaves the window to DecodeWindow.
__attribute__((target("ssse3"))) inline int32_t GatherWindow(const uint8_t* src, uint8_t* dst,
                                                             int32_t& length) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i z = _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(ZDLE)));
  const unsigned zmask = static_cast<unsigned>(_mm_movemask_epi8(z));
  // The byte after each ZDLE (the last place's partner lies beyond the window).
  const __m128i after = _mm_slli_si128(z, 1);
  // 0x68-0x6F (the frame ends and the rub codes among them) and CAN take the careful
  // path.
  const __m128i hi = _mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xF8)));
  const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(hi, _mm_set1_epi8(0x68)), z);
  if (_mm_movemask_epi8(_mm_and_si128(after, special)) != 0) return -1;
  const __m128i v = _mm_xor_si128(x, _mm_and_si128(after, _mm_set1_epi8(0x40)));
  const unsigned low = zmask & 0xFF, high = (zmask >> 8) & 0xFF;
  const __m128i highSrc = _mm_srli_si128(v, 8);
  _mm_storel_epi64(
      reinterpret_cast<__m128i*>(dst),
      _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.shuffle[low]))));
  const int32_t n = kGather.kept[low];
  _mm_storel_epi64(
      reinterpret_cast<__m128i*>(dst + n),
      _mm_shuffle_epi8(highSrc,
                       _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.shuffle[high]))));
  length += n + kGather.kept[high];
  // A ZDLE in the last place is dropped from the output and read again with its
  // partner in the next window.
  return (zmask & 0x8000) ? 15 : 16;
}

#endif

// Reads the check bytes after the frame end and tests them.
int32_t CheckSubpacket(TransferState& state, uint8_t frameEnd) {
  const size_t length = static_cast<size_t>(state.blockLength);
  const int count = state.hdrFormat == FormatBin32 ? 4 : 2;
  int32_t check[4];
  for (int i = 0; i < count; ++i) {
    check[i] = ReadEscaped(state);
    if (check[i] < 0) return check[i];
    if (check[i] > 0xFF) return kFailed;  // a frame end where a check byte belongs
  }
  if (count == 4) {
    uint32_t crc = Crc32Byte(Crc32Block(length, 0xFFFFFFFFu, state.buffer), frameEnd);
    for (int i = 0; i < 4; ++i) crc = Crc32Byte(crc, static_cast<uint8_t>(check[i]));
    if (crc != kCrc32Residue) {
      ShowMessage(state, "Invalid CRC/32 in packet");
      return kFailed;
    }
    return frameEnd;
  }
  uint16_t crc = Crc16Byte(Crc16Block(length, 0, state.buffer), frameEnd);
  return crc == ((check[0] << 8) | check[1]) ? frameEnd : kFailed;
}

}  // namespace

int32_t ReadHeader(TransferState& state, bool once) {
  state.lastChar = 0;
  xonMayFollow = false;
  for (;;) {
    int32_t result;
    if (!FindHeaderStart(state)) {
      state.hdrFormat = PortErrTimeout;
      if (state.status < 0) return state.status;
      result = PortErrTimeout;
    } else {
      result = ReadHeaderBody(state);
      if (result >= 0) return result;
    }
    if (state.status < 0) return state.status;
    ++state.totalErrors;
    if (++state.errorCount >= 10) {
      state.status = ErrTooManyErrors;
      return ErrTooManyErrors;
    }
    if (once) return result;
  }
}

int32_t ReadEscaped(TransferState& state) {
  LookAhead& ring = Ring();
  state.responseTimeout = 0;
  // Refilled while the port may hold more, or when the ring cannot give a whole
  // escape pair; right after a read found the port empty, another read would only
  // cost a system call per byte (the check bytes of a subpacket, say).
  if (ring.Buffered() < 2 || (ring.Buffered() < kRefillBelow && !ring.PortDrained())) {
    int32_t r = ring.Fill(state, kRefillAsk);
    if (r < 0) return r;
  }
  int32_t c = ring.Get(state, kHeaderCharMs);
  if (c != ZDLE) return c;  // XON and XOFF are data here
  for (;;) {
    c = ring.Get(state, kHeaderCharMs);
    if (c < 0) return c;
    if (c != CAN) return Unescape(static_cast<uint8_t>(c));
    if (++state.responseTimeout >= kCancelRun) {
      CancelledByRemote(state);
      return state.status;
    }
  }
}

int32_t ReadDataSubpacket(TransferState& state) {
  LookAhead& ring = Ring();
  uint8_t* const buffer = state.buffer;
  state.blockLength = 0;
  if (buffer == nullptr) return state.status < 0 ? state.status : kFailed;
  int32_t length = 0;
  int32_t frameEnd = -1;
  if (xonMayFollow) {
    xonMayFollow = false;
    if (InputWithin(state, kHeaderCharMs) && TrailerByte(state) == XON) ring.Skip(1);
  }
#if defined(__SSE2__)
  const bool fastGather = HaveSsse3();
#endif
  while (frameEnd < 0) {
    // Refilled while the port may hold more; once a read has found it empty, the
    // ring is used up first, and the careful path below reads (or waits) again.
    if (ring.Buffered() < kRefillBelow && !ring.PortDrained()) {
      int32_t r = ring.Fill(state, kRefillAsk);
      if (r < 0) return r;
    }
    int32_t run = 0;
    const uint8_t* p = ring.Peek(run);
    int32_t i = 0;
    bool tooLong = false;
    while (i < run) {
#if defined(__SSE2__)
      // Sixteen bytes at a time while they and their output fit: plain ones are
      // copied as they are, others decoded without branches.
      if (i + 16 <= run && length + 16 <= kMaxSubpacket) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int mask =
            _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(ZDLE))));
        if (mask == 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + length), x);
          i += 16;
          length += 16;
          continue;
        }
        if (fastGather) {
          const int32_t used = GatherWindow(p + i, buffer + length, length);
          if (used > 0) {
            i += used;
            continue;
          }
        }
        bool stop = false;
        i += DecodeWindow(p + i, buffer + length, length, stop);
        if (!stop) continue;
      }
#endif
      if (p[i] != ZDLE) {
        // A plain run up to the next ZDLE, copied in one piece.
        const int32_t room = kMaxSubpacket - length;
        int32_t n = CopyPlainRun(p + i, run - i, buffer + length, room);
        if (n > room) {
          n = room + 1;  // consume up to the byte that overflows
          tooLong = true;
          i += n;
          break;
        }
        length += n;
        i += n;
        continue;
      }
      // An escape pair; a split pair or a possible cancel goes the slow way.
      if (i + 1 >= run || p[i + 1] == CAN) break;
      int32_t v = Unescape(p[i + 1]);
      i += 2;
      if (v > 0xFF) {
        frameEnd = v - 256;
        break;
      }
      if (length >= kMaxSubpacket) {
        tooLong = true;
        break;
      }
      buffer[length++] = static_cast<uint8_t>(v);
    }
    ring.Skip(i);
    state.blockLength = length;
    if (tooLong) return ErrSubpacketTooLong;
    if (frameEnd >= 0 || i > 0) continue;
    // Nothing could be taken in place: one byte (or escape) the slow way.
    int32_t v = ReadEscaped(state);
    if (v < 0) return v;
    if (v > 0xFF) {
      frameEnd = v - 256;
    } else {
      if (length >= kMaxSubpacket) return ErrSubpacketTooLong;
      buffer[length++] = static_cast<uint8_t>(v);
      state.blockLength = length;
    }
  }
  return CheckSubpacket(state, static_cast<uint8_t>(frameEnd));
}

void PurgeInput(TransferState& state) {
  Ring().Reset();
  DrainInput(state.port);
}

}  // namespace xfer::zmodem
