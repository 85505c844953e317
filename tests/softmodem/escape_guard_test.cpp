// The "+++" escape against a 1000 ms guard time: each case is a list of bytes with
// the time each arrives, and the time at which the escape should complete (or none).
#include "tools/softmodem/escape_guard.h"

#include <gtest/gtest.h>

#include <vector>

namespace softmodem {
namespace {

struct Timed {
  uint32_t ms;
  char byte;
};

struct GuardCase {
  const char* name;
  std::vector<Timed> bytes;  // the call starts at 0
  int escapeAt;              // first ms at which Tick is true; -1 for never
};

const std::vector<GuardCase> kCases = {
    {"silence_plus_silence", {{1000, '+'}, {1100, '+'}, {1200, '+'}}, 2200},
    {"at_once_after_connect", {{10, '+'}, {20, '+'}, {30, '+'}}, -1},
    {"no_silence_before", {{1500, 'a'}, {1600, '+'}, {1700, '+'}, {1800, '+'}}, -1},
    {"data_before_then_silence", {{1500, 'a'}, {2500, '+'}, {2600, '+'}, {2700, '+'}}, 3700},
    {"too_slow_between", {{1000, '+'}, {2100, '+'}, {2200, '+'}}, -1},
    {"restart_after_slow_one", {{1000, '+'}, {2100, '+'}, {2200, '+'}, {2300, '+'}}, 3300},
    {"byte_after_third", {{1000, '+'}, {1100, '+'}, {1200, '+'}, {1900, 'x'}}, -1},
    {"fourth_plus", {{1000, '+'}, {1100, '+'}, {1200, '+'}, {1300, '+'}}, -1},
    {"two_only", {{1000, '+'}, {1100, '+'}}, -1},
    {"other_char", {{1000, '+'}, {1100, '-'}, {1200, '+'}}, -1},
};

class GuardTimes : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardTimes, EscapesExactlyWhenDue) {
  const GuardCase& c = GetParam();
  EscapeGuard guard;
  guard.Start(0, '+', 1000);
  size_t next = 0;
  int escaped = -1;
  for (uint32_t ms = 0; ms <= 6000 && escaped < 0; ms += 10) {
    if (guard.Tick(ms)) {
      escaped = static_cast<int>(ms);
      break;
    }
    while (next < c.bytes.size() && c.bytes[next].ms == ms) {
      guard.Data(static_cast<uint8_t>(c.bytes[next].byte), ms);
      ++next;
    }
  }
  EXPECT_EQ(escaped, c.escapeAt);
}

INSTANTIATE_TEST_SUITE_P(Table, GuardTimes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GuardTimes, DueTimeAndOtherEscapeCharacter) {
  EscapeGuard guard;
  guard.Start(0, '%', 200);
  EXPECT_EQ(guard.MsUntilDue(0), -1);
  guard.Data('%', 300);
  guard.Data('%', 350);
  guard.Data('%', 400);
  EXPECT_EQ(guard.MsUntilDue(450), 150);
  EXPECT_FALSE(guard.Tick(599));
  EXPECT_TRUE(guard.Tick(600));
  EXPECT_FALSE(guard.Tick(2000));  // once only
}

TEST(GuardTimes, EscapeAbove127IsSwitchedOff) {
  EscapeGuard guard;
  guard.Start(0, 200, 100);
  for (uint32_t ms : {500u, 510u, 520u}) guard.Data(200, ms);
  EXPECT_FALSE(guard.Tick(2000));
}

}  // namespace
}  // namespace softmodem
