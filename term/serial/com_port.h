// The terminal's one serial port: opened by name once at start-up, then written,
// polled and read through a handful of calls. All state is module-level, as the rest
// of the terminal expects.
//
// Device naming: port n (1-9) is the file "COMn" in the current directory when it
// exists (usually a symbolic link to a tty or pseudo-terminal), else /dev/ttyS(n-1).
// The descriptor is inheritable so that the transfer program started as a child can
// drive the same line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace term {

// Descriptor of the open COM device; 0 means the port is not open. The opened
// descriptor is always moved above the standard streams, so 0 never names an open
// port (descriptor 0 is the keyboard).
extern uint32_t ComHandle;
// Count of the most recent read or write on the port; informational only.
extern uint32_t ComIoCount;
// Receive-queue count taken by the last CharsWaiting call.
extern uint16_t ComInCount;
// Modem input lines from the last successful CarrierDetect: 0x80 DCD, 0x40 RI,
// 0x20 DSR, 0x10 CTS.
extern uint8_t ModemInputSignals;

// The operations the unit performs on the line. The device line works on
// ComHandle; tests install their own line to capture what is sent and to feed
// what is received.
class ComLine {
 public:
  virtual ~ComLine() = default;
  // Writes all bytes; returns the count written or -1.
  virtual int Write(const uint8_t* data, size_t length) = 0;
  // Bytes waiting to be read, or -1 when the query fails.
  virtual int Waiting() = 0;
  // Reads up to length bytes, waiting up to kComReadTimeoutMs for the first; the
  // count, 0 when nothing came in time, or -1.
  virtual int Read(uint8_t* data, size_t length) = 0;
  // Modem input lines as above, or -1 when the query fails.
  virtual int ModemLines() = 0;
  virtual void SetDtr(bool on) = 0;
  // False for a line without modem-status wires (a pseudo-terminal, a socket): its
  // carrier is then taken from the modem's result words in the received data.
  virtual bool HasModemLines() { return true; }
};

// How long a read waits for its first byte, like a serial driver's read time-out.
constexpr int kComReadTimeoutMs = 1000;

// Why the last OpenComPort failed.
enum class ComOpenFailure { None, NoDevice, Busy, BadSpeed };
extern ComOpenFailure LastComOpenFailure;

// Installs a line for the unit's operations; nullptr puts the device line back.
void SetComLine(ComLine* line);
// True while the operations work on the open device (no test line installed).
bool ComLineIsDevice();

// Clears the unit's state, as at program start.
void InitComUnit();

// The device path used for a port number: "COMn" in the current directory if it
// exists, else /dev/ttyS(n-1); empty for a number outside 1-9.
std::string ComDevicePath(int32_t port);

// Opens the port exclusively and sets the line to raw 8N1 at bitRate. False
// (ComHandle 0, the reason in LastComOpenFailure) when the device cannot be opened,
// is held by another program, or refuses the rate; a line whose rate cannot be set
// is still left raw, never in the mode it had.
//
// Exclusive means what Linux serial programs agree on: a UUCP lock file
// /var/lock/LCK..<device> holding the process number (when that directory is
// writable; a lock left by a process that no longer runs is taken over), an flock
// on the device, and TIOCEXCL so that further opens fail.
bool OpenComPort(int32_t port, int32_t bitRate);
// Closes the port and removes its lock (the program itself leaves the port to the
// end of the process; the lock file is removed at exit either way).
void CloseComPort();
// The lock file used for a device path: /var/lock/LCK.. and the device's name below
// /dev with "/" turned into "_" (LCK..ttyS0, LCK..pts_3).
std::string ComLockFileName(const std::string& devicePath);

void SendString(std::string_view s);
void SendChar(uint8_t c);
// True when bytes are waiting; the count goes to ComInCount (0 on failure).
bool CharsWaiting();
// Reads one byte, waiting up to kComReadTimeoutMs; on time-out c is 0 and
// ComIoCount 0.
void ReadComChar(uint8_t& c);
// Reads up to length bytes in one call (the main loop's block read); returns the
// count read, also left in ComIoCount, or 0 on failure.
size_t ReadComBlock(uint8_t* data, size_t length);
// True while the carrier (DCD) is present. On a line without modem-status wires (a
// pseudo-terminal to a software modem, a socket) the carrier follows the modem's
// result words in what was read: a line that starts with "CONNECT" raises it, one
// that starts with "NO CARRIER" drops it (the same words inside a board's text do
// not count). It is down at start and after the terminal's own hang-up, and is lost
// when the other end of the line goes away.
bool CarrierDetect();
// Whether the open line has modem-status wires (DCD, DTR).
bool ComHasModemLines();
// Marks the carrier of a line without modem wires as down (after a hang-up).
void DropSoftCarrier();
// Hangs up: DTR off for a second on a line with modem wires; without them the Hayes
// escape, 1.5 s of silence, "+++", 1.5 s of silence, then "ATH" and a carriage
// return, after which the carrier is down. sleep is the caller's pause (its clock).
void HangUpLine(void (*sleep)(int ms));
// Looks for the modem's result words in received bytes (every read does this).
void WatchModemWords(const uint8_t* data, size_t length);
// Raises or drops DTR only.
void SetComDtr(bool on);

}  // namespace term
