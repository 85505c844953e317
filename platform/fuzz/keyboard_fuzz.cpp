// Fuzzes the key decoder: terminal key sequences (CSI and SS3 with modifiers, Alt
// with ESC, UTF-8) broken anywhere, with time passing between bytes so that the lone
// ESC time-out strikes in the middle of sequences too. Each byte is followed by a
// gap byte: its low bits say how long the terminal was silent before the next one.
#include <cstddef>
#include <cstdint>

#include "platform/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::KeyDecoder decoder;
  uint32_t now = 1000;
  for (size_t i = 0; i + 1 < size; i += 2) {
    decoder.Feed(data[i], now);
    now += (data[i + 1] & 0x0F) * 8;  // 0 to 120 ms: either side of the ESC time-out
    decoder.Tick(now);
    while (decoder.HasKey()) (void)decoder.Next();
  }
  now += 1000;
  decoder.Tick(now);
  while (decoder.HasKey()) (void)decoder.Next();
  if (decoder.Pending()) __builtin_trap();  // bytes held back after a whole second
  return 0;
}
