// Skipping the stale end of a data stream.
//
// When the receiver finds a bad subpacket (or a ZDATA for the wrong position) it asks
// for the data again with ZRPOS. The sender only sees that request between two
// subpackets, so on a fast line several kilobytes it sent before are still on their
// way. Read as a header search, those bytes would count as line garbage (2048 of them
// end the transfer) and every "*" in them would come back as a bogus header (ten
// errors end the transfer). They are dropped here instead, up to the first byte pair
// that can start a real header (ZPAD followed by ZDLE or another ZPAD), or a possible
// cancel (two CAN in a row, which an escaped data stream never contains). The normal
// header search then takes over with its usual limits.
#include "xfer/engine/services.h"
#include "xfer/zmodem/frame.h"

namespace xfer::zmodem {
namespace {

constexpr int32_t kQuietMs = 100;           // the stream has ended when the line is quiet
constexpr int64_t kMaxStale = 1 << 20;      // never skip more than this
constexpr int32_t kRefillBelow = 1500;

bool CanStartHeader(uint8_t next) {
  const uint8_t c = next & 0x7F;
  return c == ZDLE || c == ZPAD || c == XON || c == XOFF;
}

// Scans one contiguous run; returns how many bytes are stale. `stop` is set at a byte
// pair the header search must see; `split` when the run ends in the first byte of a
// pair whose second byte is not visible yet.
int32_t ScanRun(const uint8_t* p, int32_t run, bool& stop, bool& split) {
  int32_t i = 0;
  while (i < run) {
    const uint8_t b = p[i];
    if (b != ZPAD && b != CAN) {
      ++i;
      continue;
    }
    if (i + 1 >= run) {
      split = true;
      return i;
    }
    const uint8_t next = p[i + 1];
    if ((b == ZPAD && CanStartHeader(next)) || (b == CAN && next == CAN)) {
      stop = true;
      return i;
    }
    i += b == CAN ? 2 : 1;  // an escape pair of the data, or a stray "*"
  }
  return i;
}

}  // namespace

void SkipStaleData(TransferState& state) {
  LookAhead& ring = ZmodemLookAhead();
  int64_t dropped = 0;
  int32_t lastData = NowMs();
  while (state.status >= 0 && dropped < kMaxStale) {
    if (ring.Buffered() < kRefillBelow && ring.Fill(state, 4000) < 0) return;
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
