// Blocks byte for byte: start byte, number and complement, checksum or CRC-16 (high
// byte first), the NUL filler, the block size a sender picks, and block 0's text.
#include "xfer/xymodem/block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xfer {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(uint8_t number, const Bytes& data, bool crc) {
  Bytes wire(kMaxWireBlock);
  wire.resize(EncodeBlock(number, data, crc, wire.data()));
  return wire;
}

// Sizes the buffer for the largest wire block, lets EncodeBlock fill it and shrinks it to the
// length EncodeBlock returns. The data goes in unpadded, so the callers here pass exactly 128 or
// 1024 bytes.
TEST(Block, ShortBlockWithChecksum) {
  const Bytes data(128, 0xFF);
  const Bytes wire = Encode(1, data, false);
  // The wire length is 3 header bytes + 128 data bytes + 1 checksum byte = 132, and the complement
  // byte is 255 - 1 = 254.
  ASSERT_EQ(wire.size(), 132u);
  EXPECT_EQ(wire[0], kSoh);
  EXPECT_EQ(wire[1], 1);
  EXPECT_EQ(wire[2], 254);
  EXPECT_EQ(Bytes(wire.begin() + 3, wire.begin() + 131), data);
  EXPECT_EQ(wire[131], 0x80);  // 128 x 0xFF, modulo 256
}

// With CRC the trailer is two bytes, so the length is 3 + 1024 + 2 = 1029. The complement of block
// 255 is 0, and the CRC is compared with BlockCheck over the whole padded 1024 bytes, not over the
// nine digits alone.
TEST(Block, LongBlockWithCrcHighByteFirst) {
  Bytes data(1024, 0);
  const std::string digits = "123456789";
  std::copy(digits.begin(), digits.end(), data.begin());
  // The CRC-16 of "123456789" is 0x31C3; 1015 NUL bytes after it move it on.
  Bytes nine(digits.begin(), digits.end());
  EXPECT_EQ(BlockCheck(nine, true), 0x31C3);
  const Bytes wire = Encode(255, data, true);
  ASSERT_EQ(wire.size(), 1029u);
  EXPECT_EQ(wire[0], kStx);
  EXPECT_EQ(wire[1], 255);
  EXPECT_EQ(wire[2], 0);
  const uint16_t crc = BlockCheck(data, true);
  EXPECT_EQ(wire[1027], crc >> 8);
  EXPECT_EQ(wire[1028], crc & 0xFF);
}

// Runs once per check mode: a clean round trip, then one corrupted copy per fault. Swapping the
// start byte gives BadStart, dropping the last byte gives Short, flipping a bit of the complement
// gives BadNumbers, and flipping a data byte (index 50) or the last trailer byte gives BadCheck.
TEST(Block, DecodeTakesWhatEncodeGivesAndNamesEachFault) {
  Bytes data(128);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  for (bool crc : {false, true}) {
    SCOPED_TRACE(crc);
    const Bytes wire = Encode(42, data, crc);
    DecodedBlock block;
    ASSERT_EQ(DecodeBlock(wire, crc, block), BlockFault::None);
    EXPECT_EQ(block.number, 42);
    EXPECT_EQ(Bytes(block.data.begin(), block.data.end()), data);

    Bytes bad = wire;
    bad[0] = kEot;
    EXPECT_EQ(DecodeBlock(bad, crc, block), BlockFault::BadStart);
    EXPECT_EQ(DecodeBlock(std::span<const uint8_t>(wire).first(wire.size() - 1), crc, block),
              BlockFault::Short);
    bad = wire;
    bad[2] ^= 1;
    EXPECT_EQ(DecodeBlock(bad, crc, block), BlockFault::BadNumbers);
    bad = wire;
    bad[50] ^= 0x10;
    EXPECT_EQ(DecodeBlock(bad, crc, block), BlockFault::BadCheck);
    bad = wire;
    bad.back() ^= 1;
    EXPECT_EQ(DecodeBlock(bad, crc, block), BlockFault::BadCheck);
  }
  // An empty input reports BadStart, not Short.
  EXPECT_EQ(DecodeBlock({}, true, *std::make_unique<DecodedBlock>()), BlockFault::BadStart);
}

// FillBlock(buffer, from, to) writes NUL over indexes 100 up to 128 and leaves the first 100 bytes
// as they were.
TEST(Block, FillerIsNul) {
  Bytes block(128, 0xAA);
  FillBlock(block.data(), 100, 128);
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 100), Bytes(100, 0xAA));
  EXPECT_EQ(Bytes(block.begin() + 100, block.end()), Bytes(28, 0));
}

// A long block needs the flag set and more than 896 bytes (seven short blocks) left. 897 takes one
// 1024-byte block with 127 bytes of filler, while 896 fits exactly in seven 128-byte blocks.
TEST(Block, LongBlocksOnlyWhenMoreThan896BytesRemain) {
  EXPECT_EQ(NextBlockSize(1000, true), 1024u);  // one 1024-byte block, 24 bytes filler
  EXPECT_EQ(NextBlockSize(897, true), 1024u);
  EXPECT_EQ(NextBlockSize(896, true), 128u);
  EXPECT_EQ(NextBlockSize(800, true), 128u);  // seven 128-byte blocks
  EXPECT_EQ(NextBlockSize(1 << 20, false), 128u);
}

std::string Text(const uint8_t* data, size_t n) { return std::string(data, data + n); }

// 01234567 is an octal literal, so the time field prints as 1234567 while the size prints in
// decimal. The text is NUL-padded to a 128-byte block, and EncodeFileHeader returns that length.
TEST(FileHeader, NameNulSizeAndOctalTime) {
  uint8_t data[kLongBlock];
  ASSERT_EQ(EncodeFileHeader("foo.bin", 1000, 01234567, data), 128u);
  const std::string expected = std::string("foo.bin") + '\0' + "1000 1234567 0";
  EXPECT_EQ(Text(data, expected.size()), expected);
  EXPECT_EQ(Text(data + expected.size(), 128 - expected.size()),
            std::string(128 - expected.size(), '\0'));
  const FileHeader header = DecodeFileHeader(std::span<const uint8_t>(data, 128));
  EXPECT_EQ(header.name, "foo.bin");
  EXPECT_EQ(header.size, 1000);
  EXPECT_EQ(header.time, 01234567);
}

// An empty name yields an all-NUL block with no fields. A zero size with a name is still written
// and decodes as 0, not as unknown (-1).
TEST(FileHeader, EmptyNameEndsTheBatchAndEmptyFileHasSizeZero) {
  uint8_t data[kLongBlock];
  ASSERT_EQ(EncodeFileHeader("", 0, 0, data), 128u);
  EXPECT_EQ(Text(data, 128), std::string(128, '\0'));
  EXPECT_TRUE(DecodeFileHeader(std::span<const uint8_t>(data, 128)).name.empty());

  ASSERT_EQ(EncodeFileHeader("empty", 0, 8, data), 128u);
  const FileHeader header = DecodeFileHeader(std::span<const uint8_t>(data, 128));
  EXPECT_EQ(header.name, "empty");
  EXPECT_EQ(header.size, 0);  // known, and zero
  EXPECT_EQ(header.time, 8);
}

// 120 name bytes + NUL + "123456789 777 0" (15 bytes) makes 136, too long for 128, so a 1024-byte
// block is used and the text still ends in NUL. One name byte more than the fitting case makes 129
// bytes.
TEST(FileHeader, TextThatDoesNotFit128BytesGoesAsALongBlock) {
  uint8_t data[kLongBlock];
  const std::string name(120, 'n');
  ASSERT_EQ(EncodeFileHeader(name, 123456789, 0777, data), 1024u);
  const std::string expected = name + '\0' + "123456789 777 0";
  EXPECT_EQ(Text(data, expected.size()), expected);
  EXPECT_EQ(data[expected.size()], 0);
  // Just fitting: the text and one NUL in 128 bytes.
  const std::string fits(128 - 1 - 7 - 1, 'f');  // "1 777 0" is 7 characters
  EXPECT_EQ(EncodeFileHeader(fits, 1, 0777, data), 128u);
  EXPECT_EQ(EncodeFileHeader(fits + "f", 1, 0777, data), 1024u);
}

// The 70-byte name fits the encoded block (70 + 1 + 5 + 1 = 77 bytes). Decoding keeps only its
// first 64 characters, and the size and time still parse.
TEST(FileHeader, ReceivedNameIsCutTo64) {
  uint8_t data[kLongBlock];
  const std::string name(70, 'a');
  ASSERT_EQ(EncodeFileHeader(name, 5, 6, data), 128u);
  const FileHeader header = DecodeFileHeader(std::span<const uint8_t>(data, 128));
  EXPECT_EQ(header.name, std::string(64, 'a'));
  EXPECT_EQ(header.size, 5);
  EXPECT_EQ(header.time, 6);
}

// Parsing stops at the first bad field. A negative, non-numeric, trailing-garbage or overflowing
// size leaves both values -1, while a bad time keeps the parsed size. Runs of spaces are skipped
// and extra fields ignored, so "  42   17 0 0" gives 42 and octal 17 = 15.
TEST(FileHeader, SizeOrTimeNotANumberOrNegativeIsUnknown) {
  struct Case {
    std::string fields;
    int64_t size, time;
  } cases[] = {
      {"1000 1234567", 1000, 01234567},
      {"1000", 1000, -1},
      {"", -1, -1},
      {"-5 1234", -1, -1},
      {"5 -1234", 5, -1},
      {"abc 1234", -1, -1},
      {"12abc 1234", -1, -1},
      {"12 89", 12, -1},  // not octal
      {"99999999999999999999999 1", -1, -1},
      {"7 1777777777777777777777777", 7, -1},
      {"  42   17 0 0", 42, 15},
  };
  // Each case is the name "f", a NUL and the field text, placed at the front of a zeroed 128-byte
  // block.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    std::vector<uint8_t> data(128, 0);
    const std::string text = std::string("f") + '\0' + c.fields;
    std::copy(text.begin(), text.end(), data.begin());
    const FileHeader header = DecodeFileHeader(data);
    EXPECT_EQ(header.name, "f");
    EXPECT_EQ(header.size, c.size);
    EXPECT_EQ(header.time, c.time);
  }
  // A name that fills the whole block has no fields at all.
  const std::vector<uint8_t> full(128, 'x');
  // With no NUL anywhere in the 128 bytes, the name is all there is, and it is still cut to 64
  // characters.
  const FileHeader header = DecodeFileHeader(full);
  EXPECT_EQ(header.name, std::string(64, 'x'));
  EXPECT_EQ(header.size, -1);
}

}  // namespace
}  // namespace xfer
