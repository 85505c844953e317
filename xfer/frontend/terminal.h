// The terminal xfer draws its status box on and reads its abort key from: the
// terminal of standard error if that is a terminal and not the line, else /dev/tty
// if it opens and is not the line, else none (headless). The box is drawn on the
// alternate screen, so the shell's screen comes back unchanged at the end.
#pragma once
#include <cstdint>

namespace xfer {

// Attaches the console for a run on port descriptor `portFd`; headless when there
// is no suitable terminal or tests asked for it. True when a terminal is attached.
bool AttachTerminal(int32_t portFd);
// Gives the terminal back as it was (mode, normal screen, cursor).
void DetachTerminal();

// True when two descriptors refer to the same device, socket, pipe or file.
bool SameDevice(int a, int b);

}  // namespace xfer
