// The Hayes command set of the software modem: one letter (or "&" and a letter)
// followed by an optional number; S registers as Sn=v, Sn? and Sn.
#include "tools/softmodem/at_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace softmodem {

// Zeroes every S register first, so any register not set below reads 0 after a reset. It also
// turns echo and verbose results on and quiet off.
void ModemSettings::Reset() {
  echo = true;
  verbose = true;
  quiet = false;
  s.fill(0);
  s[2] = '+';
  s[3] = '\r';
  s[4] = '\n';
  s[5] = 8;
  s[6] = 2;
  s[7] = 50;
  s[8] = 2;
  s[10] = 14;
  s[12] = 50;
}

namespace {

// Reads a decimal number at `pos`; `fallback` when there are no digits.
int ReadNumber(std::string_view line, size_t& pos, int fallback) {
  // With no digit here, pos does not move. Each step clamps to 1000, so a long run cannot overflow
  // and still fails the callers' 255 checks. For example, "99999" goes 999 then 9999, which clamps
  // to 1000.
  if (pos >= line.size() || !std::isdigit(static_cast<unsigned char>(line[pos]))) return fallback;
  int value = 0;
  while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos]))) {
    value = std::min(value * 10 + (line[pos] - '0'), 1000);
    ++pos;
  }
  return value;
}

// The dial string after D: a leading T (tone) or P (pulse) is the dialing method.
std::string DialTarget(std::string_view rest) {
  // For example, "T 555-1234;" drops the T and then trims to "555-1234". Only one method letter is
  // removed.
  size_t start = 0;
  while (start < rest.size() && rest[start] == ' ') ++start;
  if (start < rest.size() &&
      (rest[start] == 'T' || rest[start] == 't' || rest[start] == 'P' || rest[start] == 'p')) {
    ++start;
  }
  std::string target(rest.substr(start));
  while (!target.empty() && (target.back() == ' ' || target.back() == ';')) target.pop_back();
  while (!target.empty() && target.front() == ' ') target.erase(0, 1);
  return target;
}

std::string ThreeDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%03d", value);
  return text;
}

}  // namespace

// Commands run left to right and change settings in place. A failure returns Error with the action
// and info cleared, but settings changed earlier in the line stay changed. D, A and O end the
// parse, and D takes the whole rest of the line as its dial string.
CommandOutcome ExecuteCommandLine(std::string_view line, ModemSettings& settings) {
  CommandOutcome out;
  // Kept across the whole line, so "S7=30?" sets S7 and the bare "?" then reports S7.
  int selected = 0;  // S register chosen by a bare Sn
  size_t pos = 0;
  auto fail = [&out]() {
    out.result = ResultCode::Error;
    out.action = CommandAction::None;
    out.info.clear();
    return out;
  };
  while (pos < line.size()) {
    // Upper-casing each letter makes "ate0" the same as "ATE0".
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[pos++])));
    if (c == ' ') continue;
    if (c == 'D') {
      out.action = CommandAction::Dial;
      out.dialString = DialTarget(line.substr(pos));
      if (out.dialString.empty()) return fail();
      return out;
    }
    if (c == 'A') {
      out.action = CommandAction::Answer;
      out.result = ResultCode::NoCarrier;
      return out;
    }
    if (c == 'O') {
      // The number after O is read only to step past it.
      ReadNumber(line, pos, 0);
      out.action = CommandAction::Online;
      return out;
    }
    if (c == '&') {
      // "&" at the end of the line is an error. &F accepts only 0, and &C, &D, &K, &W and &Q are
      // accepted without any effect.
      if (pos >= line.size()) return fail();
      char what = static_cast<char>(std::toupper(static_cast<unsigned char>(line[pos++])));
      int n = ReadNumber(line, pos, 0);
      if (what == 'F') {
        if (n != 0) return fail();
        settings.Reset();
      } else if (what != 'C' && what != 'D' && what != 'K' && what != 'W' && what != 'Q') {
        return fail();
      }
      continue;
    }
    if (c == 'S') {
      // "S" with no digits gives -1, which is rejected.
      int reg = ReadNumber(line, pos, -1);
      if (reg < 0 || reg > 255) return fail();
      selected = reg;
      if (pos < line.size() && line[pos] == '=') {
        ++pos;
        int value = ReadNumber(line, pos, 0);
        if (value > 255) return fail();
        settings.s[static_cast<size_t>(reg)] = static_cast<uint8_t>(value);
      } else if (pos < line.size() && line[pos] == '?') {
        ++pos;
        // The value is shown as three digits, so a register holding 8 is reported as "008".
        out.info += ThreeDigits(settings.s[static_cast<size_t>(reg)]) + "\r\n";
      }
      continue;
    }
    if (c == '?') {
      out.info += ThreeDigits(settings.s[static_cast<size_t>(selected)]) + "\r\n";
      continue;
    }
    if (c == '=') {
      int value = ReadNumber(line, pos, 0);
      if (value > 255) return fail();
      settings.s[static_cast<size_t>(selected)] = static_cast<uint8_t>(value);
      continue;
    }
    // Every other letter takes an optional number that defaults to 0, so a bare "E" acts as E0.
    int n = ReadNumber(line, pos, 0);
    switch (c) {
      case 'E':
        if (n > 1) return fail();
        settings.echo = n == 1;
        break;
      case 'V':
        if (n > 1) return fail();
        settings.verbose = n == 1;
        break;
      case 'Q':
        if (n > 1) return fail();
        settings.quiet = n == 1;
        break;
      case 'H':
        if (n > 1) return fail();
        // H1 is accepted but requests no action.
        if (n == 0) out.action = CommandAction::HangUp;
        break;
      case 'Z':
        settings.Reset();
        out.action = CommandAction::HangUp;  // a reset ends a call, as on a real modem
        break;
      case 'I':
        // Any number other than 0 or 3 answers "000".
        if (n == 0)
          out.info += "Ovintrel softmodem\r\n";
        else if (n == 3)
          out.info += "Hayes-compatible modem in software, telnet and local boards\r\n";
        else
          out.info += "000\r\n";
        break;
      case 'X':
        if (n > 4) return fail();
        break;
      case 'M':
      case 'L':
        if (n > 3) return fail();
        break;
      case 'B':
      case 'N':
      case 'W': break;
      default: return fail();
    }
  }
  return out;
}

std::string_view ResultWord(ResultCode code) {
  switch (code) {
    case ResultCode::Ok: return "OK";
    case ResultCode::Connect: return "CONNECT";
    case ResultCode::Ring: return "RING";
    case ResultCode::NoCarrier: return "NO CARRIER";
    case ResultCode::Error: return "ERROR";
    case ResultCode::NoDialtone: return "NO DIALTONE";
    case ResultCode::Busy: return "BUSY";
    case ResultCode::NoAnswer: return "NO ANSWER";
  }
  // Reached only for a value that no case names.
  return "ERROR";
}

// Quiet gives no text at all. Non-verbose gives the numeric code and a carriage return. Verbose
// wraps the word in CR LF, and Connect gets the rate appended, e.g. "\r\nCONNECT 9600\r\n".
std::string FormatResult(ResultCode code, const ModemSettings& settings, std::string_view rate) {
  if (settings.quiet) return {};
  if (!settings.verbose) return std::to_string(static_cast<int>(code)) + "\r";
  std::string word(ResultWord(code));
  if (code == ResultCode::Connect && !rate.empty()) word += " " + std::string(rate);
  return "\r\n" + word + "\r\n";
}

}  // namespace softmodem
