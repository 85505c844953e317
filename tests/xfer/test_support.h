// Test doubles shared by the xfer port and engine tests: a clock that only moves
// when the idle hook runs (so a 60-second time-out passes in microseconds) and a
// scripted port that records what is written and can be told to block.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "xfer/engine/transfer.h"
#include "xfer/port/port.h"

namespace xfer::test {

// The fake millisecond clock. While a TestClock exists, NowMs reads it and the
// engine's idle hook advances it by `step` milliseconds per call (and calls the
// optional `onIdle` hook, which may return a negative result to end the wait).
class TestClock {
 public:
  explicit TestClock(int32_t start = 1000, int32_t step = 4) {
    Now() = start;
    Step() = step;
    Calls() = 0;
    OnIdle() = nullptr;
    SetNowMsSource(&ReadNow);
    SetIdleFn(&Idle);
  }
  ~TestClock() {
    SetNowMsSource(nullptr);
    SetIdleFn(nullptr);
    OnIdle() = nullptr;
  }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  static int32_t& Now() {
    static int32_t now = 0;
    return now;
  }
  static int32_t& Step() {
    static int32_t step = 4;
    return step;
  }
  static int64_t& Calls() {
    static int64_t calls = 0;
    return calls;
  }
  // Called with the port and the number of the idle call (1 for the first).
  using IdleAction = int32_t (*)(Port* port, int64_t call);
  static IdleAction& OnIdle() {
    static IdleAction action = nullptr;
    return action;
  }

 private:
  static int32_t ReadNow() { return Now(); }
  static int32_t Idle(Port* port) {
    ++Calls();
    Now() = static_cast<int32_t>(static_cast<uint32_t>(Now()) + static_cast<uint32_t>(Step()));
    return OnIdle() ? OnIdle()(port, Calls()) : 0;
  }
};

// A port whose input is scripted and whose output is captured. It is not put on
// the list of open ports, so it may live on the stack (and must not be Closed).
class TestPort : public Port {
 public:
  std::deque<uint8_t> input;
  std::vector<uint8_t> output;
  int32_t modemLines = kModemDcd | kModemDsr | kModemCts;
  int32_t txQueued = 0;              // what TxCount answers (negative: that error)
  int32_t blocked = 0;               // >0: writes move nothing; <0: writes fail with it
  int32_t acceptPerWrite = 1 << 30;  // bytes a WriteBlock moves at most
  int32_t modemCalls = 0;

  void Feed(const std::string& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  std::string Output() const { return std::string(output.begin(), output.end()); }

  int32_t ReadChar() override {
    if (input.empty()) return PortErrTimeout;
    uint8_t b = input.front();
    input.pop_front();
    return b;
  }
  int32_t WriteChar(int32_t byte) override {
    if (blocked < 0) return Fail(blocked);
    if (blocked > 0) return Fail(PortErrShortWrite);
    output.push_back(static_cast<uint8_t>(byte));
    return PortOk;
  }
  int32_t WriteBlock(const uint8_t* buffer, int32_t length) override {
    count = 0;
    if (blocked < 0) return Fail(blocked);
    if (blocked == 0) count = length < acceptPerWrite ? length : acceptPerWrite;
    output.insert(output.end(), buffer, buffer + count);
    return count == length ? PortOk : PortErrShortWrite;
  }
  int32_t ReadBlock(uint8_t* buffer, int32_t length) override {
    count = 0;
    while (count < length && !input.empty()) {
      buffer[count++] = input.front();
      input.pop_front();
    }
    return count == length ? PortOk : PortErrTimeout;
  }
  int32_t RxCount() override { return static_cast<int32_t>(input.size()); }
  int32_t TxCount() override { return txQueued < 0 ? Fail(txQueued) : txQueued; }
  int32_t ModemInput() override {
    ++modemCalls;
    return modemLines < 0 ? Fail(modemLines) : modemLines;
  }

 private:
  int32_t Fail(int32_t code) {
    status = code;
    return code;
  }
};

}  // namespace xfer::test
