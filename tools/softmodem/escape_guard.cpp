#include "tools/softmodem/escape_guard.h"

namespace softmodem {

namespace {
// Signed difference of two 32-bit millisecond stamps.
int32_t Since(uint32_t now, uint32_t then) { return static_cast<int32_t>(now - then); }
}  // namespace

void EscapeGuard::Start(uint32_t nowMs, uint8_t escapeChar, uint32_t guardMs) {
  escapeChar_ = escapeChar;
  guardMs_ = guardMs;
  lastByteMs_ = nowMs;
  count_ = 0;
}

void EscapeGuard::Data(uint8_t byte, uint32_t nowMs) {
  const int32_t quiet = Since(nowMs, lastByteMs_);
  // An escape character above 127 switches the escape off, as on Hayes modems.
  if (byte != escapeChar_ || escapeChar_ > 127) {
    count_ = 0;
  } else if (quiet >= static_cast<int32_t>(guardMs_)) {
    count_ = 1;  // silence before it: the first of a sequence
  } else if (count_ > 0 && count_ < 3) {
    ++count_;
  } else {
    count_ = 0;  // a fourth character, or one without silence before, breaks it
  }
  lastByteMs_ = nowMs;
}

bool EscapeGuard::Tick(uint32_t nowMs) {
  if (count_ != 3 || Since(nowMs, lastByteMs_) < static_cast<int32_t>(guardMs_)) return false;
  count_ = 0;
  lastByteMs_ = nowMs;
  return true;
}

int EscapeGuard::MsUntilDue(uint32_t nowMs) const {
  if (count_ != 3) return -1;
  const int32_t left = static_cast<int32_t>(guardMs_) - Since(nowMs, lastByteMs_);
  return left > 0 ? left : 0;
}

}  // namespace softmodem
