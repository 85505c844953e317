// Fuzzes the ZMODEM header reader: the header search with its garbage and cancel
// counts, and the hex, CRC-16 and CRC-32 header readers, fed whatever the line holds.
// Headers are read one after the other (with and without the once flag) until the
// line is empty or the reader has given up.
#include "xfer/zmodem/frame.h"
#include "xfer/zmodem/fuzz/fuzz_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xfer;
  fuzz::InstallFakeTime();
  fuzz::FuzzLine line(data, size);
  TransferState state;
  state.port = &line;
  state.protocol = KindZmodem;
  state.message = &fuzz::IgnoreMessage;
  ZmodemLookAhead().Reset();
  if (!StartTransfer(state)) return 0;
  for (int i = 0; state.status >= 0; ++i) {
    if (zmodem::ReadHeader(state, i % 2 == 0) >= 0) (void)zmodem::HeaderPosition(state);
    if (line.Drained() && ZmodemLookAhead().Buffered() == 0) break;
  }
  EndTransfer(state);
  return 0;
}
