// The ZMODEM readers: header search with garbage and cancel counting, hex and
// binary headers, and data subpackets read from the look-ahead ring, fed whole and
// in small pieces.
#include <gtest/gtest.h>

#include <cctype>

#include "xfer/engine/services.h"
#include "xfer/zmodem/frame.h"
#include "zmodem_test_support.h"

namespace xfer::ztest {
namespace {
using namespace zmodem;

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZmodemLookAhead().Reset();
    state.port = &port;
    state.protocol = KindZmodem;
    state.message = &CollectMessage;
    ASSERT_TRUE(StartTransfer(state));
    Messages.clear();
  }
  void TearDown() override {
    if (state.buffer) {
      state.status = 0;
      EndTransfer(state);
    }
  }
  std::string Hex(int32_t type, const HeaderData& d) {
    uint8_t out[kMaxHexHeader];
    return std::string(out, out + BuildHexHeader(type, d, out));
  }
  FakeClock clock;
  PeerPort port;
  TransferState state;
};

TEST_F(ReaderTest, ReadsEachHeaderFormat) {
  const HeaderData d{1, 2, 0x93, 0x18};
  port.FeedHex(ZRPOS, d);
  port.FeedBinary(ZDATA, d, false);
  port.FeedBinary(ZEOF, d, true);
  EXPECT_EQ(ReadHeader(state, true), ZRPOS);
  EXPECT_EQ(state.hdrFormat, FormatHex);
  EXPECT_EQ(state.hdrData, d);
  EXPECT_EQ(ReadHeader(state, true), ZDATA);
  EXPECT_EQ(state.hdrFormat, FormatBin16);
  EXPECT_EQ(ReadHeader(state, true), ZEOF);
  EXPECT_EQ(state.hdrFormat, FormatBin32);
  EXPECT_EQ(HeaderPosition(state), 0x18930201);
}

TEST_F(ReaderTest, UpperCaseHexDigitsAreRejected) {
  std::string h = Hex(ZRPOS, {0xab, 0xcd, 0xef, 0x1a});
  std::string upper = h;
  for (size_t i = 4; i < 18; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  ASSERT_NE(upper, h);
  port.Feed(upper);
  EXPECT_LT(ReadHeader(state, true), 0);
  port.Feed(h);
  EXPECT_EQ(ReadHeader(state, true), ZRPOS);
}

struct TrailerRow {
  const char* name;
  std::string after;
  bool accepted;
};

class HexTrailer : public ReaderTest, public ::testing::WithParamInterface<TrailerRow> {};

TEST_P(HexTrailer, OnlyCrLfXonOrNothingMayFollow) {
  // The header text without its CR LF XON, then the byte under test.
  for (bool throughRing : {false, true}) {
    ZmodemLookAhead().Reset();
    port.input.clear();
    std::string h = Hex(ZACK, {1, 2, 3, 4});
    h.resize(h.size() - 2);
    port.Feed(h + GetParam().after);
    if (throughRing) ZmodemLookAhead().Fill(state, 4000);  // the trailer is in the ring
    state.errorCount = 0;
    const int32_t t = ReadHeader(state, true);
    if (GetParam().accepted) {
      EXPECT_EQ(t, ZACK) << "ring " << throughRing;
    } else {
      EXPECT_LT(t, 0) << "ring " << throughRing;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HexTrailer,
    ::testing::Values(TrailerRow{"Cr", "\r", true}, TrailerRow{"Lf", "\n", true},
                      TrailerRow{"Xon", "\x11", true}, TrailerRow{"CrHighBit", "\x8d", true},
                      TrailerRow{"Nothing", "", true}, TrailerRow{"Letter", "X", false},
                      TrailerRow{"Star", "**", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, SubpacketAfterAHexHeaderStartsAfterTheWholeTrailer) {
  // As lrzsz sends ZSINIT: a hex header ending CR, LF with the high bit, XON, then a
  // CRC-16 subpacket holding one escaped NUL.
  std::string h = Hex(ZSINIT, {0, 0, 0, 0x40});
  h.resize(h.size() - 3);
  port.Feed(h + "\r\x8a\x11");
  port.FeedSubpacket(Bytes{0}, ZCRCW, false);
  ASSERT_EQ(ReadHeader(state, true), ZSINIT);
  EXPECT_EQ(ReadDataSubpacket(state), ZCRCW);
  EXPECT_EQ(state.blockLength, 1);
}

TEST_F(ReaderTest, FiveCanAbortFourDoNot) {
  port.Feed(std::string(4, '\x18'));
  port.Feed("ab");
  port.FeedHex(ZFIN);
  EXPECT_EQ(ReadHeader(state, true), ZFIN);
  EXPECT_EQ(state.status, 0);

  port.Feed(std::string(5, '\x18'));
  EXPECT_EQ(ReadHeader(state, true), ErrCancelled);
  EXPECT_EQ(state.status, ErrCancelled);
  EXPECT_TRUE(SawMessage("Transfer aborted by remote system"));
  // The transfer was ended: the buffer is gone and ten CAN answered the cancel.
  EXPECT_EQ(state.buffer, nullptr);
  EXPECT_NE(port.output.end(), std::search_n(port.output.begin(), port.output.end(), 10, 0x18));
}

TEST_F(ReaderTest, EscapedDataBytesInARowAreNotACancel) {
  // Six escaped bytes of a data stream seen by a header search: ZDLE, x, ZDLE, x ...
  port.Feed("\x18M\x18Q\x18P\x18S\x18X\x18M");
  port.FeedHex(ZACK);
  EXPECT_EQ(ReadHeader(state, true), ZACK);
  EXPECT_EQ(state.status, 0);
}

TEST_F(ReaderTest, ZpadNotFollowedByZdleIsTypeZero) {
  port.Feed("*x");
  EXPECT_EQ(ReadHeader(state, true), 0);
  EXPECT_EQ(state.hdrFormat, 0);
}

TEST_F(ReaderTest, TenSilentAttemptsEndWithTooManyErrors) {
  const int32_t start = FakeClock::now;
  EXPECT_EQ(ReadHeader(state, false), ErrTooManyErrors);
  EXPECT_EQ(state.status, ErrTooManyErrors);
  EXPECT_EQ(state.errorCount, 10);
  // Ten attempts of ten one-second waits, on the fake clock.
  EXPECT_GE(FakeClock::now - start, 100000);
  EXPECT_LT(FakeClock::now - start, 102000);
}

TEST_F(ReaderTest, GarbageLimitEndsTheTransfer) {
  port.Feed(std::string(2047, 'g'));
  port.FeedHex(ZACK);
  EXPECT_EQ(ReadHeader(state, true), ZACK);
  port.Feed(std::string(2048, 'g'));
  EXPECT_EQ(ReadHeader(state, true), ErrCancelled);
  EXPECT_TRUE(SawMessage("Incoming garbage"));
  EXPECT_TRUE(SawMessage("Exceeded garbage count"));
}

// ---- data subpackets -------------------------------------------------------------

struct SubpacketCase {
  size_t length;
  bool crc32;
  int32_t chunk;  // bytes the port hands over per read
};

class SubpacketRead : public ReaderTest, public ::testing::WithParamInterface<SubpacketCase> {};

TEST_P(SubpacketRead, RoundTripsWithinTheLimit) {
  const auto p = GetParam();
  port.readChunk = p.chunk;
  state.hdrFormat = p.crc32 ? FormatBin32 : FormatBin16;
  // Several subpackets in a row so that reading crosses the ring's wrap.
  for (int i = 0; i < 4; ++i) port.FeedSubpacket(Pattern(p.length, i), ZCRCG, p.crc32);
  port.FeedSubpacket(Pattern(p.length, 9), ZCRCW, p.crc32);
  for (int i = 0; i < 5; ++i) {
    const int32_t f = ReadDataSubpacket(state);
    ASSERT_EQ(f, i < 4 ? ZCRCG : ZCRCW) << i;
    ASSERT_EQ(state.blockLength, static_cast<int32_t>(p.length));
    EXPECT_EQ(Bytes(state.buffer, state.buffer + p.length), Pattern(p.length, i < 4 ? i : 9));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SubpacketRead,
                         ::testing::Values(SubpacketCase{0, false, 1 << 20},
                                           SubpacketCase{1, true, 1}, SubpacketCase{1000, false, 7},
                                           SubpacketCase{8192, true, 1 << 20},
                                           SubpacketCase{8192, false, 1}));

// Data crowded with escaped values puts escape pairs at every place of the reader's
// 16-byte windows, across their edges and next to each other; every length must come
// back exactly, whether the port hands over everything at once or a few bytes a time.
TEST_F(ReaderTest, CrowdedEscapesRoundTripAtEveryLength) {
  const Bytes set = {0x0D, 0x10, 0x11, 0x13, 0x18, 0x8D, 0x90, 0x91, 0x93};
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int32_t chunk : {1 << 20, 5}) {
    for (int density : {8, 50, 100}) {
      ZmodemLookAhead().Reset();
      port.input.clear();
      port.readChunk = chunk;
      state.hdrFormat = FormatBin32;
      std::vector<Bytes> sent;
      for (size_t length = 0; length < 100; ++length) {
        Bytes data(length);
        for (uint8_t& b : data) {
          b = static_cast<int>(next() % 100) < density ? set[next() % set.size()]
                                                       : static_cast<uint8_t>(next());
        }
        port.FeedSubpacket(data, ZCRCG, true);
        sent.push_back(data);
      }
      for (const Bytes& data : sent) {
        ASSERT_EQ(ReadDataSubpacket(state), ZCRCG) << chunk << " " << density << " " << data.size();
        ASSERT_EQ(Bytes(state.buffer, state.buffer + state.blockLength), data)
            << chunk << " " << density << " " << data.size();
      }
    }
  }
}

TEST_F(ReaderTest, SubpacketOverTheLimitIsRejected) {
  for (int32_t chunk : {1 << 20, 3}) {
    ZmodemLookAhead().Reset();
    port.input.clear();
    port.readChunk = chunk;
    state.hdrFormat = FormatBin32;
    port.FeedSubpacket(Pattern(8193, 1), ZCRCE, true);
    EXPECT_EQ(ReadDataSubpacket(state), ErrSubpacketTooLong) << chunk;
  }
}

TEST_F(ReaderTest, AnyEscapedValueAndRubCodesAreRead) {
  // A sender that escapes every control character, as lrzsz does with -e: ZDLE, then
  // the value XOR 0x40; 0x7F and 0xFF as "l" and "m".
  Bytes data;
  for (int v = 0; v < 256; ++v) data.push_back(static_cast<uint8_t>(v));
  Bytes wire;
  for (uint8_t b : data) {
    if (b == 0x7F || b == 0xFF) {
      wire.push_back(ZDLE);
      wire.push_back(b == 0x7F ? ZRUB0 : ZRUB1);
    } else if ((b & 0x60) == 0) {
      wire.push_back(ZDLE);
      wire.push_back(static_cast<uint8_t>(b ^ 0x40));
    } else {
      wire.push_back(b);
    }
  }
  Bytes tail(kStagingSize);
  tail.resize(BuildSubpacket(data.data(), data.size(), ZCRCE, false, tail.data()));
  // Keep the frame end and CRC as built, replace the data part with the fully escaped form.
  const size_t plain = EscapeInto(data.data(), data.size(), Bytes(2 * data.size()).data());
  wire.insert(wire.end(), tail.begin() + static_cast<long>(plain), tail.end());
  port.Feed(wire);
  state.hdrFormat = FormatBin16;
  ASSERT_EQ(ReadDataSubpacket(state), ZCRCE);
  EXPECT_EQ(Bytes(state.buffer, state.buffer + state.blockLength), data);
}

TEST_F(ReaderTest, BadChecksAreRejected) {
  for (bool crc32 : {false, true}) {
    Bytes wire(kStagingSize);
    const Bytes data = Pattern(300, 3);
    wire.resize(BuildSubpacket(data.data(), data.size(), ZCRCW, crc32, wire.data()));
    wire[100] ^= 0x01;  // a plain data byte of the pattern changes
    port.Feed(wire);
    state.hdrFormat = crc32 ? FormatBin32 : FormatBin16;
    EXPECT_EQ(ReadDataSubpacket(state), -1);
  }
  EXPECT_TRUE(SawMessage("Invalid CRC/32 in packet"));
}

TEST_F(ReaderTest, CancelInsideASubpacketEndsTheTransfer) {
  port.Feed("abc");
  port.Feed(std::string(6, '\x18'));
  state.hdrFormat = FormatBin32;
  EXPECT_EQ(ReadDataSubpacket(state), ErrCancelled);
  EXPECT_EQ(state.status, ErrCancelled);
  EXPECT_TRUE(SawMessage("Transfer aborted by remote system"));
}

TEST_F(ReaderTest, SilenceInsideASubpacketTimesOut) {
  port.Feed("abc");
  state.hdrFormat = FormatBin32;
  EXPECT_EQ(ReadDataSubpacket(state), PortErrTimeout);
}

}  // namespace
}  // namespace xfer::ztest
