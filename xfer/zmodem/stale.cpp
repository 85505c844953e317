// Skipping the stale end of a data stream.
//
// When the receiver finds a bad subpacket (or a ZDATA for the wrong position) it asks
// for the data again with ZRPOS. The sender only sees that request between two
// subpackets, so on a fast line several kilobytes it sent before are still on their
// way. Read as a header search, those bytes would count as line garbage (2048 of them
// end the transfer) and every "*" in them would come back as a bogus header (ten
// errors end the transfer). They are dropped here instead, up to the first bytes
// that start a real header, or a cancel (five CAN in a row). A shorter run of CAN,
// which an escaped data stream never holds, is line noise and is dropped with the
// rest: the stream after it is still stale. The normal header search then takes over
// with its usual limits.
//
// Where a header can stand: its start is ZPAD, perhaps a second ZPAD, ZDLE and a
// format letter ("A", "B" or "C"), all with the 8th bit as sent. Inside data that
// same shape turns up whenever "*" comes before an escaped 0x01, 0x02 or 0x03, which
// a sender that escapes every control character sends as ZDLE "A", "B", "C". So a
// header is taken only where the stream is between subpackets (after a frame end, its
// check bytes and an XON), or anywhere when the whole header that follows has a good
// CRC. A damaged header between subpackets still stops the skip, and the header search
// counts it as the error it is.
#include "xfer/engine/crc.h"
#include "xfer/engine/services.h"
#include "xfer/zmodem/frame.h"

namespace xfer::zmodem {
namespace {

constexpr int32_t kQuietMs = 100;       // the stream has ended when the line is quiet
constexpr int64_t kMaxStale = 1 << 20;  // never skip more than this
constexpr int32_t kRefillBelow = 1500;
constexpr int32_t kCancelRun = 5;       // CAN in a row that are the remote's cancel
constexpr int32_t kMaxHeaderScan = 64;  // bytes a header may take, XON between digits too

enum Look { kNo = 0, kYes = 1, kMore = -1 };  // kMore: more bytes must be seen

// Where the scan stands in the escaped stream, kept from one run of the ring to the
// next.
struct Position {
  int32_t checkLeft = 0;  // check bytes of a subpacket still to come
  bool between = false;   // between subpackets: a header may start here
};

bool IsFrameEnd(uint8_t b) { return b >= ZCRCE && b <= ZCRCW; }

// The length of the header start at `p` (ZPAD, ZPAD?, ZDLE, format), or kNo / kMore.
int32_t HeaderStart(const uint8_t* p, int32_t left) {
  int32_t k = 1;
  if (k < left && p[k] == ZPAD) ++k;
  if (k + 2 > left) return kMore;
  if (p[k] != ZDLE) return kNo;
  const uint8_t format = p[k + 1];
  return format == FormatBin16 || format == FormatHex || format == FormatBin32 ? k + 2 : kNo;
}

// Decodes `n` escaped bytes of a binary header from `p` into `out`.
Look BinaryBytes(const uint8_t* p, int32_t left, int32_t n, uint8_t* out) {
  int32_t i = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (i >= left) return kMore;
    if (p[i] != ZDLE) {
      out[k] = p[i++];
      continue;
    }
    if (i + 1 >= left) return kMore;
    const uint8_t e = p[i + 1];
    if (e == CAN || IsFrameEnd(e)) return kNo;
    out[k] = e == ZRUB0 ? 0x7F : e == ZRUB1 ? 0xFF : static_cast<uint8_t>(e ^ 0x40);
    i += 2;
  }
  return kYes;
}

int32_t HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The seven bytes of a hex header read as the header reader reads them (7 bits, XON
// and XOFF passed over).
Look HexBytes(const uint8_t* p, int32_t left, uint8_t* out) {
  int32_t i = 0;
  for (int32_t digit = 0; digit < 14; ++i) {
    if (i >= left) return kMore;
    if (i >= kMaxHeaderScan) return kNo;
    const uint8_t c = p[i] & 0x7F;
    if (c == XON || c == XOFF) continue;
    const int32_t v = HexValue(c);
    if (v < 0) return kNo;
    out[digit / 2] = static_cast<uint8_t>(digit % 2 ? out[digit / 2] | v : v << 4);
    ++digit;
  }
  return kYes;
}

// Whether the header starting at `p` (its start `start` bytes long) is whole and good.
Look GoodHeader(const uint8_t* p, int32_t left, int32_t start) {
  const uint8_t format = p[start - 1];
  uint8_t bytes[9];
  p += start;
  left -= start;
  if (format == FormatHex) {
    const Look got = HexBytes(p, left, bytes);
    if (got != kYes) return got;
    return Crc16Block(7, 0, bytes) == 0 ? kYes : kNo;
  }
  const int32_t n = format == FormatBin32 ? 9 : 7;
  const Look got = BinaryBytes(p, left, n, bytes);
  if (got != kYes) return got;
  if (n == 9) return Crc32Block(9, 0xFFFFFFFFu, bytes) == kCrc32Residue ? kYes : kNo;
  return Crc16Block(7, 0, bytes) == 0 ? kYes : kNo;
}

// Moves the position past one data unit (a plain byte or an escape pair).
void PassDataUnit(Position& at) {
  if (at.checkLeft > 0) {
    at.between = --at.checkLeft == 0;
  } else {
    at.between = false;
  }
}

// Scans one contiguous run; returns how many bytes are stale. `stop` is set at the
// bytes the header search must see; `split` when the run ends before it can tell.
int32_t ScanRun(const uint8_t* p, int32_t run, int32_t checkBytes, Position& at, bool& stop,
                bool& split) {
  int32_t i = 0;
  while (i < run) {
    const uint8_t b = p[i];
    const int32_t left = run - i;
    if (b == ZPAD) {
      const int32_t start = HeaderStart(p + i, left);
      if (start == kMore) {
        split = true;
        return i;
      }
      if (start > 0) {
        const Look good = at.between ? kYes : GoodHeader(p + i, left, start);
        if (good == kYes) {
          stop = true;
          return i;
        }
        if (good == kMore) {
          split = true;
          return i;
        }
      }
      PassDataUnit(at);  // a "*" of the data
      ++i;
      continue;
    }
    if (b != CAN) {
      if (at.between && at.checkLeft == 0 && ((b & 0x7F) == XON || (b & 0x7F) == XOFF)) {
        ++i;  // the XON after a ZCRCW: still between subpackets
        continue;
      }
      PassDataUnit(at);
      ++i;
      continue;
    }
    int32_t cans = 1;
    while (cans < left && cans < kCancelRun && p[i + cans] == CAN) ++cans;
    if (cans >= kCancelRun) {  // the remote's cancel: for the header search to count
      stop = true;
      return i;
    }
    if (cans == left) {  // the run may go on beyond what has arrived
      split = true;
      return i;
    }
    if (cans > 1) {  // two to four: noise, and what follows is data again
      at = Position{};
      i += cans;
      continue;
    }
    if (IsFrameEnd(p[i + 1])) {  // the check bytes follow, then perhaps a header
      at.checkLeft = checkBytes;
      at.between = false;
    } else {
      PassDataUnit(at);
    }
    i += 2;
  }
  return i;
}

}  // namespace

void SkipStaleData(TransferState& state) {
  LookAhead& ring = ZmodemLookAhead();
  // The stale subpackets carry the check of the frame they belong to.
  const int32_t checkBytes = state.hdrFormat == FormatBin32 ? 4 : 2;
  Position at;
  int64_t dropped = 0;
  int32_t lastData = NowMs();
  while (state.status >= 0 && dropped < kMaxStale) {
    if (ring.Buffered() < kRefillBelow && ring.Fill(state, 1 << 16) < 0) return;
    int32_t run = 0;
    const uint8_t* p = ring.Peek(run);
    bool stop = false;
    bool split = false;
    const int32_t stale = run > 0 ? ScanRun(p, run, checkBytes, at, stop, split) : 0;
    ring.Skip(stale);
    dropped += stale;
    if (stop) return;
    if (stale > 0) {
      lastData = NowMs();
      continue;
    }
    // Nothing could be dropped: either the ring is empty, or it holds only the start
    // of something longer. One split by the ring's wrap is left to the header search.
    if (split && ring.Buffered() > run) return;
    if (TimeReached(NowMs(), lastData + kQuietMs)) return;
    if (RxEmpty(state.port) != 0 && IdleFn(state.port) < 0) return;
  }
}

}  // namespace xfer::zmodem
