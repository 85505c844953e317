// Fuzzes the ZMODEM data-subpacket decoder (the in-place un-escaping, the byte-at-a-
// time path, frame ends, the length limit and the CRC-16 and CRC-32 checks). The
// first byte chooses the check (odd: CRC-32); the rest is the line.
#include "xfer/zmodem/frame.h"
#include "xfer/zmodem/fuzz/fuzz_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xfer;
  if (size == 0) return 0;
  fuzz::InstallFakeTime();
  fuzz::FuzzLine line(data + 1, size - 1);
  TransferState state;
  state.port = &line;
  state.protocol = KindZmodem;
  state.message = &fuzz::IgnoreMessage;
  ZmodemLookAhead().Reset();
  if (!StartTransfer(state)) return 0;
  state.hdrFormat = data[0] & 1 ? zmodem::FormatBin32 : zmodem::FormatBin16;
  while (state.status >= 0) {
    const int32_t end = zmodem::ReadDataSubpacket(state);
    if (end >= 0 && (state.blockLength < 0 || state.blockLength > zmodem::kMaxSubpacket)) {
      __builtin_trap();  // a subpacket longer than the buffer was accepted
    }
    if (line.Drained() && ZmodemLookAhead().Buffered() == 0) break;
  }
  EndTransfer(state);
  return 0;
}
