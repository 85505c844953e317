// The telnet side of a call to host:port: data bytes escaped and unescaped (IAC
// doubled) and the option negotiation that a board expects, so that 8-bit file
// transfers pass unchanged and the board echoes what is typed. Pure: bytes in, bytes
// out.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace softmodem {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;
constexpr uint8_t kOptBinary = 0, kOptEcho = 1, kOptSga = 3;

// Data for the network: every 255 doubled; with `binary` false (the far end did not
// agree to binary transmission) a CR not followed by LF is sent as CR NUL.
std::string TelnetEncode(std::string_view data, bool binary);

class TelnetCodec {
 public:
  // The offers made when the call starts: WILL and DO for BINARY and SGA.
  std::string Opening();
  // Takes bytes from the network; appends the data to `data` and the negotiation
  // answers to `reply`. Sequences split between calls are kept.
  void Decode(std::string_view in, std::string& data, std::string& reply);
  // Data for the network, escaped for the options now in force.
  std::string Encode(std::string_view data) const { return TelnetEncode(data, ours_[kOptBinary]); }

  bool OurOption(uint8_t option) const { return ours_[option]; }
  bool TheirOption(uint8_t option) const { return theirs_[option]; }

 private:
  enum class State : uint8_t { Data, Iac, Verb, Sub, SubIac, AfterCr };
  void Negotiate(uint8_t verb, uint8_t option, std::string& reply);
  // We perform BINARY and SGA; the far end may also perform ECHO (a board echoes
  // what the caller types, as it does over a modem).
  static bool WeDo(uint8_t option) { return option == kOptBinary || option == kOptSga; }
  static bool TheyDo(uint8_t option) { return WeDo(option) || option == kOptEcho; }

  State state_ = State::Data;
  uint8_t verb_ = 0;
  std::array<bool, 256> ours_{};    // options we perform (we said WILL, they said DO)
  std::array<bool, 256> theirs_{};  // options they perform
  std::array<bool, 256> willSent_{};
  std::array<bool, 256> doSent_{};
};

}  // namespace softmodem
