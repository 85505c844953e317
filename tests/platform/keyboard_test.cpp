// Key decoder: every row is fed byte by byte and in one piece and must give the
// same keys; the ESC time-out is driven by the time passed in, never by sleeping.
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace platform {

// Printer that gtest finds by argument-dependent lookup in namespace platform, so a failed
// comparison of keys shows their fields. ch and scan are cast to int so they print as numbers
// rather than as raw characters.
void PrintTo(const PcKey& k, std::ostream* os) {
  *os << "{ch " << int(k.ch) << ", scan " << int(k.scan) << (k.shifted ? ", shifted}" : "}");
}

namespace {

// Base time handed to Feed and Tick. The decoder sees no clock of its own, so every time-out below
// is an offset from this value.
constexpr uint32_t kT0 = 1000;

// A plain character key: no scan code, never shifted.
PcKey Ch(uint8_t c) { return PcKey{c, 0, false}; }
// An extended key: ch is 0 and the key is told by its scan code, optionally marked shifted.
PcKey Ext(uint8_t scan, bool shifted = false) { return PcKey{0, scan, shifted}; }

// Pops keys until Next returns an empty optional, so the result holds every key decoded so far, in
// order, and the queue is left empty. Bytes still held back, such as a lone ESC before its
// time-out, stay inside the decoder.
std::vector<PcKey> Drain(KeyDecoder& d) {
  std::vector<PcKey> keys;
  while (auto k = d.Next()) keys.push_back(*k);
  return keys;
}

// Feeds the bytes, all at one moment, then lets the ESC time-out pass.
std::vector<PcKey> DecodeWhole(const std::string& bytes) {
  KeyDecoder d;
  for (char c : bytes) d.Feed(static_cast<uint8_t>(c), kT0);
  // Exactly kEscTimeoutMs after the feed, which LoneEscWaitsForTheTimeOut shows is the first
  // moment a held ESC is let out. This flushes a trailing lone ESC or an unfinished sequence into
  // keys.
  d.Tick(kT0 + KeyDecoder::kEscTimeoutMs);
  return Drain(d);
}

// Feeds one byte at a time, taking the keys out after each (as the console does).
std::vector<PcKey> DecodeBytewise(const std::string& bytes) {
  KeyDecoder d;
  std::vector<PcKey> keys;
  uint32_t t = kT0;
  for (char c : bytes) {
    // Each byte arrives 1 ms after the previous one, and Tick runs after every byte. A sequence
    // split across feeds must therefore still come out whole, and no time-out may fire early
    // between its bytes.
    d.Feed(static_cast<uint8_t>(c), t++);
    d.Tick(t);
    for (PcKey k : Drain(d)) keys.push_back(k);
  }
  // The final wait is measured from the time of the last byte, not from kT0.
  d.Tick(t + KeyDecoder::kEscTimeoutMs);
  for (PcKey k : Drain(d)) keys.push_back(k);
  return keys;
}

// One table row: name becomes the test name, bytes are what the terminal sends, and keys are the
// expected keys in order.
struct KeyRow {
  const char* name;
  std::string bytes;
  std::vector<PcKey> keys;
};
// Prints only the name, so a failing row is identified without dumping its bytes.
void PrintTo(const KeyRow& r, std::ostream* os) { *os << r.name; }

class KeyTable : public ::testing::TestWithParam<KeyRow> {};

// The same row must decode identically when fed in one piece and when fed byte by byte.
TEST_P(KeyTable, WholeAndBytewiseGiveTheKeys) {
  const KeyRow& row = GetParam();
  EXPECT_EQ(DecodeWhole(row.bytes), row.keys);
  EXPECT_EQ(DecodeBytewise(row.bytes), row.keys);
}

// clang-format off
const KeyRow kRows[] = {
    {"Up", "\x1b[A", {Ext(72)}},
    {"Down", "\x1b[B", {Ext(80)}},
    {"Right", "\x1b[C", {Ext(77)}},
    {"Left", "\x1b[D", {Ext(75)}},
    {"HomeCsi", "\x1b[H", {Ext(71)}},
    {"EndCsi", "\x1b[F", {Ext(79)}},
    {"UpApplication", "\x1bOA", {Ext(72)}},
    {"LeftApplication", "\x1bOD", {Ext(75)}},
    {"HomeSs3", "\x1bOH", {Ext(71)}},
    {"EndSs3", "\x1bOF", {Ext(79)}},
    {"F1", "\x1bOP", {Ext(59)}},
    {"F2", "\x1bOQ", {Ext(60)}},
    {"F3", "\x1bOR", {Ext(61)}},
    {"F4", "\x1bOS", {Ext(62)}},
    {"F1Vt", "\x1b[11~", {Ext(59)}},
    {"F5", "\x1b[15~", {Ext(63)}},
    {"F6", "\x1b[17~", {Ext(64)}},
    {"F7", "\x1b[18~", {Ext(65)}},
    {"F8", "\x1b[19~", {Ext(66)}},
    {"F9", "\x1b[20~", {Ext(67)}},
    {"F10", "\x1b[21~", {Ext(68)}},
    {"F11", "\x1b[23~", {Ext(133)}},
    {"F12", "\x1b[24~", {Ext(134)}},
    {"HomeVt", "\x1b[1~", {Ext(71)}},
    {"Insert", "\x1b[2~", {Ext(82)}},
    {"Delete", "\x1b[3~", {Ext(83)}},
    {"EndVt", "\x1b[4~", {Ext(79)}},
    {"PageUp", "\x1b[5~", {Ext(73)}},
    {"PageDown", "\x1b[6~", {Ext(81)}},
    {"HomeRxvt", "\x1b[7~", {Ext(71)}},
    {"EndRxvt", "\x1b[8~", {Ext(79)}},
    {"LinuxF1", "\x1b[[A", {Ext(59)}},
    {"LinuxF5", "\x1b[[E", {Ext(63)}},
    {"ShiftUp", "\x1b[1;2A", {Ext(72, true)}},
    {"CtrlRight", "\x1b[1;5C", {Ext(77, true)}},
    {"AltEnd", "\x1b[1;3F", {Ext(79, true)}},
    {"ShiftDelete", "\x1b[3;2~", {Ext(83, true)}},
    {"CtrlPageDown", "\x1b[6;5~", {Ext(81, true)}},
    {"ShiftF1", "\x1b[1;2P", {Ext(59, true)}},
    {"ShiftF3Ss3", "\x1bO2R", {Ext(61, true)}},
    {"CtrlF5", "\x1b[15;5~", {Ext(63, true)}},
    {"ShiftTab", "\x1b[Z", {Ext(15, true)}},
    {"AltQ", "\x1bq", {Ext(16, true)}},
    {"AltP", "\x1bp", {Ext(25, true)}},
    {"AltA", "\x1b" "a", {Ext(30, true)}},
    {"AltL", "\x1bl", {Ext(38, true)}},
    {"AltZ", "\x1bz", {Ext(44, true)}},
    {"AltM", "\x1bm", {Ext(50, true)}},
    {"AltShiftX", "\x1bX", {Ext(45, true)}},
    {"AltO", "\x1bO", {Ext(24, true)}},
    {"Esc", "\x1b", {Ch(27)}},
    {"EscEsc", "\x1b\x1b", {Ch(27), Ch(27)}},
    {"EscThenUp", "\x1b\x1b[A", {Ch(27), Ext(72)}},
    {"EscThenDigit", "\x1b" "1", {Ch(27), Ch('1')}},
    {"UnfinishedCsi", "\x1b[", {Ch(27), Ch('[')}},
    {"UnfinishedCsiParams", "\x1b[1;", {Ch(27), Ch('['), Ch('1'), Ch(';')}},
    {"Enter", "\r", {Ch(13)}},
    {"DelIsBackspace", "\x7f", {Ch(8)}},
    {"CtrlH", "\x08", {Ch(8)}},
    {"Tab", "\t", {Ch(9)}},
    {"CtrlC", "\x03", {Ch(3)}},
    {"Letters", "aZ", {Ch('a'), Ch('Z')}},
    {"TwoKeys", "\x1b[A\x1b[B", {Ext(72), Ext(80)}},
    {"KeyBetweenText", "x\x1b[6~y", {Ch('x'), Ext(81), Ch('y')}},
    {"UnknownSequenceDropped", "\x1b[200~x", {Ch('x')}},
    {"PrivateSequenceDropped", "\x1b[?1;2cx", {Ch('x')}},
    {"Utf8Accent", "\xc3\xa9", {Ch(0x82)}},
    {"Utf8Shade", "\xe2\x96\x91", {Ch(0xB0)}},
    {"Utf8NotInCodePage", "\xe2\x82\xac" "a", {Ch('a')}},
    {"BrokenUtf8", "\xc3" "a", {Ch(0xC3), Ch('a')}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Pending reports a held byte. One millisecond before the time-out no key exists yet. At the
// time-out the ESC becomes character 27 and nothing is left held.
TEST(KeyDecoder, LoneEscWaitsForTheTimeOut) {
  KeyDecoder d;
  d.Feed(0x1b, kT0);
  EXPECT_TRUE(d.Pending());
  d.Tick(kT0 + KeyDecoder::kEscTimeoutMs - 1);
  EXPECT_FALSE(d.HasKey());
  d.Tick(kT0 + KeyDecoder::kEscTimeoutMs);
  EXPECT_EQ(d.Next(), Ch(27));
  EXPECT_FALSE(d.Pending());
}

// The AltA row shows ESC followed at once by 'a' giving one Alt key. Here the 200 ms gap is past
// the time-out, so the same bytes give two plain keys.
TEST(KeyDecoder, LetterAfterTheTimeOutIsNotAlt) {
  KeyDecoder d;
  d.Feed(0x1b, kT0);
  d.Feed('a', kT0 + 200);  // no Tick in between: Feed itself must notice the time
  EXPECT_EQ(Drain(d), (std::vector<PcKey>{Ch(27), Ch('a')}));
}

// The sequence survives both the gaps between its bytes and a Tick in the middle, and still gives
// a single key rather than ESC, '[' and 'B'.
TEST(KeyDecoder, SequenceSplitWithinTheTimeOutStaysWhole) {
  KeyDecoder d;
  d.Feed(0x1b, kT0);
  d.Feed('[', kT0 + 30);
  d.Tick(kT0 + 60);  // 30 ms after the last byte: still waiting
  d.Feed('B', kT0 + 70);
  EXPECT_EQ(Drain(d), std::vector<PcKey>{Ext(80)});
}

// 0xFFFFFFF0 + 20 wraps to 0x4, which is numerically smaller than the feed time. The ESC must
// still be held there and released at the time-out, so elapsed time has to be taken modulo 2^32.
TEST(KeyDecoder, TimeOutSurvivesClockWrap) {
  KeyDecoder d;
  uint32_t t = 0xFFFFFFF0u;
  d.Feed(0x1b, t);
  d.Tick(t + 20);  // wrapped past zero, 20 ms later
  EXPECT_FALSE(d.HasKey());
  d.Tick(t + KeyDecoder::kEscTimeoutMs);
  EXPECT_EQ(d.Next(), Ch(27));
}

// Push puts a finished key straight into the queue without decoding. Next returns it once, then
// nothing.
TEST(KeyDecoder, PushedKeyComesOutAsIs) {
  KeyDecoder d;
  d.Push(Ext(59, true));
  EXPECT_EQ(d.Next(), Ext(59, true));
  EXPECT_FALSE(d.Next().has_value());
}

}  // namespace
}  // namespace platform
