// ZMODEM frames as a scripted peer writes them on the line: header types, hex and
// binary (CRC-32) headers, ZDLE escaping and data subpackets with either check.
// Written independently of xfer's own framing, so that a test peer built from it
// checks xfer against the protocol rather than against itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zframes {

constexpr char kCan = 0x18;  // also ZDLE
enum : int {
  kZrqinit = 0,
  kZrinit = 1,
  kZsinit = 2,
  kZack = 3,
  kZfile = 4,
  kZskip = 5,
  kZabort = 7,
  kZfin = 8,
  kZrpos = 9,
  kZdata = 10,
  kZeof = 11,
  kZferr = 12,
};
constexpr char kZcrce = 'h', kZcrcg = 'i', kZcrcw = 'k';

inline uint16_t Crc16(uint16_t crc, uint8_t b) {
  crc ^= static_cast<uint16_t>(b << 8);
  for (int i = 0; i < 8; ++i)
    crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  return crc;
}

inline uint32_t Crc32(uint32_t crc, uint8_t b) {
  crc ^= b;
  for (int i = 0; i < 8; ++i) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  return crc;
}

inline std::string Le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// A hex header; every type but ZACK and ZFIN is followed by XON.
inline std::string HexHeader(int type, uint32_t position) {
  const std::string raw = std::string(1, static_cast<char>(type)) + Le32(position);
  uint16_t crc = 0;
  std::string out =
      "**\x18"
      "B";
  char hex[3];
  for (char c : raw) {
    crc = Crc16(crc, static_cast<uint8_t>(c));
    std::snprintf(hex, sizeof hex, "%02x", static_cast<uint8_t>(c));
    out += hex;
  }
  std::snprintf(hex, sizeof hex, "%02x", crc >> 8);
  out += hex;
  std::snprintf(hex, sizeof hex, "%02x", crc & 0xFF);
  out += hex;
  out += "\r\n";
  return type == kZack || type == kZfin ? out : out + "\x11";
}

// ZDLE escaping of the bytes a receiver must never see plain: CR, DLE, XON, XOFF
// (with or without the 8th bit) and ZDLE itself.
inline std::string Escaped(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    if ((b & 0x7F) == 0x0D || (b & 0x7F) == 0x10 || (b & 0x7F) == 0x11 || (b & 0x7F) == 0x13 ||
        b == 0x18) {
      out += kCan;
      out += static_cast<char>(b ^ 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

// A binary header with CRC-32 (the form a sender uses once the receiver offers it).
inline std::string BinHeader(int type, uint32_t position) {
  const std::string raw = std::string(1, static_cast<char>(type)) + Le32(position);
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : raw) crc = Crc32(crc, static_cast<uint8_t>(c));
  return std::string("*\x18") + "C" + Escaped(raw + Le32(~crc));
}

// A data subpacket with a CRC-16 (the check that follows a hex header).
inline std::string Subpacket16(const std::string& data, char end) {
  uint16_t crc = 0;
  for (char c : data) crc = Crc16(crc, static_cast<uint8_t>(c));
  crc = Crc16(crc, static_cast<uint8_t>(end));
  std::string check = {static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
  return Escaped(data) + kCan + end + Escaped(check);
}

// A data subpacket with a CRC-32 (the check that follows a CRC-32 binary header);
// ZCRCW is followed by XON.
inline std::string Subpacket32(const std::string& data, char end) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : data) crc = Crc32(crc, static_cast<uint8_t>(c));
  crc = Crc32(crc, static_cast<uint8_t>(end));
  std::string out = Escaped(data) + kCan + end + Escaped(Le32(~crc));
  return end == kZcrcw ? out + "\x11" : out;
}

}  // namespace zframes
