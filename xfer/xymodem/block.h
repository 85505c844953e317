// XMODEM and YMODEM blocks as pure functions over byte spans: the block layout
// (SOH or STX, the block number and its complement, 128 or 1024 data bytes, one
// checksum byte or two CRC-16 bytes, high byte first), the filler of a block the file
// does not fill, the block size a sender chooses, and the file header of YMODEM
// block 0 (name, NUL, size in decimal, time in octal).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace xfer {

constexpr uint8_t kSoh = 1;
constexpr uint8_t kStx = 2;
constexpr uint8_t kEot = 4;
constexpr uint8_t kAck = 6;
constexpr uint8_t kNak = 21;
constexpr uint8_t kCan = 24;
constexpr uint8_t kCrcRequest = 'C';
constexpr uint8_t kStreamRequest = 'G';

constexpr size_t kShortBlock = 128;
constexpr size_t kLongBlock = 1024;
// Start byte, two number bytes, 1024 data bytes, two CRC bytes.
constexpr size_t kMaxWireBlock = 3 + kLongBlock + 2;
// The longest name a receiver keeps from block 0.
constexpr size_t kHeaderNameMax = 64;

// The check of a block's data: the CRC-16 or the arithmetic checksum.
uint16_t BlockCheck(std::span<const uint8_t> data, bool crc);
// Bytes of the check on the wire: 2 for CRC-16, 1 for the checksum.
constexpr size_t CheckLength(bool crc) { return crc ? 2 : 1; }

// Writes the block numbered `number` (modulo 256) with `data` (128 or 1024 bytes)
// into `out`, which holds at least kMaxWireBlock bytes; the count written.
size_t EncodeBlock(uint8_t number, std::span<const uint8_t> data, bool crc, uint8_t* out);

enum class BlockFault : uint8_t {
  None,
  BadStart,    // not SOH or STX
  Short,       // fewer bytes than the block start calls for
  BadNumbers,  // the number and the complement disagree
  BadCheck,    // the data do not match the check
};

struct DecodedBlock {
  uint8_t number = 0;
  std::span<const uint8_t> data;  // points into the wire bytes
};

// Takes one block as it came off the line, from its start byte on; bytes after
// the check are not looked at.
BlockFault DecodeBlock(std::span<const uint8_t> wire, bool crc, DecodedBlock& out);

// Completes a block of which `used` bytes hold file data with NUL filler up to
// `blockSize`.
void FillBlock(uint8_t* block, size_t used, size_t blockSize);

// The data size of the next block a sender sends: 1024 when more than 896 bytes
// remain and long blocks are in use, else 128.
size_t NextBlockSize(int64_t remaining, bool longBlocks);

// YMODEM block 0. A size or time of -1 is unknown.
struct FileHeader {
  std::string name;  // empty: the end of the batch
  int64_t size = -1;
  int64_t time = -1;  // seconds since 1970, UTC
};

// The data of block 0 for a file: the name, a NUL, then "size time 0" (time in octal),
// zero-filled to 128 bytes, or to 1024 bytes when the text does not fit 128. An empty
// name gives the 128 zero bytes that end a batch. Returns the data size (128 or 1024).
size_t EncodeFileHeader(const std::string& name, int64_t size, int64_t time,
                        uint8_t out[kLongBlock]);

// Reads block 0 data: the name (cut to kHeaderNameMax), then the size and time. A
// size or time that is missing, negative or not a number is unknown (-1).
FileHeader DecodeFileHeader(std::span<const uint8_t> data);

}  // namespace xfer
