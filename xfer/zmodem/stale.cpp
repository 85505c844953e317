// Skipping the stale end of a data stream.
//
// When the receiver finds a bad subpacket (or a ZDATA for the wrong position) it asks
// for the data again with ZRPOS. The sender only sees that request between two
// subpackets, so on a fast line several kilobytes it sent before are still on their
// way. Read as a header search, those bytes would count as line garbage (2048 of them
// end the transfer) and every "*" in them would come back as a bogus header (ten
// errors end the transfer). They are dropped here instead, up to the first bytes
// that can start a real header (ZPAD followed by ZDLE and a format letter), or a
// cancel (five CAN in a row). A shorter run of CAN, which an
// escaped data stream never holds, is line noise and is dropped with the rest: the
// stream after it is still stale. The normal header search then takes over with its
// usual limits.
#include "xfer/engine/services.h"
#include "xfer/zmodem/frame.h"

namespace xfer::zmodem {
namespace {

constexpr int32_t kQuietMs = 100;       // the stream has ended when the line is quiet
constexpr int64_t kMaxStale = 1 << 20;  // never skip more than this
constexpr int32_t kRefillBelow = 1500;
constexpr int32_t kCancelRun = 5;  // CAN in a row that are the remote's cancel

// ZPAD starts a header when ZDLE and a format letter follow it; a hex header's first
// ZPAD is passed over and its second one taken. The data stream never holds ZDLE
// followed by "A", "B" or "C" (ZDLE introduces only escaped values and frame ends),
// while "**" turns up in random data every 64 KiB or so: taken for a header start,
// each would cost the receiver an error.
// Returns 1 for a header start, 0 for none, -1 when more bytes must be seen.
int StartsHeader(const uint8_t* p, int32_t left) {
  if (left < 2) return -1;
  const uint8_t second = p[1] & 0x7F;
  if (second != ZDLE) return 0;
  if (left < 3) return -1;
  const uint8_t format = p[2] & 0x7F;
  return format == FormatBin16 || format == FormatHex || format == FormatBin32 ? 1 : 0;
}

// Scans one contiguous run; returns how many bytes are stale. `stop` is set at the
// bytes the header search must see; `split` when the run ends before it can tell.
int32_t ScanRun(const uint8_t* p, int32_t run, bool& stop, bool& split) {
  int32_t i = 0;
  while (i < run) {
    const uint8_t b = p[i];
    if (b != ZPAD && b != CAN) {
      ++i;
      continue;
    }
    const int32_t left = run - i;
    if (b == ZPAD) {
      const int start = StartsHeader(p + i, left);
      if (start != 0) {
        (start > 0 ? stop : split) = true;
        return i;
      }
      ++i;  // a stray "*" of the data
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
    // One CAN: an escape pair of the data. Two to four: noise, and what follows is
    // data again.
    i += cans == 1 ? 2 : cans;
  }
  return i;
}

}  // namespace

void SkipStaleData(TransferState& state) {
  LookAhead& ring = ZmodemLookAhead();
  int64_t dropped = 0;
  int32_t lastData = NowMs();
  while (state.status >= 0 && dropped < kMaxStale) {
    if (ring.Buffered() < kRefillBelow && ring.Fill(state, 1 << 16) < 0) return;
    int32_t run = 0;
    const uint8_t* p = ring.Peek(run);
    bool stop = false;
    bool split = false;
    const int32_t stale = run > 0 ? ScanRun(p, run, stop, split) : 0;
    ring.Skip(stale);
    dropped += stale;
    if (stop) return;
    if (stale > 0) {
      lastData = NowMs();
      continue;
    }
    // Nothing could be dropped: either the ring is empty, or it holds only the first
    // byte of a pair. A pair split by the ring's wrap is left to the header search.
    if (split && ring.Buffered() > run) return;
    if (TimeReached(NowMs(), lastData + kQuietMs)) return;
    if (RxEmpty(state.port) != 0 && IdleFn(state.port) < 0) return;
  }
}

}  // namespace xfer::zmodem
