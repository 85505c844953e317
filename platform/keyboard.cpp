// Terminal key sequences to PC key codes. The sequences are xterm's and the VT220's:
// CSI letter and SS3 letter for the cursor keys, Home, End and F1-F4, CSI n ~ for the
// editing keys and F5-F12, with an optional ";m" modifier parameter (m > 1 means
// Shift, Alt or Ctrl). ESC followed by a letter is Alt+letter. UTF-8 characters are
// turned into their code-page-437 bytes. DEL (0x7F), which most terminals send for
// the Backspace key, is reported as backspace 8 as on the PC.
#include "platform/keyboard.h"

#include "platform/screen.h"

namespace platform {
namespace {

constexpr uint8_t kEsc = 0x1B;

struct LetterKey {
  char final;
  uint8_t scan;
};
// CSI or SS3 followed by this letter.
constexpr LetterKey kLetterKeys[] = {
    {'A', 72}, {'B', 80}, {'C', 77}, {'D', 75}, {'H', 71},
    {'F', 79}, {'P', 59}, {'Q', 60}, {'R', 61}, {'S', 62},
};

struct NumberKey {
  int number;
  uint8_t scan;
};
// CSI number ~ (VT220 editing keys and function keys; 7 and 8 are rxvt's Home/End).
constexpr NumberKey kNumberKeys[] = {
    {1, 71},  {2, 82},  {3, 83},  {4, 79},  {5, 73},   {6, 81},   {7, 71},
    {8, 79},  {11, 59}, {12, 60}, {13, 61}, {14, 62},  {15, 63},  {17, 64},
    {18, 65}, {19, 66}, {20, 67}, {21, 68}, {23, 133}, {24, 134},
};

// Scan codes of the letter keys, for Alt+letter.
constexpr uint8_t kLetterScan[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A-M
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // N-Z
};

constexpr uint8_t kShiftTabScan = 15;

bool IsLetter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

PcKey Extended(uint8_t scan, bool shifted) { return PcKey{0, scan, shifted}; }

// Parameters of a control sequence: "n;m" -> {n, m}; missing values are 0.
struct Params {
  int first = 0;
  int modifier = 0;
  bool valid = true;
};

Params ParseParams(std::string_view text) {
  Params p;
  int index = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      int& v = index == 0 ? p.first : p.modifier;
      if (index <= 1 && v < 10000) v = v * 10 + (c - '0');
    } else if (c == ';') {
      ++index;
    } else {
      p.valid = false;  // private parameters ("?", "<", ...) are not keys
    }
  }
  return p;
}

// The key for a complete sequence: `intro` '[' or 'O', `params` between the intro
// and the final byte. Nothing for sequences that are not keys.
std::optional<PcKey> KeyForSequence(std::string_view params, char final) {
  Params p = ParseParams(params);
  if (!p.valid) return std::nullopt;
  bool shifted = p.modifier > 1;
  if (final == '~') {
    for (const NumberKey& k : kNumberKeys)
      if (k.number == p.first) return Extended(k.scan, shifted);
    return std::nullopt;
  }
  if (final == 'Z') return Extended(kShiftTabScan, true);
  // Some terminals put the modifier first in SS3 sequences ("ESC O 2 P").
  if (p.modifier == 0 && p.first > 1) shifted = true;
  for (const LetterKey& k : kLetterKeys)
    if (k.final == final) return Extended(k.scan, shifted);
  return std::nullopt;
}

}  // namespace

void KeyDecoder::Feed(uint8_t byte, uint32_t nowMs) {
  Tick(nowMs);  // a lone ESC that has waited long enough is the Esc key
  pending_ += static_cast<char>(byte);
  pendingSince_ = nowMs;
  Resolve(false);
}

void KeyDecoder::Tick(uint32_t nowMs) {
  if (!pending_.empty() &&
      static_cast<int32_t>(nowMs - pendingSince_) >= static_cast<int32_t>(kEscTimeoutMs))
    Resolve(true);
}

std::optional<PcKey> KeyDecoder::Next() {
  if (keys_.empty()) return std::nullopt;
  PcKey key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::Resolve(bool timedOut) {
  while (!pending_.empty() && DecodeOne(timedOut)) {
  }
}

bool KeyDecoder::DecodeOne(bool timedOut) {
  uint8_t b0 = static_cast<uint8_t>(pending_[0]);
  if (b0 == kEsc) return DecodeEscape(timedOut);
  if (b0 >= 0xC2 && b0 <= 0xF4) return DecodeUtf8(timedOut);
  keys_.push_back(PcKey{static_cast<uint8_t>(b0 == 0x7F ? 8 : b0), 0, false});
  pending_.erase(0, 1);
  return true;
}

// pending_ starts with ESC.
bool KeyDecoder::DecodeEscape(bool timedOut) {
  if (pending_.size() == 1) {
    if (!timedOut) return false;
    keys_.push_back(PcKey{kEsc, 0, false});
    pending_.clear();
    return true;
  }
  uint8_t b1 = static_cast<uint8_t>(pending_[1]);
  if (b1 == '[' || b1 == 'O') {
    // The Linux console sends F1-F5 as ESC [ [ A ... ESC [ [ E.
    if (b1 == '[' && pending_.size() >= 3 && pending_[2] == '[') {
      if (pending_.size() < 4) {
        if (!timedOut) return false;
      } else {
        char f = pending_[3];
        if (f >= 'A' && f <= 'E')
          keys_.push_back(Extended(static_cast<uint8_t>(59 + (f - 'A')), false));
        pending_.erase(0, 4);
        return true;
      }
    } else {
      size_t i = 2;
      while (i < pending_.size() && static_cast<uint8_t>(pending_[i]) >= 0x20 &&
             static_cast<uint8_t>(pending_[i]) <= 0x3F)
        ++i;
      if (i < pending_.size()) {
        uint8_t final = static_cast<uint8_t>(pending_[i]);
        if (final >= 0x40 && final <= 0x7E) {
          if (auto key = KeyForSequence(std::string_view(pending_).substr(2, i - 2),
                                        static_cast<char>(final)))
            keys_.push_back(*key);
          pending_.erase(0, i + 1);
        } else {
          // Not a sequence after all: drop what was parsed and decode the rest.
          pending_.erase(0, i);
        }
        return true;
      }
      if (!timedOut) return false;
      // ESC O alone, after the time-out, was Alt+O.
      if (b1 == 'O' && pending_.size() == 2) {
        keys_.push_back(Extended(kLetterScan['O' - 'A'], true));
        pending_.clear();
        return true;
      }
    }
    // An unfinished sequence that timed out: the ESC was the Esc key and the bytes
    // after it are ordinary characters.
    keys_.push_back(PcKey{kEsc, 0, false});
    pending_.erase(0, 1);
    return true;
  }
  if (IsLetter(b1)) {
    int index = (b1 | 0x20) - 'a';
    keys_.push_back(Extended(kLetterScan[index], true));
    pending_.erase(0, 2);
    return true;
  }
  // ESC followed by anything else (another ESC, a digit, ...): the Esc key, and the
  // next byte is decoded on its own.
  keys_.push_back(PcKey{kEsc, 0, false});
  pending_.erase(0, 1);
  return true;
}

// pending_ starts with a UTF-8 lead byte.
bool KeyDecoder::DecodeUtf8(bool timedOut) {
  uint8_t b0 = static_cast<uint8_t>(pending_[0]);
  size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  for (size_t i = 1; i < pending_.size() && i < need; ++i) {
    if ((static_cast<uint8_t>(pending_[i]) & 0xC0) != 0x80) {
      // Broken sequence: pass the lead byte on unchanged.
      keys_.push_back(PcKey{b0, 0, false});
      pending_.erase(0, 1);
      return true;
    }
  }
  if (pending_.size() < need) {
    if (!timedOut) return false;
    keys_.push_back(PcKey{b0, 0, false});
    pending_.erase(0, 1);
    return true;
  }
  char32_t u = b0 & (0x7F >> need);
  for (size_t i = 1; i < need; ++i) u = (u << 6) | (static_cast<uint8_t>(pending_[i]) & 0x3F);
  pending_.erase(0, need);
  // Characters the code page lacks cannot be typed; they are dropped.
  if (auto c = UnicodeToCp437(u)) keys_.push_back(PcKey{*c, 0, false});
  return true;
}

}  // namespace platform
