// The terminal's view of time: local time of day and sleeps. Both can be replaced
// by a test, so that waits run on a test clock instead of real seconds.
#pragma once
#include "platform/clock.h"

namespace term {

using LocalTimeFn = platform::LocalTime (*)();
using SleepFn = void (*)(int ms);

// Installs a clock and a sleep; nullptr for either puts the real one back.
void SetTimeSource(LocalTimeFn now, SleepFn sleep);

platform::LocalTime LocalNow();
void SleepMs(int ms);

}  // namespace term
