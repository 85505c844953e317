// Telnet options are negotiated without loops: an answer is sent only when an
// option's state changes, and a request we made ourselves is not answered again.
#include "tools/softmodem/telnet.h"

namespace softmodem {

// Every 255 byte goes out twice. Without binary, a CR gets a NUL after it unless the next byte of
// this same buffer is LF. For example, "a\r" becomes "a\r\0" and "\r\n" is left as it is. A CR
// that ends the buffer always gets a NUL, even if the next buffer begins with LF.
std::string TelnetEncode(std::string_view data, bool binary) {
  std::string out;
  out.reserve(data.size() + data.size() / 64 + 4);
  for (size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<uint8_t>(data[i]);
    out += static_cast<char>(c);
    if (c == kIac) out += static_cast<char>(kIac);
    if (!binary && c == '\r' && (i + 1 >= data.size() || data[i + 1] != '\n')) out += '\0';
  }
  return out;
}

// Both offers are marked as sent, so the far end's DO and WILL replies are taken as answers and
// not answered again.
std::string TelnetCodec::Opening() {
  std::string out;
  for (uint8_t option : {kOptBinary, kOptSga}) {
    out += {static_cast<char>(kIac), static_cast<char>(kWill), static_cast<char>(option)};
    out += {static_cast<char>(kIac), static_cast<char>(kDo), static_cast<char>(option)};
    willSent_[option] = true;
    doSent_[option] = true;
  }
  return out;
}

void TelnetCodec::Negotiate(uint8_t verb, uint8_t option, std::string& reply) {
  auto send = [&reply, option](uint8_t answer) {
    reply += {static_cast<char>(kIac), static_cast<char>(answer), static_cast<char>(option)};
  };
  switch (verb) {
    case kDo:
      // A refused option is refused on every request, because no state is changed here.
      if (!WeDo(option)) {
        send(kWont);
      } else if (!ours_[option]) {
        ours_[option] = true;
        if (!willSent_[option]) send(kWill);
      }
      // Any later DO for this option is treated as a fresh request from their side.
      willSent_[option] = false;
      break;
    case kDont:
      if (ours_[option]) {
        ours_[option] = false;
        send(kWont);
      }
      willSent_[option] = false;
      break;
    case kWill:
      if (!TheyDo(option)) {
        send(kDont);
      } else if (!theirs_[option]) {
        theirs_[option] = true;
        if (!doSent_[option]) send(kDo);
      }
      doSent_[option] = false;
      break;
    case kWont:
      if (theirs_[option]) {
        theirs_[option] = false;
        send(kDont);
      }
      doSent_[option] = false;
      break;
    default: break;
  }
}

// state_ and verb_ stay in the object between calls, so an IAC or a verb cut off at the end of one
// buffer is completed by the next.
void TelnetCodec::Decode(std::string_view in, std::string& data, std::string& reply) {
  for (char ch : in) {
    const auto c = static_cast<uint8_t>(ch);
    switch (state_) {
      case State::AfterCr:
        state_ = State::Data;
        // After a CR, a NUL is dropped. Any other byte falls through and is handled as ordinary
        // data.
        if (c == 0) break;  // CR NUL is a bare CR
        [[fallthrough]];
      case State::Data:
        if (c == kIac) {
          state_ = State::Iac;
        } else {
          data += ch;
          if (c == '\r' && !theirs_[kOptBinary]) state_ = State::AfterCr;
        }
        break;
      case State::Iac:
        if (c == kIac) {
          data += ch;
          state_ = State::Data;
        } else if (c >= kWill && c <= kDont) {
          verb_ = c;
          state_ = State::Verb;
        } else if (c == kSb) {
          state_ = State::Sub;
        } else {
          state_ = State::Data;  // NOP, GA, AYT and the like carry no data
        }
        break;
      case State::Verb:
        Negotiate(verb_, c, reply);
        state_ = State::Data;
        break;
      // Subnegotiation bytes are thrown away until IAC SE. IAC followed by any other byte stays
      // inside the subnegotiation.
      case State::Sub:
        if (c == kIac) state_ = State::SubIac;
        break;
      case State::SubIac: state_ = c == kSe ? State::Data : State::Sub; break;
    }
  }
}

}  // namespace softmodem
