// Bit rates through the kernel's termios2 interface, so that rates without a Bxxx
// constant (250000, 31250, ...) can be set and read back.
#include "platform/serial_rate.h"

#include <cerrno>

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace platform::detail {

#if defined(__linux__)
namespace {

// Pairs each termios Bxxx code with its rate in bits per second; ReadBitRate scans it when the
// kernel reports a standard code.
struct RateCode {
  unsigned code;
  int32_t rate;
};
// clang-format off
constexpr RateCode kRates[] = {
    {B0, 0},           {B50, 50},         {B75, 75},         {B110, 110},
    {B134, 134},       {B150, 150},       {B200, 200},       {B300, 300},
    {B600, 600},       {B1200, 1200},     {B1800, 1800},     {B2400, 2400},
    {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
    {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
    {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000},
    {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
};
// clang-format on

}  // namespace

// Reads the termios2 settings. BOTHER means the rate is held in c_ospeed, a known code maps
// through kRates, and an unknown code also falls back to c_ospeed.
int32_t ReadBitRate(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return -1;
  unsigned code = t.c_cflag & CBAUD;
  if (code == BOTHER) return static_cast<int32_t>(t.c_ospeed);
  for (const RateCode& r : kRates)
    if (r.code == code) return r.rate;
  return static_cast<int32_t>(t.c_ospeed);
}

int WriteArbitraryBitRate(int fd, int32_t rate) {
  // Zero or negative rates are refused with EINVAL before any ioctl, so they never reach the
  // device.
  if (rate <= 0) {
    errno = EINVAL;
    return -1;
  }
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return -1;
  // A zero input-rate field means "same as output".
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER;
  t.c_ospeed = static_cast<speed_t>(rate);
  t.c_ispeed = static_cast<speed_t>(rate);
  return ioctl(fd, TCSETS2, &t) == 0 ? 0 : -1;
}

#else

// Without termios2, both calls fail with errno set to ENOTSUP, which callers see as -1.
int32_t ReadBitRate(int) {
  errno = ENOTSUP;
  return -1;
}

int WriteArbitraryBitRate(int, int32_t) {
  errno = ENOTSUP;
  return -1;
}

#endif

}  // namespace platform::detail
