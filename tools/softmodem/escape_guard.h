// The Hayes escape from a call back to command mode: a guard time of silence, three
// escape characters (S2), each within the guard time of the one before, and another
// guard time of silence. The characters themselves still go to the far end, as on a
// real modem. Pure: the caller gives the time of every byte and polls with Tick.
#pragma once
#include <cstdint>

namespace softmodem {

class EscapeGuard {
 public:
  // Starts watching at the start of a call (or a return to it) at `nowMs`.
  void Start(uint32_t nowMs, uint8_t escapeChar, uint32_t guardMs);
  // A byte from the terminal during the call.
  void Data(uint8_t byte, uint32_t nowMs);
  // True once the escape is complete (three characters and the silence after them);
  // the guard then starts over.
  bool Tick(uint32_t nowMs);
  // Milliseconds until Tick can next become true, or -1 when nothing is pending.
  int MsUntilDue(uint32_t nowMs) const;

 private:
  uint8_t escapeChar_ = '+';
  uint32_t guardMs_ = 1000;
  uint32_t lastByteMs_ = 0;
  int count_ = 0;  // escape characters seen after a silent guard time
};

}  // namespace softmodem
