// Real time by default; tests install their own.
#include "term/screen/time_source.h"

namespace term {

namespace {
LocalTimeFn nowFn = &platform::LocalNow;
SleepFn sleepFn = &platform::SleepMs;
}  // namespace

void SetTimeSource(LocalTimeFn now, SleepFn sleep) {
  nowFn = now != nullptr ? now : &platform::LocalNow;
  sleepFn = sleep != nullptr ? sleep : &platform::SleepMs;
}

platform::LocalTime LocalNow() { return nowFn(); }
void SleepMs(int ms) { sleepFn(ms); }

}  // namespace term
