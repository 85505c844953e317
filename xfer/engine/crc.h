// Block checks: the XMODEM arithmetic checksum (sum of the bytes modulo 256),
// CRC-16/XMODEM (polynomial 0x1021, MSB first, no reflection, no final
// XOR) and CRC-32 (reflected 0xEDB88320; the block operation does not complement).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace xfer {

extern const std::array<uint16_t, 256> Crc16Table;
extern const std::array<uint32_t, 256> Crc32Table;

constexpr uint32_t kCrc32Residue = 0xDEBB20E3;  // CRC-32 of data + its complement (LSB first)

inline uint16_t Crc16Byte(uint16_t crc, uint8_t b) {
  return static_cast<uint16_t>((crc << 8) ^ Crc16Table[((crc >> 8) ^ b) & 0xFF]);
}
inline uint32_t Crc32Byte(uint32_t crc, uint8_t b) {
  return (crc >> 8) ^ Crc32Table[(crc ^ b) & 0xFF];
}
// The arithmetic checksum of XMODEM blocks: the bytes added up, modulo 256.
uint8_t ChecksumBlock(size_t count, const uint8_t* bytes);
uint16_t Crc16Block(size_t count, uint16_t crc, const uint8_t* bytes);
uint32_t Crc32Block(size_t count, uint32_t crc, const uint8_t* bytes);
// The same as Crc32Block without the carry-less multiply path (for comparison in tests).
uint32_t Crc32BlockSliced(size_t count, uint32_t crc, const uint8_t* bytes);

}  // namespace xfer
