// Test doubles for the ZMODEM tests: a fake clock that moves only when the engine
// idles (so ten-second time-outs cost nothing), a port whose output is parsed into
// ZMODEM frames as it is written, and a scripted peer that answers those frames by
// feeding the port's input.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "xfer/engine/transfer.h"
#include "xfer/port/port.h"
#include "xfer/zmodem/frame.h"

namespace xfer::ztest {

using Bytes = std::vector<uint8_t>;

// One decoded frame of the wire: a header and, after ZFILE, ZDATA and ZSINIT, its
// data subpackets (data and frame end).
struct Subpacket {
  Bytes data;
  uint8_t frameEnd = 0;
  bool crcOk = false;
};
struct Frame {
  int32_t type = -1;
  zmodem::HeaderData data{};
  uint8_t format = 0;
  bool crcOk = false;
  bool xonAfter = false;
  std::vector<Subpacket> subpackets;
  int64_t Position() const {
    return data[0] | data[1] << 8 | data[2] << 16 | static_cast<int64_t>(data[3]) << 24;
  }
};

// Decodes frames from a growing byte string; bytes outside frames are kept as text.
class WireParser {
 public:
  void Add(const uint8_t* bytes, size_t n) { buffer_.insert(buffer_.end(), bytes, bytes + n); }
  // The next complete frame; false when more bytes are needed.
  bool Next(Frame& frame);
  std::string loose;  // bytes seen between frames ("rz\r", "OO", interrupt ends)

 private:
  bool ParseAt(size_t& pos, Frame& frame);
  Bytes buffer_;
  size_t pos_ = 0;
};

// A fake clock for NowMs and the idle hook; the abort check always says "go on".
class FakeClock {
 public:
  FakeClock();
  ~FakeClock();
  static int32_t now;
  static int64_t idleCalls;
  static std::function<void()> onIdle;  // e.g. feed input after some time
};

// Messages passed to MessageFn, for assertions.
extern std::vector<std::string> Messages;
void CollectMessage(const char* text);
bool SawMessage(const std::string& text);

// The port: input is scripted, output is parsed; `onFrame` answers each frame.
class PeerPort : public Port {
 public:
  std::deque<uint8_t> input;
  Bytes output;
  std::vector<Frame> frames;
  WireParser parser;
  std::function<void(PeerPort&, const Frame&)> onFrame;
  std::function<void(PeerPort&)> onWrite;  // after every write, before frames are parsed
  int32_t holdCalls = 0;
  bool carrier = true;
  int32_t readChunk = 1 << 30;  // at most this many bytes per ReadBlock

  void Feed(const Bytes& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  void Feed(const std::string& s) { input.insert(input.end(), s.begin(), s.end()); }
  void FeedHex(int32_t type, const zmodem::HeaderData& d = {});
  void FeedBinary(int32_t type, const zmodem::HeaderData& d, bool crc32);
  void FeedSubpacket(const Bytes& data, uint8_t frameEnd, bool crc32);

  int32_t ReadChar() override;
  int32_t WriteChar(int32_t byte) override;
  int32_t WriteBlock(const uint8_t* buffer, int32_t length) override;
  int32_t ReadBlock(uint8_t* buffer, int32_t length) override;
  std::function<void(PeerPort&)> onRxCount;  // before every count of waiting input
  int32_t RxCount() override {
    if (onRxCount) onRxCount(*this);
    return static_cast<int32_t>(input.size());
  }
  int32_t TxCount() override { return 0; }
  int32_t ModemInput() override { return carrier ? kModemDcd : 0; }
  int32_t HoldRemote(int32_t) override {
    ++holdCalls;
    return PortOk;
  }

 private:
  void Written(const uint8_t* bytes, size_t n);
};

Bytes Pattern(size_t n, uint32_t seed);  // deterministic bytes of every value
zmodem::HeaderData Pos(int64_t position);
std::string MakeTempDir();
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace xfer::ztest
