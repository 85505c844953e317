// The line of the ZMODEM fuzz targets: a port whose input is the fuzzer's bytes and
// whose output goes nowhere, and a clock that moves only when the engine idles, so
// that every time-out passes at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "xfer/engine/services.h"
#include "xfer/engine/transfer.h"
#include "xfer/port/port.h"

namespace xfer::fuzz {

class FuzzLine : public Port {
 public:
  FuzzLine(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  int32_t ReadChar() override {
    if (left_ == 0) return status = PortErrTimeout;
    --left_;
    return *data_++;
  }
  int32_t WriteChar(int32_t) override { return PortOk; }
  int32_t WriteBlock(const uint8_t*, int32_t length) override {
    count = length;
    return PortOk;
  }
  int32_t ReadBlock(uint8_t* buffer, int32_t length) override {
    const size_t n = left_ < static_cast<size_t>(length) ? left_ : static_cast<size_t>(length);
    if (n > 0) std::memcpy(buffer, data_, n);
    data_ += n;
    left_ -= n;
    count = static_cast<int32_t>(n);
    return PortOk;
  }
  int32_t RxCount() override { return static_cast<int32_t>(left_ > 1 << 30 ? 1 << 30 : left_); }
  int32_t TxCount() override { return 0; }
  int32_t ModemInput() override { return kModemDcd; }
  int32_t HoldRemote(int32_t) override { return PortOk; }
  bool Drained() const { return left_ == 0; }

 private:
  const uint8_t* data_;
  size_t left_;
};

inline int32_t fakeNow = 0;
inline int32_t FakeNow() { return fakeNow; }
inline int32_t FakeIdle(Port*) {
  fakeNow += 4;
  return 0;
}
inline int32_t NeverAbort(TransferState*) { return 0; }
inline void IgnoreMessage(const char*) {}

// The hooks every target sets once.
inline void InstallFakeTime() {
  SetNowMsSource(&FakeNow);
  SetIdleFn(&FakeIdle);
  SetAbortCheck(&NeverAbort);
}

}  // namespace xfer::fuzz
