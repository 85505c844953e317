// Test doubles for the ZMODEM tests (see the header).
#include "zmodem_test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "xfer/engine/crc.h"
#include "xfer/engine/transfer.h"

namespace xfer::ztest {
using namespace zmodem;

// ---- WireParser ------------------------------------------------------------------

namespace {

// Only digits and lowercase a to f count as hex here; any other byte gives -1.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Un-escapes one byte at pos; -1 when more bytes are needed; frame ends as 256 + end.
int32_t Unescaped(const Bytes& b, size_t& pos) {
  // Returns -1 without moving pos when the buffer ends before the byte (or its escape) is
  // complete, so the caller can try again once more bytes arrive.
  if (pos >= b.size()) return -1;
  uint8_t c = b[pos];
  if (c != ZDLE) {
    ++pos;
    return c;
  }
  if (pos + 1 >= b.size()) return -1;
  uint8_t e = b[pos + 1];
  pos += 2;
  // Frame-end codes come back as 256 plus the code, so they can never be taken for a data byte,
  // which stays within 0 to 255.
  if (e >= ZCRCE && e <= ZCRCW) return 256 + e;
  if (e == ZRUB0) return 0x7F;
  if (e == ZRUB1) return 0xFF;
  // Any other escaped byte has bit 6 flipped back; for example, ZDLE followed by 0x51 yields 0x11.
  return e ^ 0x40;
}

}  // namespace

// pos is the caller's working copy; when this returns false the caller discards it, so the partial
// progress made here does no harm.
bool WireParser::ParseAt(size_t& pos, Frame& f) {
  const Bytes& b = buffer_;
  // At ZPAD: skip further ZPAD, expect ZDLE and the format.
  while (pos < b.size() && b[pos] == ZPAD) ++pos;
  if (pos + 2 > b.size()) return false;
  if (b[pos] != ZDLE) return false;
  f.format = b[pos + 1];
  pos += 2;
  uint8_t raw[9];
  // A header holds the type, four data bytes and its CRC: four CRC bytes for the 32-bit binary
  // format (9 bytes), two otherwise (7 bytes).
  int need = f.format == FormatBin32 ? 9 : 7;
  if (f.format == FormatHex) {
    // A hex header spells its 7 bytes as 14 hex characters, followed by CR LF and an optional XON.
    if (pos + 14 > b.size()) return false;
    for (int i = 0; i < 7; ++i)
      raw[i] = static_cast<uint8_t>(HexValue(b[pos + 2 * i]) * 16 + HexValue(b[pos + 2 * i + 1]));
    pos += 14;
    if (pos + 2 > b.size()) return false;
    pos += 2;  // CR LF
    if (pos < b.size() && b[pos] == XON) {
      f.xonAfter = true;
      ++pos;
    }
    // Running CRC-16 over the bytes and their own CRC leaves zero when nothing was damaged.
    f.crcOk = Crc16Block(7, 0, raw) == 0;
  } else {
    for (int i = 0; i < need; ++i) {
      int32_t v = Unescaped(b, pos);
      if (v < 0) return false;
      raw[i] = static_cast<uint8_t>(v);
    }
    // CRC-32 over the bytes and their own check leaves the fixed residue rather than zero.
    f.crcOk =
        need == 9 ? Crc32Block(9, 0xFFFFFFFFu, raw) == kCrc32Residue : Crc16Block(7, 0, raw) == 0;
  }
  f.type = raw[0];
  for (int i = 0; i < 4; ++i) f.data[i] = raw[1 + i];
  // Only these three types carry subpackets; any other frame ends with its header.
  if (f.type != ZFILE && f.type != ZDATA && f.type != ZSINIT) return true;
  const bool crc32 = f.format == FormatBin32;
  for (;;) {
    Subpacket sp;
    int32_t v;
    while ((v = Unescaped(b, pos)) >= 0 && v < 256) sp.data.push_back(static_cast<uint8_t>(v));
    if (v < 0) return false;
    sp.frameEnd = static_cast<uint8_t>(v - 256);
    uint8_t check[4];
    for (int i = 0; i < (crc32 ? 4 : 2); ++i) {
      int32_t c = Unescaped(b, pos);
      if (c < 0) return false;
      check[i] = static_cast<uint8_t>(c);
    }
    if (crc32) {
      // The check covers the data and then the frame-end byte.
      uint32_t crc =
          Crc32Byte(Crc32Block(sp.data.size(), 0xFFFFFFFFu, sp.data.data()), sp.frameEnd);
      sp.crcOk = Crc32Block(4, crc, check) == kCrc32Residue;
    } else {
      uint16_t crc = Crc16Byte(Crc16Block(sp.data.size(), 0, sp.data.data()), sp.frameEnd);
      sp.crcOk = crc == (check[0] << 8 | check[1]);
    }
    // At least one byte must follow ZCRCW, so that an XON sent after it is consumed here and not
    // left to be read later as loose text.
    if (sp.frameEnd == ZCRCW) {
      if (pos >= b.size()) return false;
      if (b[pos] == XON) ++pos;
    }
    // Any other end code keeps the frame open, and the loop reads another subpacket.
    const bool ends = sp.frameEnd == ZCRCE || sp.frameEnd == ZCRCW;
    f.subpackets.push_back(std::move(sp));
    if (ends) return true;
  }
}

bool WireParser::Next(Frame& frame) {
  // Bytes ahead of a ZPAD are collected as loose text, such as the "rz\r" and "OO" the sender
  // writes.
  while (pos_ < buffer_.size() && buffer_[pos_] != ZPAD)
    loose.push_back(static_cast<char>(buffer_[pos_++]));
  if (pos_ >= buffer_.size()) return false;
  size_t pos = pos_;
  Frame f;
  if (!ParseAt(pos, f)) {
    // A lone "*" that does not start a header is loose text; otherwise wait for more.
    if (pos_ + 1 < buffer_.size() && buffer_[pos_ + 1] != ZPAD && buffer_[pos_ + 1] != ZDLE) {
      loose.push_back(static_cast<char>(buffer_[pos_++]));
      return Next(frame);
    }
    return false;
  }
  pos_ = pos;
  frame = std::move(f);
  return true;
}

// ---- FakeClock -------------------------------------------------------------------

int32_t FakeClock::now = 0;
int64_t FakeClock::idleCalls = 0;
std::function<void()> FakeClock::onIdle;

namespace {
int32_t FakeNow() { return FakeClock::now; }
int32_t FakeIdle(Port*) {
  // Each idle call advances fake time by 4 ms, so a wait of ten seconds takes 2500 idle calls and
  // no real time.
  FakeClock::now += 4;
  ++FakeClock::idleCalls;
  if (FakeClock::onIdle) FakeClock::onIdle();
  return 0;
}
int32_t NeverAbort(TransferState*) { return 0; }
}  // namespace

FakeClock::FakeClock() {
  // All of the shared static state is reset here, so every test starts from the same clock,
  // counters and messages.
  now = 100000;
  idleCalls = 0;
  onIdle = nullptr;
  SetNowMsSource(&FakeNow);
  SetIdleFn(&FakeIdle);
  SetAbortCheck(&NeverAbort);
  Messages.clear();
}

FakeClock::~FakeClock() {
  SetNowMsSource(nullptr);
  SetIdleFn(nullptr);
  SetAbortCheck(nullptr);
  SetFileOpenHook(nullptr);
  onIdle = nullptr;
}

std::vector<std::string> Messages;
void CollectMessage(const char* text) { Messages.emplace_back(text); }
bool SawMessage(const std::string& text) {
  for (const auto& m : Messages) {
    if (m == text) return true;
  }
  return false;
}

// ---- PeerPort --------------------------------------------------------------------

void PeerPort::FeedHex(int32_t type, const HeaderData& d) {
  // The builder returns the length it wrote, and only that many bytes are fed.
  uint8_t out[kMaxHexHeader];
  Feed(Bytes(out, out + BuildHexHeader(type, d, out)));
}
void PeerPort::FeedBinary(int32_t type, const HeaderData& d, bool crc32) {
  uint8_t out[kMaxBinaryHeader];
  Feed(Bytes(out, out + BuildBinaryHeader(type, d, crc32, out)));
}
void PeerPort::FeedSubpacket(const Bytes& data, uint8_t frameEnd, bool crc32) {
  Bytes out(kStagingSize);
  out.resize(BuildSubpacket(data.data(), data.size(), frameEnd, crc32, out.data()));
  Feed(out);
}

int32_t PeerPort::ReadChar() {
  if (input.empty()) {
    status = PortErrTimeout;
    return PortErrTimeout;
  }
  uint8_t b = input.front();
  input.pop_front();
  return b;
}

int32_t PeerPort::ReadBlock(uint8_t* buffer, int32_t length) {
  count = 0;
  // readChunk caps each read, which lets a test deliver input in short pieces; a short read
  // returns PortErrTimeout, with count holding the bytes taken.
  while (count < length && count < readChunk && !input.empty()) {
    buffer[count++] = input.front();
    input.pop_front();
  }
  return count == length ? PortOk : PortErrTimeout;
}

int32_t PeerPort::WriteChar(int32_t byte) {
  uint8_t b = static_cast<uint8_t>(byte);
  Written(&b, 1);
  return PortOk;
}

int32_t PeerPort::WriteBlock(const uint8_t* buffer, int32_t length) {
  // Every write is accepted whole.
  count = length;
  Written(buffer, static_cast<size_t>(length));
  return PortOk;
}

void PeerPort::Written(const uint8_t* bytes, size_t n) {
  output.insert(output.end(), bytes, bytes + n);
  // onWrite runs before the written bytes are parsed into frames, so it runs ahead of any onFrame
  // call for the same write.
  if (onWrite) onWrite(*this);
  parser.Add(bytes, n);
  Frame f;
  // One write can complete several frames; each one is recorded and then answered in order.
  while (parser.Next(f)) {
    frames.push_back(f);
    if (onFrame) onFrame(*this, frames.back());
  }
}

// ---- helpers ---------------------------------------------------------------------

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  // The output depends only on n and seed, so a test can rebuild the same data to compare against.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>((x >> 16) ^ i);
  }
  return b;
}

HeaderData Pos(int64_t position) { return PositionData(position); }

std::string MakeTempDir() {
  char tmpl[] = "/tmp/zmodem-test-XXXXXX";
  char* dir = mkdtemp(tmpl);
  // If mkdtemp fails, files go straight into /tmp.
  return dir ? dir : "/tmp";
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace xfer::ztest
