// Monotonic millisecond clock, sleeps and local calendar time.
#pragma once
#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds from an arbitrary start, kept in 32 bits (it wraps after ~49 days;
// callers compare deadlines as signed differences).
uint32_t MonotonicMs();

// Sleeps for the given number of milliseconds (0 or less returns at once).
void SleepMs(int ms);
void SleepUs(int us);  // the same for microseconds

// A broken-down local date and time; month 1..12.
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

LocalTime LocalFromTime(std::time_t t);
// The time_t of a local date and time (mktime with DST decided by the system).
std::time_t TimeFromLocal(const LocalTime& lt);
LocalTime LocalNow();

}  // namespace platform
