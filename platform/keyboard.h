// Decoding of terminal key sequences into PC key codes: a character code, or 0
// followed by a scan code for extended keys (Up 72, Down 80, Left 75, Right 77,
// PgUp 73, PgDn 81, Home 71, End 79, Ins 82, Del 83, F1-F10 59-68, F11 133, F12 134,
// Alt+letter the letter's scan code). A lone ESC followed by nothing within the
// time-out is the Esc key (27). The decoder never sleeps: time is an input.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace platform {

struct PcKey {
  uint8_t ch = 0;        // character code; 0 for an extended key
  uint8_t scan = 0;      // scan code of an extended key (0 for plain characters)
  bool shifted = false;  // Shift, Ctrl or Alt carried by the sequence
  friend bool operator==(const PcKey&, const PcKey&) = default;
};

class KeyDecoder {
 public:
  static constexpr uint32_t kEscTimeoutMs = 50;

  // Feeds one byte received from the terminal at time nowMs.
  void Feed(uint8_t byte, uint32_t nowMs);
  // Lets time pass: a pending lone ESC older than the time-out becomes the Esc key.
  void Tick(uint32_t nowMs);
  bool HasKey() const { return !keys_.empty(); }
  std::optional<PcKey> Next();
  // Queues a whole key as if it had been decoded (headless input, tests).
  void Push(PcKey key) { keys_.push_back(key); }
  // True while bytes of an unfinished sequence are held back.
  bool Pending() const { return !pending_.empty(); }

 private:
  void Resolve(bool timedOut);
  // Decodes one key (or drops one unknown sequence) from the front of pending_;
  // false when the bytes held are still the start of a possible sequence.
  bool DecodeOne(bool timedOut);
  bool DecodeEscape(bool timedOut);
  bool DecodeUtf8(bool timedOut);
  std::string pending_;
  uint32_t pendingSince_ = 0;
  std::deque<PcKey> keys_;
};

}  // namespace platform
