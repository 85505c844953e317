// Bit-rate access beyond the standard Bxxx constants (kept apart from serial.cpp
// because the kernel's termios2 header cannot share a file with <termios.h>).
#pragma once
#include <cstdint>

namespace platform::detail {

// The output bit rate of a tty as the kernel holds it; -1 on failure.
int32_t ReadBitRate(int fd);
// Sets input and output rate to any value (Linux BOTHER); -1 when refused or
// unsupported on this system.
int WriteArbitraryBitRate(int fd, int32_t rate);

}  // namespace platform::detail
