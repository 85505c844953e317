// Default operations of a port, the list of open ports, the null port, the idle hook,
// and the millisecond clock with the waits and helpers built on the operations.
#include "xfer/port/port.h"

#include <array>

#include "platform/clock.h"

namespace xfer {
namespace {

Port* openPorts = nullptr;

class NullPortType final : public Port {};
NullPortType nullPort;

int32_t (*nowSource)() = nullptr;

}  // namespace

IdleHookFn IdleFn = DefaultIdle;
void SetIdleFn(IdleHookFn hook) { IdleFn = hook ? hook : DefaultIdle; }

int32_t DefaultIdle(Port* port) {
  // Waits until the line is ready rather than sleeping blindly, so that waiting costs
  // no processor time and a ready line is served at once.
  constexpr int32_t kIdleMs = 4;
  if (port != nullptr) {
    port->IdleWait(kIdleMs);
  } else {
    platform::SleepMs(kIdleMs);
  }
  return 0;
}

int32_t Port::Unsupported() {
  status = PortErrUnsupported;
  return PortErrUnsupported;
}

int32_t Port::ReadChar() { return Unsupported(); }
int32_t Port::WriteChar(int32_t) { return Unsupported(); }
int32_t Port::Close() {
  ReleasePort(this);
  return PortOk;
}
int32_t Port::SetLine(int32_t, int32_t, int32_t, int32_t) { return Unsupported(); }
int32_t Port::SetXonXoff(int32_t) { return Unsupported(); }
int32_t Port::SetCtsHandshake(int32_t) { return Unsupported(); }
int32_t Port::SetDtr(int32_t) { return Unsupported(); }
int32_t Port::TxFree() { return Unsupported(); }
int32_t Port::TxCount() { return Unsupported(); }
int32_t Port::RxFree() { return Unsupported(); }
int32_t Port::RxCount() { return Unsupported(); }
int32_t Port::FlushTx() { return Unsupported(); }
int32_t Port::WriteBlock(const uint8_t*, int32_t) { return Unsupported(); }
int32_t Port::ReadBlock(uint8_t*, int32_t) { return Unsupported(); }
int32_t Port::Dump(const std::function<void(const char*)>& output) {
  if (output) output("\nPort dump not supported for this driver\n");
  return Unsupported();
}
int32_t Port::SendBreak(int32_t) { return Unsupported(); }
int32_t Port::ModemInput() { return Unsupported(); }
int32_t Port::LineErrors() { return Unsupported(); }
int32_t Port::ClearLineErrors() { return Unsupported(); }
int32_t Port::HoldRemote(int32_t) { return Unsupported(); }
Port* Port::ClearStatus() {
  status = PortOk;
  return this;
}
void Port::IdleWait(int32_t ms) { platform::SleepMs(ms); }
int32_t Port::WaitRoomOrInput(int32_t) { return kReadyRoom; }

void InitPort(Port* port) {
  port->next = openPorts;
  openPorts = port;
}

void ReleasePort(Port* port) {
  if (port == nullptr) return;
  for (Port** link = &openPorts; *link != nullptr; link = &(*link)->next) {
    if (*link == port) {
      *link = port->next;
      break;
    }
  }
  port->next = nullptr;
  // The null port is static and never freed.
  if (port != &nullPort) delete port;
}

Port* OpenPortsHead() { return openPorts; }

Port* GetNullPort() {
  nullPort.next = nullptr;
  nullPort.portId = -1;
  nullPort.kind = kPortKindNull;
  nullPort.status = PortErrNoMemory;
  nullPort.count = 0;
  return &nullPort;
}

int32_t NowMs() {
  if (nowSource != nullptr) return nowSource();
  return static_cast<int32_t>(platform::MonotonicMs());
}

void SetNowMsSource(int32_t (*source)()) { nowSource = source; }

bool TimeReached(int32_t now, int32_t deadline) {
  // Signed difference, so the comparison survives the counter wrapping.
  return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(deadline)) >= 0;
}

int32_t WaitMs(Port* port, int32_t ms) {
  if (ms <= 0) return 0;
  const int32_t end =
      static_cast<int32_t>(static_cast<uint32_t>(NowMs()) + static_cast<uint32_t>(ms));
  while (!TimeReached(NowMs(), end)) {
    const int32_t r = IdleFn(port);
    if (r < 0) return r;
  }
  return 0;
}

void WaitTicks(int32_t ticks) {
  const int32_t end =
      static_cast<int32_t>(static_cast<uint32_t>(NowMs()) + static_cast<uint32_t>(ticks * 55));
  while (!TimeReached(NowMs(), end)) (void)IdleFn(nullptr);
}

int32_t Carrier(Port* port) {
  const int32_t r = port->ModemInput();
  if (r <= 0) return r;
  return r & kModemDcd;
}

int32_t RxEmpty(Port* port) {
  const int32_t r = port->RxCount();
  if (r < 0) return r;
  return r == 0 ? 1 : 0;
}

int32_t ReadCharTimeout(Port* port, int32_t ms) {
  const int32_t r = WaitForInput(port, ms);
  return r < 0 ? r : port->ReadChar();
}

int32_t WaitForInput(Port* port, int32_t ms) {
  const int32_t start = NowMs();
  const int32_t deadline =
      static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(ms));
  while (port->RxCount() == 0) {
    const int32_t r = IdleFn(port);
    if (r < 0) {
      port->status = r;
      return r;
    }
    if (ms != -1 && TimeReached(NowMs(), deadline)) return PortErrTimeout;
  }
  return 0;
}

int32_t DrainInput(Port* port) {
  // Large reads, so that draining keeps ahead of a fast line that is still sending
  // (64 bytes at a time cannot, and the drain then never ends).
  std::array<uint8_t, 16384> scratch;
  for (;;) {
    const int32_t r = port->ReadBlock(scratch.data(), static_cast<int32_t>(scratch.size()));
    if (r < 0 && r != PortErrTimeout) return r;
    if (port->count == 0) return 0;
  }
}

}  // namespace xfer
