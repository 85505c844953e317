// Throughput of the terminal's ANSI/VT100 emulator on a realistic mix of what a
// bulletin board sends: coloured menus with PC box characters, cursor addressing,
// line feeds that scroll, clears and status requests, handed over in blocks of at
// most 254 bytes as the main loop reads them. A 115200 bit/s line delivers about
// 11.5 KB/s: the share of one core the emulator needs is 11520 divided by the
// reported bytes per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/screen.h"
#include "term/app/configuration.h"
#include "term/screen/emulator.h"
#include "term/screen/text_console.h"
#include "term/serial/com_port.h"

namespace {

// Replies (cursor reports) go nowhere.
class NullLine final : public term::ComLine {
 public:
  int Write(const uint8_t*, size_t length) override { return static_cast<int>(length); }
  int Waiting() override { return 0; }
  int Read(uint8_t*, size_t) override { return 0; }
  int ModemLines() override { return 0x80; }
  void SetDtr(bool) override {}
};

// About 40 KB of a BBS session: a framed menu screen, then scrolling message text
// with colour changes, a status request now and then, and a clear.
std::string SessionStream() {
  std::string s;
  for (int screen = 0; screen < 12; ++screen) {
    s += "\x1b[2J\x1b[H\x1b[0;1;44;37m";
    s += "\xc9" + std::string(78, '\xcd') + "\xbb\r\n";
    for (int row = 0; row < 10; ++row) {
      s += "\xba\x1b[0;36m [" + std::to_string(row) + "] \x1b[1;33mMessage area number " +
           std::to_string(row * 7 + screen) + "\x1b[0m\x1b[" + std::to_string(row + 2) +
           ";79H\x1b[1;44;37m\xba\r\n";
    }
    s += "\xc8" + std::string(78, '\xcd') + "\xbc\x1b[0m\r\n";
    s += "\x1b[6n";
    for (int line = 0; line < 30; ++line) {
      s += "\x1b[32mFrom: \x1b[1;37mSysop\x1b[0m  \x1b[33mSubj:\x1b[0m Re: line " +
           std::to_string(line) + "\tThe quick brown fox jumps over the lazy dog.\r\n";
    }
    s += "\x1b[s\x1b[1;60H\x1b[7m 12:34 \x1b[0m\x1b[u\x1b[K";
  }
  return s;
}

void Reset() {
  platform::Screen() = platform::CellScreen();
  term::ResetTextConsole();
  term::SetWindow(1, 2, 80, 25);
  term::AnsiDefaultColor = 7;
  term::AnsiUnderlineColor = 1;
  term::ResetEmulatorUnit();
  term::InitEmulator();
}

void BM_EmulateString(benchmark::State& state) {
  NullLine line;
  term::SetComLine(&line);
  const std::string stream = SessionStream();
  const size_t block = static_cast<size_t>(state.range(0));
  Reset();
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += block) {
      term::EmulateString(std::string_view(stream).substr(at, block));
    }
    benchmark::DoNotOptimize(platform::Screen().at(0, 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(stream.size()));
  term::SetComLine(nullptr);
}
BENCHMARK(BM_EmulateString)->Arg(254)->Arg(16);

// The same with the drawing work of an attached console: after every block the
// changed cells are turned into terminal output, as the console's Flush does.
void BM_EmulateAndRender(benchmark::State& state) {
  NullLine line;
  term::SetComLine(&line);
  const std::string stream = SessionStream();
  Reset();
  platform::CellScreen shown;
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += 254) {
      term::EmulateString(std::string_view(stream).substr(at, 254));
      std::string out = platform::RenderDiff(shown, platform::Screen(), false);
      benchmark::DoNotOptimize(out.data());
      shown = platform::Screen();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(stream.size()));
  term::SetComLine(nullptr);
}
BENCHMARK(BM_EmulateAndRender);

}  // namespace

BENCHMARK_MAIN();
