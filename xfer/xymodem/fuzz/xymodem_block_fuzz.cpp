// Fuzzes the XMODEM/YMODEM block decoder and the YMODEM block 0 parser. The first
// byte chooses the check (odd: CRC-16, even: the checksum); the rest is one block as
// it came off the line. A block that decodes must encode back to the same bytes, and
// its data, read as block 0, must give a name no longer than the receiver keeps; the
// raw bytes are read as block 0 too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "xfer/xymodem/block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xfer;
  if (size == 0) return 0;
  const bool crc = data[0] & 1;
  const std::span<const uint8_t> wire(data + 1, size - 1);
  DecodedBlock block;
  if (DecodeBlock(wire, crc, block) == BlockFault::None) {
    if (block.data.size() != kShortBlock && block.data.size() != kLongBlock) __builtin_trap();
    if (block.data.data() < wire.data() ||
        block.data.data() + block.data.size() > wire.data() + wire.size()) {
      __builtin_trap();  // data outside the bytes read
    }
    uint8_t again[kMaxWireBlock];
    const size_t n = EncodeBlock(block.number, block.data, crc, again);
    if (n > wire.size() || std::memcmp(again, wire.data(), n) != 0) __builtin_trap();
    if (DecodeFileHeader(block.data).name.size() > kHeaderNameMax) __builtin_trap();
  }
  if (DecodeFileHeader(wire).name.size() > kHeaderNameMax) __builtin_trap();
  return 0;
}
