// Clock: monotonic milliseconds and local date conversions.
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Clock, MonotonicAdvancesAcrossSleep) {
  uint32_t start = MonotonicMs();
  SleepMs(20);
  int32_t elapsed = static_cast<int32_t>(MonotonicMs() - start);
  EXPECT_GE(elapsed, 20);
  EXPECT_LT(elapsed, 1000);
  start = MonotonicMs();
  SleepUs(15000);  // microseconds, not milliseconds
  elapsed = static_cast<int32_t>(MonotonicMs() - start);
  EXPECT_GE(elapsed, 15);
  EXPECT_LT(elapsed, 1000);
}

TEST(Clock, LocalTimeRoundTrip) {
  LocalTime lt{1995, 7, 14, 13, 45, 10};
  EXPECT_EQ(LocalFromTime(TimeFromLocal(lt)), lt);
}

}  // namespace
}  // namespace platform
