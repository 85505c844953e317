// Telnet escaping with every byte value, whole and byte by byte, and the option
// negotiation a board sees.
#include "tools/softmodem/telnet.h"

#include <gtest/gtest.h>

namespace softmodem {
namespace {

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s + s;  // twice, so 255 also meets its neighbours on both sides
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A codec that has agreed BINARY and SGA both ways.
TelnetCodec BinaryCodec() {
  TelnetCodec codec;
  std::string data, reply;
  codec.Opening();
  codec.Decode(Bytes({kIac, kDo, kOptBinary, kIac, kWill, kOptBinary, kIac, kDo, kOptSga, kIac,
                      kWill, kOptSga}),
               data, reply);
  EXPECT_EQ(reply, "");  // our own offers are not answered again
  EXPECT_EQ(data, "");
  return codec;
}

TEST(TelnetEncode, DoublesEveryIacAndNothingElse) {
  const std::string all = AllBytes();
  const std::string wire = TelnetEncode(all, true);
  ASSERT_EQ(wire.size(), all.size() + 2);
  std::string expected;
  for (char c : all) {
    expected += c;
    if (static_cast<uint8_t>(c) == kIac) expected += c;
  }
  EXPECT_EQ(wire, expected);
}

TEST(TelnetEncode, BareCrGetsNulOutsideBinary) {
  EXPECT_EQ(TelnetEncode("a\rb\r\n\r", false), std::string("a\r\0b\r\n\r\0", 8));
  EXPECT_EQ(TelnetEncode("a\rb", true), "a\rb");
}

TEST(TelnetDecode, AllByteValuesWholeAndOneByOne) {
  const std::string all = AllBytes();
  const std::string wire = TelnetEncode(all, true);
  TelnetCodec whole = BinaryCodec();
  std::string data, reply;
  whole.Decode(wire, data, reply);
  EXPECT_EQ(data, all);
  EXPECT_EQ(reply, "");

  TelnetCodec split = BinaryCodec();
  std::string data2;
  for (char c : wire) split.Decode(std::string_view(&c, 1), data2, reply);
  EXPECT_EQ(data2, all);
}

TEST(TelnetDecode, EncodeAfterNegotiationRoundTrips) {
  TelnetCodec codec = BinaryCodec();
  EXPECT_TRUE(codec.OurOption(kOptBinary));
  EXPECT_TRUE(codec.TheirOption(kOptBinary));
  const std::string all = AllBytes();
  std::string data, reply;
  TelnetCodec far = BinaryCodec();
  far.Decode(codec.Encode(all), data, reply);
  EXPECT_EQ(data, all);
}

TEST(TelnetDecode, CommandsAndSubnegotiationCarryNoData) {
  TelnetCodec codec;
  std::string data, reply;
  codec.Decode(
      Bytes({'a', kIac, 241 /* NOP */, 'b', kIac, kSb, 24, 1, kIac, kIac, 'x', kIac, kSe, 'c'}),
      data, reply);
  EXPECT_EQ(data, "abc");
  EXPECT_EQ(reply, "");
}

TEST(TelnetDecode, CrNulOutsideBinaryIsCr) {
  TelnetCodec codec;
  std::string data, reply;
  codec.Decode(std::string("x\r\0y\r\nz", 7), data, reply);
  EXPECT_EQ(data, "x\ry\r\nz");
}

TEST(TelnetNegotiation, AnswersOnceAndRefusesOtherOptions) {
  TelnetCodec codec;
  std::string data, reply;
  // A board that asks first: we agree to what we want (the board may echo), refuse
  // the rest (terminal type, window size, echoing on our side).
  codec.Decode(
      Bytes({kIac,     kWill, kOptEcho, kIac,    kDo,  24,  kIac,       kDo,  31,    kIac, kDo,
             kOptEcho, kIac,  kWill,    kOptSga, kIac, kDo, kOptBinary, kIac, kWill, 5}),
      data, reply);
  EXPECT_EQ(reply, Bytes({kIac,    kDo,  kOptEcho, kIac,       kWont,    24,    kIac,
                          kWont,   31,   kIac,     kWont,      kOptEcho, kIac,  kDo,
                          kOptSga, kIac, kWill,    kOptBinary, kIac,     kDont, 5}));
  EXPECT_TRUE(codec.TheirOption(kOptEcho));
  EXPECT_FALSE(codec.OurOption(kOptEcho));
  reply.clear();
  // Repeats change nothing and get no answer.
  codec.Decode(Bytes({kIac, kWill, kOptSga, kIac, kDo, kOptBinary}), data, reply);
  EXPECT_EQ(reply, "");
  // Switching off is acknowledged once.
  codec.Decode(Bytes({kIac, kDont, kOptBinary, kIac, kDont, kOptBinary}), data, reply);
  EXPECT_EQ(reply, Bytes({kIac, kWont, kOptBinary}));
  EXPECT_FALSE(codec.OurOption(kOptBinary));
  EXPECT_EQ(data, "");
}

TEST(TelnetNegotiation, RefusalOfOurOfferIsNotAnswered) {
  TelnetCodec codec;
  std::string data, reply;
  const std::string opening = codec.Opening();
  EXPECT_EQ(opening, Bytes({kIac, kWill, kOptBinary, kIac, kDo, kOptBinary, kIac, kWill, kOptSga,
                            kIac, kDo, kOptSga}));
  codec.Decode(Bytes({kIac, kDont, kOptBinary, kIac, kWont, kOptBinary}), data, reply);
  EXPECT_EQ(reply, "");
  EXPECT_FALSE(codec.OurOption(kOptBinary));
  EXPECT_FALSE(codec.TheirOption(kOptBinary));
}

}  // namespace
}  // namespace softmodem
