// The terminal xfer draws its status box on and reads its abort key from: the
// terminal of standard error if that is a terminal and not the line, else /dev/tty
// if it opens and is not the line, else none (headless). The box is drawn on the
// alternate screen, so the shell's screen comes back unchanged at the end.
#pragma once
#include <cstdint>
#include <string_view>

namespace xfer {

// Attaches the console for a run on port descriptor `portFd`; headless when there
// is no suitable terminal or tests asked for it. True when a terminal is attached.
bool AttachTerminal(int32_t portFd);
// Gives the terminal back as it was (mode, normal screen, cursor).
void DetachTerminal();

// True when two descriptors refer to the same device, socket, pipe or file.
bool SameDevice(int a, int b);

// Writes a message for the user where the user sees it and never onto the line:
// standard error, else the controlling terminal, else nowhere. Under minicom,
// picocom or ssh the line is standard input and output, so standard output is no
// place for it.
void PrintForUser(std::string_view text);

// True when a descriptor is the line as far as messages for the user are concerned:
// the port descriptor, or with the line on standard input (/P0) that descriptor, or
// standard output when standard input is open for reading only. Our own controlling
// terminal never counts: messages are printed before or after the transfer, and
// that terminal is where the user reads them.
bool IsLineForUser(int fd);

}  // namespace xfer
