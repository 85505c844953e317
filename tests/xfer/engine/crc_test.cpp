// Block checks: the standard check values, the table entries and the residues the
// receivers rely on.
#include "xfer/engine/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace xfer {
namespace {

const uint8_t* Bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(Crc16, CheckValueAndTable) {
  EXPECT_EQ(Crc16Block(9, 0, Bytes("123456789")), 0x31C3);
  EXPECT_EQ(Crc16Block(0, 0, Bytes("")), 0);
  EXPECT_EQ(Crc16Table[0], 0);
  EXPECT_EQ(Crc16Table[1], 0x1021);
  EXPECT_EQ(Crc16Table[255], 0x1EF0);
}

TEST(Crc16, ByteAndBlockAgree) {
  uint16_t crc = 0;
  for (const char* p = "123456789"; *p; ++p) crc = Crc16Byte(crc, static_cast<uint8_t>(*p));
  EXPECT_EQ(crc, 0x31C3);
}

// A block followed by its CRC, high byte first, runs to 0: the receivers of hex and
// CRC-16 headers test exactly that.
TEST(Crc16, BlockWithItsCrcGivesZero) {
  for (size_t length : {1u, 5u, 128u, 1024u}) {
    std::vector<uint8_t> block(length);
    for (size_t i = 0; i < length; ++i) block[i] = static_cast<uint8_t>(i * 37 + 11);
    uint16_t crc = Crc16Block(block.size(), 0, block.data());
    block.push_back(static_cast<uint8_t>(crc >> 8));
    block.push_back(static_cast<uint8_t>(crc & 0xFF));
    EXPECT_EQ(Crc16Block(block.size(), 0, block.data()), 0) << length;
  }
}

TEST(Crc32, CheckValueAndTable) {
  EXPECT_EQ(~Crc32Block(9, 0xFFFFFFFFu, Bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc32Table[0], 0u);
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
  // The block operation does not complement.
  EXPECT_EQ(Crc32Block(0, 0xFFFFFFFFu, Bytes("")), 0xFFFFFFFFu);
}

TEST(Crc32, ByteAndBlockAgree) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char* p = "123456789"; *p; ++p) crc = Crc32Byte(crc, static_cast<uint8_t>(*p));
  EXPECT_EQ(~crc, 0xCBF43926u);
}

// Data followed by the complement of its CRC-32, least significant byte first, runs
// to the fixed residue.
TEST(Crc32, DataWithComplementedCrcGivesTheResidue) {
  for (size_t length : {0u, 1u, 4u, 1024u, 8192u}) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 13 + 7);
    uint32_t crc = ~Crc32Block(data.size(), 0xFFFFFFFFu, data.data());
    for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<uint8_t>(crc >> shift));
    EXPECT_EQ(Crc32Block(data.size(), 0xFFFFFFFFu, data.data()), kCrc32Residue) << length;
  }
}

// The block operations take long blocks a word or 64 bytes at a time. Every length
// around the step sizes, every start alignment and several starting values must give
// exactly what the byte-at-a-time definition gives.
TEST(CrcBlocks, AgreeWithTheByteLoopForEveryLengthAndAlignment) {
  std::vector<uint8_t> data(4096 + 64);
  uint32_t seed = 12345;
  for (uint8_t& b : data) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  for (uint32_t start32 : {0xFFFFFFFFu, 0u, 0x12345678u}) {
    for (size_t offset = 0; offset < 16; offset += 3) {
      for (size_t length = 0; length <= 4096; length += (length < 300 ? 1 : 61)) {
        const uint8_t* p = data.data() + offset;
        uint32_t c32 = start32;
        uint16_t c16 = static_cast<uint16_t>(start32);
        for (size_t i = 0; i < length; ++i) {
          c32 = Crc32Byte(c32, p[i]);
          c16 = Crc16Byte(c16, p[i]);
        }
        ASSERT_EQ(Crc32Block(length, start32, p), c32) << length << " at " << offset;
        ASSERT_EQ(Crc32BlockSliced(length, start32, p), c32) << length << " at " << offset;
        ASSERT_EQ(Crc16Block(length, static_cast<uint16_t>(start32), p), c16)
            << length << " at " << offset;
      }
    }
  }
}

TEST(Checksum, AddsTheBytesModulo256) {
  const std::vector<uint8_t> ones(128, 0xFF);
  EXPECT_EQ(ChecksumBlock(ones.size(), ones.data()), 0x80);
  EXPECT_EQ(ChecksumBlock(0, ones.data()), 0x00);
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(ChecksumBlock(sizeof text, text), 0xDD);  // 477 modulo 256
}

}  // namespace
}  // namespace xfer
