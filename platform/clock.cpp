// Monotonic millisecond clock, sleeps and local calendar time.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

uint32_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Only the low 32 bits are kept; callers compare deadlines as signed differences.
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

namespace {
void SleepFor(timespec req) {
  timespec rem{};
  // A signal must not cut the sleep short: continue with what remains.
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}
}  // namespace

void SleepMs(int ms) {
  if (ms > 0) SleepFor({ms / 1000, static_cast<long>(ms % 1000) * 1000000L});
}

void SleepUs(int us) {
  if (us > 0) SleepFor({us / 1000000, static_cast<long>(us % 1000000) * 1000L});
}

LocalTime LocalFromTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  return lt;
}

std::time_t TimeFromLocal(const LocalTime& lt) {
  std::tm tm{};
  tm.tm_year = lt.year - 1900;
  tm.tm_mon = lt.month - 1;
  tm.tm_mday = lt.day;
  tm.tm_hour = lt.hour;
  tm.tm_min = lt.minute;
  tm.tm_sec = lt.second;
  tm.tm_isdst = -1;  // let the system decide whether daylight saving applies
  return std::mktime(&tm);
}

LocalTime LocalNow() { return LocalFromTime(std::time(nullptr)); }

}  // namespace platform
