// The modem's command interpreter: settings and S registers, one command line in,
// the reply and the one action the line asks for out. Pure: no I/O, no clock, so the
// whole command set is tested as a table.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace softmodem {

// Result codes with their numeric (ATV0) values.
enum class ResultCode : uint8_t {
  Ok = 0,
  Connect = 1,
  Ring = 2,
  NoCarrier = 3,
  Error = 4,
  NoDialtone = 6,
  Busy = 7,
  NoAnswer = 8,
};

// S registers used here: S2 escape character, S3 line end, S5 backspace, S7 seconds
// to wait for a connection, S12 escape guard time in fiftieths of a second.
struct ModemSettings {
  bool echo = true;     // E
  bool verbose = true;  // V
  bool quiet = false;   // Q
  std::array<uint8_t, 256> s{};
  ModemSettings() { Reset(); }
  void Reset();
  uint32_t GuardMs() const { return s[12] * 20u; }
};

enum class CommandAction : uint8_t {
  None,    // the reply is all
  Dial,    // dial `dialString`
  HangUp,  // ATH: end the call, then the reply
  Online,  // ATO: back to the call
  Answer,  // ATA: nothing rings here
};

struct CommandOutcome {
  CommandAction action = CommandAction::None;
  std::string dialString;  // for Dial: as typed after D (and T or P)
  std::string info;        // lines shown before the result (ATI, ATSn?)
  ResultCode result = ResultCode::Ok;
};

// Runs the commands of one line (the text after "AT", without the line end) against
// the settings. A command that is not understood stops the line with ERROR; D, A
// and O end it.
CommandOutcome ExecuteCommandLine(std::string_view line, ModemSettings& settings);

// The text sent for a result: "\r\nCONNECT 115200\r\n" when verbose, "1\r" when not,
// nothing when quiet. `rate` is used for CONNECT only (empty: no rate).
std::string FormatResult(ResultCode code, const ModemSettings& settings,
                         std::string_view rate = {});
// The result word without framing, e.g. "NO CARRIER".
std::string_view ResultWord(ResultCode code);

}  // namespace softmodem
