// Exact bytes of the ZMODEM writers: hex and binary headers, the escaped set, data
// subpackets and their checks. The expected CRCs are computed here bit by bit, apart
// from the engine's tables.
#include "xfer/zmodem/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "xfer/engine/crc.h"
#include "xfer/engine/services.h"
#include "zmodem_test_support.h"

namespace xfer::ztest {
namespace {
using namespace zmodem;

// Reference CRC-16 over the bytes, worked bit by bit with no table: the register starts at 0,
// shifts left, and XORs in the polynomial 0x1021 whenever the top bit leaves. No final XOR is
// applied.
uint16_t BitCrc16(const Bytes& bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    // Most significant bit first, so each byte enters the high half of the 16-bit register.
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// Reflected form: each byte enters the low end and the register shifts right with 0xEDB88320. It
// starts at all ones and is complemented at the end.
uint32_t BitCrc32(const Bytes& bytes) {  // CRC-32/ISO-HDLC, complemented
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// Four lower-case, zero-padded hex digits; for example 0x27 gives "0027". The fifth char holds the
// terminator.
std::string Hex4(uint16_t v) {
  char s[5];
  std::snprintf(s, sizeof s, "%04x", v);
  return s;
}

// The builder writes at most kMaxHexHeader bytes and returns how many it used; only those n bytes
// form the string.
std::string HexHeader(int32_t type, const HeaderData& d) {
  uint8_t out[kMaxHexHeader];
  size_t n = BuildHexHeader(type, d, out);
  return std::string(out, out + n);
}

TEST(HexHeader, ZrinitIsExactBytes) {
  // The CRC covers the type byte (1, matching the "01" below) followed by the four header bytes,
  // not the hex text that carries them.
  const uint16_t crc = BitCrc16({1, 0, 0, 0, 0x27});
  // Prefix, two type digits, eight data digits in order, four CRC digits, CR LF, then XON.
  const std::string expected = std::string(
                                   "**\x18"
                                   "B") +
                               "01" + "00000027" + Hex4(crc) + "\r\n\x11";
  EXPECT_EQ(HexHeader(ZRINIT, {0, 0, 0, 0x27}), expected);
}

TEST(HexHeader, XonFollowsAllButZackAndZfin) {
  // Of these ten types, only ZACK and ZFIN are expected without the trailing XON.
  for (int32_t type : {ZRQINIT, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZABORT, ZFIN, ZRPOS, ZEOF}) {
    const HeaderData d{0x12, 0xab, 0xcd, 0xef};
    const std::string h = HexHeader(type, d);
    Bytes raw = {static_cast<uint8_t>(type), 0x12, 0xab, 0xcd, 0xef};
    char digits[32];
    // "%02x" renders the type, for example 0x03 as "03". The data digits are fixed because d never
    // changes.
    std::snprintf(digits, sizeof digits, "%02x12abcdef%s", type, Hex4(BitCrc16(raw)).c_str());
    std::string expected = std::string(
                               "**\x18"
                               "B") +
                           digits + "\r\n";
    if (type != ZACK && type != ZFIN) expected += '\x11';
    EXPECT_EQ(h, expected) << "type " << type;
  }
}

TEST(HexHeader, ZrqinitIsPrecededByRz) {
  FakeClock clock;
  PeerPort port;
  TransferState state;
  state.port = &port;
  // A return of 0 means the write succeeded. The port output then holds "rz\r" followed by the
  // same bytes BuildHexHeader gives.
  ASSERT_EQ(WriteHexHeader(state, ZRQINIT, {}), 0);
  EXPECT_EQ(std::string(port.output.begin(), port.output.end()), "rz\r" + HexHeader(ZRQINIT, {}));
}

// Walks all 256 byte values. Each one in the set must become ZDLE followed by the byte XOR 0x40
// (for example 0x11 gives ZDLE 0x51), and every other value passes through alone.
TEST(Escaping, ExactlyTheNineValuesAreEscaped) {
  const std::vector<int> set = {0x0D, 0x10, 0x11, 0x13, 0x18, 0x8D, 0x90, 0x91, 0x93};
  for (int v = 0; v < 256; ++v) {
    const uint8_t b = static_cast<uint8_t>(v);
    // Two bytes is the most one escaped input byte can produce.
    uint8_t out[2] = {};
    const size_t n = EscapeInto(&b, 1, out);
    const bool escaped = std::find(set.begin(), set.end(), v) != set.end();
    if (escaped) {
      ASSERT_EQ(n, 2u) << v;
      EXPECT_EQ(out[0], ZDLE);
      EXPECT_EQ(out[1], b ^ 0x40);
    } else {
      ASSERT_EQ(n, 1u) << v;  // 0x7F and 0xFF among them
      EXPECT_EQ(out[0], b);
    }
  }
}

// Blocks are escaped many bytes at a time: escaped values at every position of a
// 16-byte piece, next to each other, at the end, and none at all must all come out as
// the one-byte-at-a-time definition says, and nothing may be written past the result.
TEST(Escaping, LongBlocksMatchTheBytewiseDefinition) {
  const std::vector<uint8_t> set = {0x0D, 0x10, 0x11, 0x13, 0x18, 0x8D, 0x90, 0x91, 0x93};
  // A fixed seed makes every run draw the same data, so a failing density and length can be
  // repeated.
  uint32_t seed = 7;
  auto next = [&seed] {
    // Linear congruential step. The shift drops the low 16 bits, whose short cycles would repeat
    // quickly.
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  // Density 0 tests pure copying; density 100 puts escaped bytes at every position, each next to
  // another.
  for (int density : {0, 1, 8, 50, 100}) {  // percent of bytes from the escaped set
    for (size_t length = 0; length < 200; ++length) {
      Bytes data(length);
      for (uint8_t& b : data) {
        // One draw picks whether the byte comes from the set, and a second picks the value. A
        // random byte can still land in the set by chance.
        b = static_cast<int>(next() % 100) < density ? set[next() % set.size()]
                                                     : static_cast<uint8_t>(next());
      }
      Bytes expected;
      for (uint8_t b : data) {
        if (EscapedSet[b]) expected.push_back(ZDLE);
        expected.push_back(EscapedSet[b] ? b ^ 0x40 : b);
      }
      // An all-escaped input writes exactly 2 * length bytes, so the extra 0xEE at the end must
      // survive. For length 0 it is the only byte.
      Bytes out(2 * length + 1, 0xEE);
      const size_t n = EscapeInto(data.data(), length, out.data());
      ASSERT_EQ(Bytes(out.begin(), out.begin() + n), expected) << density << " " << length;
      ASSERT_EQ(out.back(), 0xEE) << "written past twice the input";
    }
  }
}

TEST(BinaryHeader, Crc16AndCrc32FormsAreExact) {
  // 0x10 and 0x8D escape while 0x00 and 0x7F do not, so the escaped header mixes both cases.
  const HeaderData d{0x10, 0x00, 0x7F, 0x8D};  // two bytes of the escaped set
  // What the CRC covers: the type byte then the four data bytes.
  const Bytes raw = {ZDATA, 0x10, 0x00, 0x7F, 0x8D};
  auto escaped = [](const Bytes& in) {
    Bytes out;
    for (uint8_t b : in) {
      if (EscapedSet[b]) {
        out.push_back(ZDLE);
        out.push_back(b ^ 0x40);
      } else {
        out.push_back(b);
      }
    }
    return out;
  };
  for (bool crc32 : {false, true}) {
    Bytes tail = raw;
    if (crc32) {
      uint32_t c = BitCrc32(raw);
      // CRC-32 goes out least significant byte first, whereas CRC-16 below goes high byte first.
      for (int i = 0; i < 4; ++i) tail.push_back(static_cast<uint8_t>(c >> (8 * i)));
    } else {
      uint16_t c = BitCrc16(raw);
      tail.push_back(static_cast<uint8_t>(c >> 8));
      tail.push_back(static_cast<uint8_t>(c));
    }
    // ZPAD, ZDLE and the format byte stay unescaped; escaping starts at the type byte and runs
    // through the CRC.
    Bytes expected = {ZPAD, ZDLE, crc32 ? FormatBin32 : FormatBin16};
    Bytes esc = escaped(tail);
    expected.insert(expected.end(), esc.begin(), esc.end());
    uint8_t out[kMaxBinaryHeader];
    const size_t n = BuildBinaryHeader(ZDATA, d, crc32, out);
    EXPECT_EQ(Bytes(out, out + n), expected) << (crc32 ? "CRC-32" : "CRC-16");
  }
}

TEST(Subpacket, DataFrameEndCrcAndXonAreExact) {
  // 0x18 and 0x91 must escape, to ZDLE 0x58 and ZDLE 0xD1, while 0x7F and 0xFF pass unchanged.
  const Bytes data = {'A', 0x18, 0x7F, 0xFF, 0x91};
  for (uint8_t end : {ZCRCE, ZCRCG, ZCRCQ, ZCRCW}) {
    for (bool crc32 : {false, true}) {
      Bytes covered = data;
      // The check covers the data plus the frame-end byte, but not the ZDLE that precedes that
      // byte.
      covered.push_back(end);
      Bytes check;
      if (crc32) {
        uint32_t c = BitCrc32(covered);
        for (int i = 0; i < 4; ++i) check.push_back(static_cast<uint8_t>(c >> (8 * i)));
      } else {
        uint16_t c = BitCrc16(covered);
        check = {static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
      }
      // The end byte follows its ZDLE as is, not XORed with 0x40, which marks it apart from
      // escaped data.
      Bytes expected = {'A', ZDLE, 0x58, 0x7F, 0xFF, ZDLE, 0xD1, ZDLE, end};
      for (uint8_t b : check) {
        if (EscapedSet[b]) {
          expected.push_back(ZDLE);
          expected.push_back(b ^ 0x40);
        } else {
          expected.push_back(b);
        }
      }
      // Only ZCRCW adds XON after the check bytes.
      if (end == ZCRCW) expected.push_back(XON);
      Bytes out(kStagingSize);
      // The buffer shrinks to the length BuildSubpacket reports.
      out.resize(BuildSubpacket(data.data(), data.size(), end, crc32, out.data()));
      EXPECT_EQ(out, expected) << int(end) << " crc32=" << crc32;
    }
  }
}

TEST(Subpacket, CrcFollowsTheReceiversCapability) {
  FakeClock clock;
  // With CANFC32 in rxCaps, the frame must use the CRC-32 format; with 0 it must use CRC-16.
  for (int32_t caps : {0, CANFC32}) {
    PeerPort port;
    TransferState state;
    state.port = &port;
    state.protocol = KindZmodem;
    ASSERT_TRUE(StartTransfer(state));
    state.rxCaps = caps;
    // The header carries position 5, which f.Position() reads back below.
    WriteBinaryHeader(state, ZDATA, Pos(5));
    std::memcpy(state.buffer, "hello", 5);
    WriteDataSubpacket(state, 5, ZCRCW);
    // The single frame holds the header with its one ZCRCW subpacket.
    ASSERT_EQ(port.frames.size(), 1u);
    const Frame& f = port.frames[0];
    EXPECT_EQ(f.format, caps ? FormatBin32 : FormatBin16);
    ASSERT_EQ(f.subpackets.size(), 1u);
    EXPECT_TRUE(f.subpackets[0].crcOk);
    EXPECT_EQ(f.Position(), 5);
    EndTransfer(state);
  }
}

TEST(Crc32, ComplementLeastSignificantFirstGivesTheResidue) {
  // Sizes include the empty input. Appending the complemented CRC-32 least significant byte first
  // makes the running CRC over data plus check land on the fixed residue, whatever the data.
  for (size_t n : {0, 1, 9, 1000}) {
    Bytes data = Pattern(n, 7);
    uint32_t c = BitCrc32(data);
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(c >> (8 * i)));
    EXPECT_EQ(Crc32Block(data.size(), 0xFFFFFFFFu, data.data()), kCrc32Residue);
  }
}

}  // namespace
}  // namespace xfer::ztest
