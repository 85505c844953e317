// The port driver over an inherited POSIX descriptor: a serial tty, a
// pseudo-terminal, a socket or a pipe. It never opens or closes the descriptor.
#pragma once
#include <cstdint>

#include "xfer/port/port.h"

namespace xfer {

// Wraps descriptor `handle` (0 = standard input; when standard input is open for
// reading only, writes go to standard output). Never returns null: an allocation
// failure gives the null port, a descriptor that is not open a port whose status is
// PortErrBadPort. The descriptor's flags are put back on Close and on every exit.
Port* CreatePosixPort(int32_t handle, int32_t bitRate, int32_t parity, int32_t dataBits,
                      int32_t stopBits);

}  // namespace xfer
