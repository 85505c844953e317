// Control of an inherited serial descriptor: a real tty, a pseudo-terminal, a socket
// or a pipe. Results: 0 or a count on success, -1 on failure with errno set.
#pragma once
#include <cstdint>

namespace platform {

enum class DescriptorKind { Closed, Tty, PseudoTerminal, Socket, Pipe, File, Other };

DescriptorKind ClassifyDescriptor(int fd);
bool DescriptorOpen(int fd);

// Bytes that can be read now (FIONREAD); -1 on error.
int ReadableCount(int fd);
// Bytes still queued for output: TIOCOUTQ on ttys, SIOCOUTQ on sockets; -1 with
// errno ENOTSUP where no count can be had (pipes, files).
int OutputQueueCount(int fd);

// Modem input lines as a bit set: 0x80 DCD, 0x40 RI, 0x20 DSR, 0x10 CTS.
// A real tty answers from TIOCMGET. A pseudo-terminal, socket or pipe has no modem
// lines: it reports DCD|DSR|CTS while the other end has not hung up, else 0.
int ModemLines(int fd);
// True when the other end of a pseudo-terminal, socket or pipe has gone (POLLHUP,
// or a read that fails with EIO).
bool PeerHungUp(int fd);

int SetXonXoff(int fd, bool on);  // IXON|IXOFF
int SetRtsCts(int fd, bool on);   // CRTSCTS
int SetDtr(int fd, bool on);      // TIOCMBIS / TIOCMBIC
int SendBreak(int fd, int ms);    // TIOCSBRK, wait, TIOCCBRK
int FlushInput(int fd);           // tcflush TCIFLUSH
int FlushOutput(int fd);          // tcflush TCOFLUSH
int DrainOutput(int fd);          // tcdrain

// The bit rate of a tty from termios; 0 for a descriptor that is not a tty.
int32_t BitRate(int fd);

// Raw 8N1 line (no echo, no CR/LF mapping, no signals) at any rate the device
// accepts; -1 when the device refuses the rate or rounds it by more than 2 %.
// Software flow control is switched off (call SetXonXoff afterwards to have it);
// hardware flow control is left as it was. Modem-control lines are not waited for
// (CLOCAL); ModemLines still reports them.
int SetRawLine(int fd, int32_t bitRate);

// Opens a serial device read-write, without becoming its controlling terminal and
// without waiting for carrier; the descriptor is inheritable (no close-on-exec) and
// blocking. -1 on failure.
int OpenSerialDevice(const char* path);

// Waits up to ms milliseconds for fd to become readable (and writable when
// wantWrite). Returns >0 when ready, 0 on time-out, -1 on error.
int WaitDescriptor(int fd, int ms, bool wantWrite);

}  // namespace platform
