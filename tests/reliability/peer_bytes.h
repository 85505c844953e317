// The contents of the file that the scripted peer (zpeer) sends: every byte value
// first, so that the escaped ones all cross the line, then pseudo-random bytes. The
// tests compute the same bytes to check what the receiver kept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ovtest {

inline std::string PeerBytes(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<char>(i < 256 ? i : x >> 24);
  }
  return out;
}

}  // namespace ovtest
