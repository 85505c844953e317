// Services every protocol builds on: set-up and clean-up, polling for progress and
// abort, opening the transfer file, status messages, sending with stall handling,
// purging, and the two receive look-ahead rings in front of the port.
#pragma once
#include <array>
#include <memory>
#include <cstdint>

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
class LookAhead {
 public:
  LookAhead(int32_t areaSize, int32_t wrapAt, bool checksAbort);
  void Reset();
  void Append(const uint8_t* bytes, int32_t count);
  [[nodiscard]] int32_t Get(TransferState& state, int32_t ms);  // byte, or -8 on time-out
  int32_t Fill(TransferState& state, int32_t wanted);           // count, or -16 aborted
  int32_t Buffered() const { return count_; }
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
  std::unique_ptr<uint8_t[]> area_;
  int32_t areaSize_, wrapAt_;
  bool checksAbort_;
  int32_t readPos_ = 0, writePos_ = 0, wrapMark_ = 0, count_ = 0;
  std::array<uint8_t, 1024> transfer_{};
};

LookAhead& XmodemLookAhead();  // 6000-byte area, wraps past 4000
LookAhead& ZmodemLookAhead();  // 17000-byte area, wraps past 14000, checks abort

}  // namespace xfer
