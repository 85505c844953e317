// Services every protocol builds on: set-up and clean-up, polling for progress and
// abort, opening the transfer file, status messages, sending with stall handling,
// purging, and the two receive look-ahead rings in front of the port.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "xfer/engine/transfer.h"

namespace xfer {

// Ten CAN then ten BS, sent when an XMODEM/YMODEM transfer fails.
extern const std::array<uint8_t, 20> CancelSequence;

[[nodiscard]] bool StartTransfer(TransferState& state);
[[nodiscard]] bool PollTransfer(TransferState& state);  // true: aborted and cleaned up
void EndTransfer(TransferState& state);
[[nodiscard]] bool OpenTransferFile(TransferState& state);
void ShowMessage(TransferState& state, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int32_t SendByte(TransferState& state, uint8_t byte);
int32_t SendBuffer(TransferState& state, const uint8_t* bytes, int32_t length);
[[nodiscard]] bool WaitQuiet(TransferState& state);
// The part of a name after the last "\" or "/", or failing that after the last ":".
const char* BaseName(const char* name);

// A receive ring in front of the port. Two process-wide instances.
//
// Bytes from the port are read straight into the ring, up to `maxRead` at a time.
// The ring keeps `maxRead` bytes of room past the wrap threshold, so a read always
// lands in one piece; a read never takes more than the room in front of the unread
// bytes, so nothing unread is ever overwritten.
class LookAhead {
 public:
  LookAhead(int32_t areaSize, int32_t wrapAt, bool checksAbort, int32_t maxRead = 1024);
  void Reset();
  void Append(const uint8_t* bytes, int32_t count);
  // The next byte, or -8 when none arrives within `ms` (-1: no limit). An empty ring
  // gives what ReadCharTimeout gives: one byte from the port.
  [[nodiscard]] int32_t Get(TransferState& state, int32_t ms);
  // Takes what the port holds, at most min(wanted, maxRead) bytes, in one read; the
  // count (0 when none waiting), or -16 when aborted (the ring that checks abort).
  int32_t Fill(TransferState& state, int32_t wanted);
  int32_t Buffered() const { return count_; }
  // True when the last read from the port took everything that was waiting there
  // (it got less than it asked for): reading again at once would most likely find
  // nothing, so a reader may go on with what the ring holds, or wait.
  bool PortDrained() const { return portDrained_; }
  // The unread bytes that lie in one piece at the read position (`run` of them, which
  // may be fewer than Buffered() when the ring has wrapped), for readers that take
  // many bytes at once; Skip then consumes n <= run of them as Get would.
  const uint8_t* Peek(int32_t& run) const {
    run = wrapMark_ != 0 ? wrapMark_ - readPos_ : count_;
    return area_.get() + readPos_;
  }
  void Skip(int32_t n) {
    readPos_ += n;
    count_ -= n;
    if (wrapMark_ != 0 && readPos_ >= wrapMark_) {
      readPos_ = 0;
      wrapMark_ = 0;
    }
  }

 private:
  int32_t Room() const;  // bytes that may be written at the write position
  int32_t ReadPort(TransferState& state, int32_t wanted);  // one ReadBlock into the ring
  int32_t TakeByte();

  std::unique_ptr<uint8_t[]> area_;
  int32_t areaSize_, wrapAt_;
  bool checksAbort_;
  int32_t maxRead_;
  int32_t readPos_ = 0, writePos_ = 0, wrapMark_ = 0, count_ = 0;
  bool portDrained_ = false;
};

LookAhead& XmodemLookAhead();  // 6000-byte area, wraps past 4000
// ZMODEM: reads of up to 32 KiB into a 96 KiB area that wraps past 64 KiB; checks abort.
LookAhead& ZmodemLookAhead();

}  // namespace xfer
