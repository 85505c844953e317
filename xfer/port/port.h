// The serial port object of xfer. Everything that touches the line goes through a
// Port: common fields plus a table of operations that a driver fills in. Here the
// table is a class with virtual operations; the defaults answer PortErrUnsupported
// (-24) and set `status`, and a driver overrides what it implements.
//
// Results: 0 is success, a positive value is data (a byte, a count), a negative
// value is one of the status codes below.
#pragma once
#include <cstdint>
#include <functional>

namespace xfer {

enum PortStatusCode : int32_t {
  PortOk = 0,
  PortErrOs = -1,
  PortErrBadPort = -2,
  PortErrInUse = -3,
  PortErrNoMemory = -5,
  PortErrNullBuffer = -7,
  PortErrTimeout = -8,
  PortErrShortWrite = -9,
  PortErrUnsupported = -24,
  PortErrBadRate = -25,
  PortErrBadParity = -26,
  PortErrBadDataBits = -27,
  PortErrBadStopBits = -28,
};

constexpr int32_t kPortKindPosix = 16;  // the POSIX descriptor driver
constexpr int32_t kPortKindNull = -1;

// Modem input bits reported by ModemInput.
constexpr int32_t kModemCts = 0x10;
constexpr int32_t kModemDsr = 0x20;
constexpr int32_t kModemRi = 0x40;
constexpr int32_t kModemDcd = 0x80;

class Port {
 public:
  Port() = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  virtual ~Port() = default;

  Port* next = nullptr;  // list of open ports
  int32_t portId = 0;
  int32_t status = PortOk;
  int32_t kind = 0;
  int32_t count = 0;  // bytes moved by the last ReadBlock / WriteBlock
  // Bytes the reader waits for before it answers (the rest of a block), 0 when it
  // does not know. A driver that lets a slow stream gather may wait until about that
  // many have come; without it the reader's answer may be needed at any byte.
  int32_t expectedInput = 0;

  [[nodiscard]] virtual int32_t ReadChar();
  [[nodiscard]] virtual int32_t WriteChar(int32_t byte);
  // Default: unlinks the port from the list of open ports and frees it. After a
  // successful Close the object is gone.
  virtual int32_t Close();
  virtual int32_t SetLine(int32_t bitRate, int32_t parity, int32_t dataBits, int32_t stopBits);
  virtual int32_t SetXonXoff(int32_t on);
  virtual int32_t SetCtsHandshake(int32_t on);
  virtual int32_t SetDtr(int32_t on);
  virtual int32_t TxFree();
  virtual int32_t TxCount();
  virtual int32_t RxFree();
  virtual int32_t RxCount();
  virtual int32_t FlushTx();
  [[nodiscard]] virtual int32_t WriteBlock(const uint8_t* buffer, int32_t length);
  [[nodiscard]] virtual int32_t ReadBlock(uint8_t* buffer, int32_t length);
  virtual int32_t Dump(const std::function<void(const char*)>& output);
  virtual int32_t SendBreak(int32_t ms);
  virtual int32_t ModemInput();
  virtual int32_t LineErrors();
  virtual int32_t ClearLineErrors();
  virtual int32_t HoldRemote(int32_t on);
  Port* ClearStatus();

  // Not an operation of the table: how the idle hook waits for this port. It waits
  // up to `ms` milliseconds for the line to become ready (readable, or writable when
  // output is blocked). The default simply sleeps.
  virtual void IdleWait(int32_t ms);

  // Not an operation of the table either: for a writer that must hear the other side
  // while the line is full. Waits up to `ms` milliseconds until there is room to
  // write or input has arrived; the result has kReadyRoom and/or kReadyInput set, or
  // is 0 when the time ran out. A hang-up reads as room, so that the write that
  // follows fails and reports it. The default cannot tell and reports room at once.
  static constexpr int32_t kReadyRoom = 1;
  static constexpr int32_t kReadyInput = 2;
  virtual int32_t WaitRoomOrInput(int32_t ms);

 protected:
  int32_t Unsupported();
};

// List of open ports (newest first) and the port life cycle.
void InitPort(Port* port);     // puts the port at the head of the list
void ReleasePort(Port* port);  // unlinks it (if listed) and frees it
Port* OpenPortsHead();
Port* GetNullPort();  // the static null port: defaults, id -1, kind -1, status -5

// The idle hook, one for the process: called by every wait on the line (the waits
// below and the protocols' own). A negative result ends a wait that can fail with
// that result (WaitTicks cannot). SetIdleFn(nullptr) puts DefaultIdle back.
using IdleHookFn = int32_t (*)(Port* port);
extern IdleHookFn IdleFn;
void SetIdleFn(IdleHookFn hook);
int32_t DefaultIdle(Port* port);  // waits up to 4 ms for the port (null: sleeps), returns 0

// The millisecond clock of xfer and the waits built on it. NowMs may be replaced in
// tests (SetNowMsSource) so that long time-outs pass without real waiting.
int32_t NowMs();
void SetNowMsSource(int32_t (*source)());         // null restores the real clock
bool TimeReached(int32_t now, int32_t deadline);  // signed 32-bit comparison
[[nodiscard]] int32_t WaitMs(Port* port, int32_t ms);
void WaitTicks(int32_t ticks);

// Functions over the operations.
int32_t Carrier(Port* port);
int32_t RxEmpty(Port* port);
[[nodiscard]] int32_t ReadCharTimeout(Port* port, int32_t ms);
// The wait of ReadCharTimeout without the read: 0 once RxCount is not 0 (input, or an
// error that the next read reports), the idle hook's negative result (also left in
// `status`), or PortErrTimeout when `ms` (not -1) has passed.
[[nodiscard]] int32_t WaitForInput(Port* port, int32_t ms);
int32_t DrainInput(Port* port);

}  // namespace xfer
