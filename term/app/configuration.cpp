// Reading Term.Cfg. Lines may end in CR LF or LF; a DOS end-of-file mark (Ctrl-Z)
// ends the text. Reading past the end gives empty lines, so a short file leaves the
// later strings empty and the later numbers 0.
#include "term/app/configuration.h"

#include <cstdlib>
#include <vector>

#include "platform/files.h"

namespace term {

int32_t ComPort = 0;
int32_t ComSpeed = 0;
std::string ModemInit;
std::string ProtocolProgram;
std::string UploadArgs;
std::string DownloadArgs;
std::string DownloadDir;
uint8_t StatusBarColor = 0;
uint8_t HelpHintColor = 0;
uint8_t ClockColor = 0;
uint8_t StatusTextColor = 0;
uint8_t AnsiDefaultColor = 0;
uint8_t AnsiUnderlineColor = 0;
std::array<std::string, 10> Macros;

namespace {

void NoHook() {}

void Run(ConfigurationHook hook) {
  if (hook != nullptr) hook();
}

constexpr size_t kModemInitCapacity = 80;
constexpr size_t kShortCapacity = 25;
constexpr size_t kMacroCapacity = 80;

// The file's lines, without their line ends.
std::vector<std::string> ReadLines(std::FILE* f) {
  std::string data;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
  if (size_t eof = data.find('\x1a'); eof != std::string::npos) data.resize(eof);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Hands out the file's lines in order, and empty lines past its end.
class LineReader {
 public:
  explicit LineReader(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  bool AtEnd() const { return next_ >= lines_.size(); }
  std::string Next() { return AtEnd() ? std::string() : lines_[next_++]; }
  std::string Next(size_t capacity) { return Next().substr(0, capacity); }
  int32_t NextNumber() { return ParseConfigNumber(Next()); }
  uint8_t NextByte() { return static_cast<uint8_t>(NextNumber() & 0xFF); }

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ConfigurationHook ResetDialingState = &NoHook;
ConfigurationHook LoadPhoneBook = &NoHook;
ConfigurationHook ResetSessionState = &NoHook;

int32_t ParseConfigNumber(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  bool hex = i < line.size() && line[i] == '$';
  if (hex) ++i;
  if (i == line.size()) return 0;
  // Decimal values must fit a signed 32-bit number; hexadecimal ones are a 32-bit
  // pattern, so $FFFFFFFF is -1.
  const uint64_t limit = hex ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
  uint64_t value = 0;
  for (; i < line.size(); ++i) {
    int digit = hex ? HexDigit(line[i]) : (line[i] >= '0' && line[i] <= '9' ? line[i] - '0' : -1);
    if (digit < 0) return 0;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (value > limit) return 0;
  }
  auto bits = static_cast<uint32_t>(value);
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

std::string ConfigurationFileName(int argc, const char* const* argv) {
  if (argc > 1 && argv[1] != nullptr) return argv[1];
  return "Term.Cfg";
}

bool ReadConfigurationFile(std::string_view fileName, std::FILE* out) {
  Run(ResetDialingState);
  Macros.fill(std::string());

  // A directory opens on POSIX but is no configuration file.
  std::FILE* f = platform::IsReadableFile(fileName) ? platform::OpenFile(fileName, "rb") : nullptr;
  if (f == nullptr) {
    std::fprintf(out, "%.*s Not Found!!  Exiting...\n", static_cast<int>(fileName.size()),
                 fileName.data());
    std::fflush(out);
    return false;
  }
  LineReader in(ReadLines(f));
  std::fclose(f);

  // Colours before reading; every line read (or missing) replaces them.
  StatusBarColor = 5, HelpHintColor = 9, ClockColor = 15;
  StatusTextColor = 13, AnsiDefaultColor = 7, AnsiUnderlineColor = 1;

  ComPort = in.NextNumber();
  ComSpeed = in.NextNumber();
  ModemInit = in.Next(kModemInitCapacity);
  ProtocolProgram = in.Next(kShortCapacity);
  UploadArgs = in.Next(kShortCapacity);
  DownloadArgs = in.Next(kShortCapacity);
  DownloadDir = in.Next(kShortCapacity);
  StatusBarColor = in.NextByte();
  HelpHintColor = in.NextByte();
  ClockColor = in.NextByte();
  StatusTextColor = in.NextByte();
  AnsiDefaultColor = in.NextByte();
  AnsiUnderlineColor = in.NextByte();
  for (size_t m = 0; m < Macros.size() && !in.AtEnd(); ++m) Macros[m] = in.Next(kMacroCapacity);

  Run(LoadPhoneBook);
  Run(ResetSessionState);
  return true;
}

void ReadConfiguration(int argc, const char* const* argv) {
  if (!ReadConfigurationFile(ConfigurationFileName(argc, argv), stdout)) std::exit(1);
}

}  // namespace term
