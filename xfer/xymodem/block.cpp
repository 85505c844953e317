// Block layout, checks, filler and the YMODEM file header.
#include "xfer/xymodem/block.h"

#include <cstdio>
#include <cstring>

#include "xfer/engine/crc.h"

namespace xfer {
namespace {

// At 896 or fewer bytes left, seven short blocks carry the rest with no more filler than one long
// block. At 897, eight short blocks take 1024 bytes, the same as one long block, so the long block
// saves seven block overheads.
constexpr size_t kLongBlockThreshold = 896;

bool IsDigit(uint8_t c, int base) { return c >= '0' && c < '0' + base; }

// Reads one number in `base` from `text` at `pos`, after blanks; -1 when there is
// none, when it is negative or too long, or when something other than a blank or the
// end follows it.
int64_t ReadNumber(std::span<const uint8_t> text, size_t& pos, int base) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos >= text.size() || !IsDigit(text[pos], base)) return -1;
  int64_t value = 0;
  for (; pos < text.size() && IsDigit(text[pos], base); ++pos) {
    // Checked before multiplying, so that value * base + digit cannot pass INT64_MAX; a number too
    // long for int64_t gives -1.
    if (value > (INT64_MAX - (base - 1)) / base) return -1;
    value = value * base + (text[pos] - '0');
  }
  // A blank or NUL ends the number; any other byte, as in "12x", makes it unknown.
  if (pos < text.size() && text[pos] != ' ' && text[pos] != '\0') return -1;
  return value;
}

}  // namespace

uint16_t BlockCheck(std::span<const uint8_t> data, bool crc) {
  return crc ? Crc16Block(data.size(), 0, data.data()) : ChecksumBlock(data.size(), data.data());
}

size_t EncodeBlock(uint8_t number, std::span<const uint8_t> data, bool crc, uint8_t* out) {
  // The start byte follows the data length: exactly 128 bytes gives SOH, and any other length
  // gives STX.
  out[0] = data.size() == kShortBlock ? kSoh : kStx;
  out[1] = number;
  // The complement lets a receiver check the number, e.g. block 3 is followed by 252.
  out[2] = static_cast<uint8_t>(255 - number);
  std::memcpy(out + 3, data.data(), data.size());
  size_t n = 3 + data.size();
  const uint16_t check = BlockCheck(data, crc);
  // CRC mode writes both bytes, high first; checksum mode writes only the low byte of the check.
  if (crc) out[n++] = static_cast<uint8_t>(check >> 8);
  out[n++] = static_cast<uint8_t>(check);
  return n;
}

BlockFault DecodeBlock(std::span<const uint8_t> wire, bool crc, DecodedBlock& out) {
  if (wire.empty() || (wire[0] != kSoh && wire[0] != kStx)) return BlockFault::BadStart;
  const size_t length = wire[0] == kSoh ? kShortBlock : kLongBlock;
  // The length comes from the start byte, e.g. STX with CRC needs 3 + 1024 + 2 = 1029 bytes.
  if (wire.size() < 3 + length + CheckLength(crc)) return BlockFault::Short;
  if (wire[1] != 255 - wire[2]) return BlockFault::BadNumbers;
  const std::span<const uint8_t> data = wire.subspan(3, length);
  const uint8_t* check = wire.data() + 3 + length;
  const uint16_t received = crc ? static_cast<uint16_t>(check[0] << 8 | check[1]) : check[0];
  if (BlockCheck(data, crc) != received) return BlockFault::BadCheck;
  out.number = wire[1];
  out.data = data;
  return BlockFault::None;
}

void FillBlock(uint8_t* block, size_t used, size_t blockSize) {
  // Does nothing when the file data already fill the block.
  if (used < blockSize) std::memset(block + used, 0, blockSize - used);
}

size_t NextBlockSize(int64_t remaining, bool longBlocks) {
  // A zero or negative remaining count always gives a short block.
  return longBlocks && remaining > static_cast<int64_t>(kLongBlockThreshold) ? kLongBlock
                                                                             : kShortBlock;
}

size_t EncodeFileHeader(const std::string& name, int64_t size, int64_t time,
                        uint8_t out[kLongBlock]) {
  // Zeroing first supplies the NUL after the name and the trailing NULs, and is the whole
  // end-of-batch block.
  std::memset(out, 0, kLongBlock);
  if (name.empty()) return kShortBlock;
  char numbers[64];
  const int n = std::snprintf(numbers, sizeof numbers, "%lld %llo 0",
                              static_cast<long long>(size < 0 ? 0 : size),
                              static_cast<unsigned long long>(time < 0 ? 0 : time));
  // The name, its NUL and the numbers, with at least one NUL after them.
  const size_t room = kLongBlock - 1 - static_cast<size_t>(n) - 1;
  // The name is cut so that the numbers end before the last byte, which stays NUL.
  const size_t nameLength = name.size() < room ? name.size() : room;
  std::memcpy(out, name.data(), nameLength);
  std::memcpy(out + nameLength + 1, numbers, static_cast<size_t>(n));
  const size_t used = nameLength + 1 + static_cast<size_t>(n);
  // E.g. the name "a.txt" with "1000 0 0" uses 5 + 1 + 8 = 14 bytes, so 128 is returned.
  return used < kShortBlock ? kShortBlock : kLongBlock;
}

FileHeader DecodeFileHeader(std::span<const uint8_t> data) {
  FileHeader header;
  const char* text = reinterpret_cast<const char*>(data.data());
  // Bounded by the span, so data without a NUL are not read past their end.
  const size_t nameLength = strnlen(text, data.size());
  // Only the kept name is cut; the numbers are still looked for after the full name's NUL.
  header.name.assign(text, nameLength < kHeaderNameMax ? nameLength : kHeaderNameMax);
  // With no NUL inside the data there is nothing after the name, so size and time stay unknown.
  if (header.name.empty() || nameLength >= data.size()) return header;
  std::span<const uint8_t> rest = data.subspan(nameLength + 1);
  size_t pos = 0;
  header.size = ReadNumber(rest, pos, 10);
  // The time is read only after a good size, since pos is only past the size when it was read.
  if (header.size >= 0) header.time = ReadNumber(rest, pos, 8);
  return header;
}

}  // namespace xfer
