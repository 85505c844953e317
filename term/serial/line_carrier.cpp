#include "term/serial/line_carrier.h"

#include <string_view>

#include "platform/clock.h"
#include "platform/serial.h"
#include "term/serial/com_port.h"

namespace term {

namespace {

CarrierSource source = CarrierSource::ResultWords;
bool wordCarrier = false;
// The start of the current received line, enough to recognise a result word.
char lineStart[16];
size_t lineLength = 0;

void RealSleep(int ms) { platform::SleepMs(ms); }
CarrierSleepFn sleepFn = &RealSleep;

constexpr int kEscapeSilenceMs = 1500;
constexpr std::string_view kConnect = "CONNECT";
constexpr std::string_view kNoCarrier = "NO CARRIER";

void WatchByte(uint8_t c) {
  if (c == '\r' || c == '\n') {
    lineLength = 0;
    return;
  }
  if (lineLength >= sizeof lineStart) return;
  lineStart[lineLength++] = static_cast<char>(c);
  const std::string_view line(lineStart, lineLength);
  if (line == kConnect) wordCarrier = true;
  if (line == kNoCarrier) wordCarrier = false;
}

}  // namespace

void InitLineCarrier() {
  const bool tty = ComHandle != 0 && platform::ClassifyDescriptor(static_cast<int>(ComHandle)) ==
                                         platform::DescriptorKind::Tty;
  SetCarrierSource(tty ? CarrierSource::ModemLines : CarrierSource::ResultWords);
}

void SetCarrierSource(CarrierSource s) {
  source = s;
  wordCarrier = false;
  lineLength = 0;
}

CarrierSource CurrentCarrierSource() { return source; }

void WatchReceived(const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) WatchByte(data[i]);
}

bool LineCarrier() {
  if (source == CarrierSource::ModemLines) return CarrierDetect();
  if (!wordCarrier) return false;
  // The far end (the modem itself) has gone: no call can be up.
  if (!CarrierDetect()) wordCarrier = false;
  return wordCarrier;
}

void HangUpLine() {
  if (source == CarrierSource::ModemLines) {
    SetComDtr(false);
    sleepFn(1000);
    SetComDtr(true);
    return;
  }
  // The modem wants a second of silence around the escape; a little more on each
  // side keeps a busy machine's scheduling from eating into it.
  sleepFn(kEscapeSilenceMs);
  SendString("+++");
  sleepFn(kEscapeSilenceMs);
  SendString("ATH\r");
  wordCarrier = false;
  lineLength = 0;
}

void SetCarrierSleep(CarrierSleepFn sleep) { sleepFn = sleep != nullptr ? sleep : &RealSleep; }

}  // namespace term
