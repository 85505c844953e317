// File transfers: the download that starts by itself, the upload menu, the ASCII
// upload, and the external transfer program with its outcome.
#include "term/app/transfers.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/files.h"
#include "platform/process.h"
#include "term/app/commands.h"
#include "term/app/configuration.h"
#include "term/app/terminal.h"
#include "term/app/texts.h"
#include "term/screen/colour_text.h"
#include "term/screen/grab.h"
#include "term/screen/text_console.h"
#include "term/screen/time_source.h"
#include "term/screen/windows.h"
#include "term/serial/com_port.h"

namespace term {

std::string StartDirectory;

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kEnter = 13;
constexpr size_t kAsciiBuffer = 2048;
// The ASCII upload writes this much at a time and looks at the keyboard in between,
// so Esc is answered quickly even on a slow line.
constexpr size_t kAsciiPiece = 64;
// Completing a start sequence from the port: 100 empty polls 50 ms apart.
constexpr int kStartPolls = 100;
constexpr int kStartPollMs = 50;
// The outcome box stays this many seconds (or until a key).
constexpr uint8_t kOutcomeSecondsGood = 3;
constexpr uint8_t kOutcomeSecondsBad = 15;
// At most this many log lines are listed in the outcome box.
constexpr size_t kOutcomeFilesShown = 8;

// clang-format off
// The protocol menu (columns 25-55, rows 9-11) and its two items.
constexpr const char* kMenuRows[] = {
    "|11|19\xB2\xDF |01p|09ick |01a|09n |01u|09pload |01p|09rotocol! |08\xB0|15\xB0|16",
    "|11|19\xB1    |08A|15SCii        |08Z|15-Modem    \xB1|16",
    "|11|19\xB0|04\xB0|03|16\xDB|19                         |15\xDC\xB2|16",
};
constexpr const char* kAsciiChosen    = "|21 |08A|15SCii ";
constexpr const char* kAsciiOther     = "|19 |08A|15SCii ";
constexpr const char* kZmodemChosen   = "|21 |08Z|15-Modem ";
constexpr const char* kZmodemOther    = "|19 |08Z|15-Modem ";
constexpr const char* kUploadLabel    = "|08|16\xDB|23\xDF|07\xDB|15\xDC\xDB|16 |09File To Upload|15: |13";
// clang-format on

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

// Waits for a key and reads it whole (an extended key's scan code too).
void TakeKey() {
  if (ReadKeyCode() == 0) ReadKeyCode();
}

// A box of message lines over the terminal screen, from row 9, columns 2-79; it
// stays `seconds` seconds or until a key (which it takes), then the screen comes
// back as it was.
void ShowMessageBox(const std::vector<std::string>& lines, uint8_t seconds) {
  constexpr int kInner = 76;
  SavePromptScreen();
  CursorOff();
  TextBackground(0);
  int row = 9;
  GotoScreen(2, row++);
  WriteColour(texts::BoxTop(kInner));
  for (const std::string& line : lines) {
    GotoScreen(2, row);
    WriteColour(texts::BoxMiddle(kInner));
    GotoScreen(4, row++);
    WriteColour(line);
  }
  GotoScreen(2, row);
  WriteColour(texts::BoxBottom(kInner));
  ShowNow();
  WaitSeconds(seconds);
  if (KeyPressed()) TakeKey();
  CursorOn();
  RestorePromptScreen();
}

// A line of plain text for the box: colour codes cannot sneak in from a file name
// or a log line, and the text fits the box.
std::string Plain(std::string_view s, size_t width) {
  std::string out;
  for (char c : s) {
    if (out.size() == width) break;
    unsigned char u = static_cast<unsigned char>(c);
    out += (u < 32 || c == '|') ? ' ' : c;
  }
  return out;
}

// The transfer log the program writes for term: a private temporary file, named to
// the child through KAVROLOG. Removed when done.
class ChildLog {
 public:
  ChildLog() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ovterm-log-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      ::close(fd);
      path_ = pattern;
    }
  }
  ~ChildLog() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  ChildLog(const ChildLog&) = delete;
  ChildLog& operator=(const ChildLog&) = delete;
  const std::string& path() const { return path_; }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    if (path_.empty()) return lines;
    std::ifstream in(path_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }

 private:
  std::string path_;
};

// Sets an environment variable for the time of one child, and puts back what was
// there before.
class EnvironmentFor {
 public:
  EnvironmentFor(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentFor() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvironmentFor(const EnvironmentFor&) = delete;
  EnvironmentFor& operator=(const EnvironmentFor&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The log the user keeps for the program (KAVROLOG, else DSZLOG), if any: the lines
// of a transfer run by term are added to it too.
void AppendToUserLog(const std::vector<std::string>& lines) {
  const char* name = std::getenv("KAVROLOG");
  if (name == nullptr || *name == '\0') name = std::getenv("DSZLOG");
  if (name == nullptr || *name == '\0' || lines.empty()) return;
  std::ofstream out(name, std::ios::binary | std::ios::app);
  for (const std::string& line : lines) out << line << '\n';
}

std::string OutcomeLine(std::string_view what, int code) {
  std::string program = Plain(ProtocolProgram, 40);
  if (code < 0) {
    return "|12" + std::string(what) + " not started: |15" + program +
           "|12 could not be run (ProtocolProgram in the configuration)";
  }
  if (code == 0) return "|10" + std::string(what) + " complete |07(" + program + " exit code 0)";
  if (code > 128) {
    return "|12" + std::string(what) + " failed |07(" + program + " ended by signal " +
           NumToStr(code - 128) + ")";
  }
  return "|12" + std::string(what) + " failed |07(" + program + " exit code " + NumToStr(code) +
         ")";
}

// The four bytes of the start sequence at the first byte 24 of the block, completed
// from the port when the block ends inside it.
std::string StartSequence(std::string_view block) {
  size_t at = block.find('\x18');
  if (at == std::string_view::npos) return {};
  std::string seq(block.substr(at, 4));
  int emptyPolls = 0;
  while (seq.size() < 4 && emptyPolls < kStartPolls) {
    if (CharsWaiting()) {
      uint8_t c = 0;
      ReadComChar(c);
      if (ComIoCount > 0) seq += static_cast<char>(c);
    } else {
      SleepMs(kStartPollMs);
      ++emptyPolls;
    }
  }
  return seq;
}

void Download() {
  SaveScreen();
  std::string remembered = CurrentDirectory();
  std::string note;
  if (!DownloadDir.empty() && ::chdir(platform::ResolvePath(DownloadDir).c_str()) != 0) {
    note = "|14Download directory |15" + Plain(DownloadDir, 25) +
           "|14 not found: files are in |15" + Plain(remembered, 30);
  }
  RunTransferProgram("Download", platform::SplitArguments(DownloadArgs), note);
  if (!remembered.empty()) (void)!::chdir(remembered.c_str());
  RestoreScreen();
}

// The one file that an ASCII upload sends for a name with wildcards, or nothing
// (with the reason shown).
std::optional<std::string> SingleFileFor(const std::string& pattern) {
  std::string name = platform::NormalizeSeparators(pattern);
  size_t slash = name.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string mask = slash == std::string::npos ? name : name.substr(slash + 1);
  std::vector<std::string> found;
  if (!platform::HasWildcard(dir)) {
    for (const platform::DirEntry& e : platform::ListDirectory(dir.empty() ? "" : dir)) {
      if (e.isDirectory || e.name.empty() || e.name[0] == '.') continue;
      if (platform::WildcardMatch(mask, e.name) && platform::IsReadableFile(dir + e.name))
        found.push_back(dir + e.name);
    }
  }
  if (found.size() == 1) return found[0];
  if (found.empty()) {
    ShowMessageBox({"|12No file matches |15" + Plain(pattern, 50)}, kOutcomeSecondsBad);
  } else {
    ShowMessageBox({"|12ASCII sends one file: |15" + Plain(pattern, 30) + "|12 matches " +
                    NumToStr(static_cast<int32_t>(found.size())) + " files"},
                   kOutcomeSecondsBad);
  }
  return std::nullopt;
}

// The typed name as one argument that the program reads as a file: a name that
// begins with "-" (an option) or "@" (a list file) gets "./" in front.
std::string FileArgument(const std::string& name) {
  if (!name.empty() && (name[0] == '-' || name[0] == '@')) return "./" + name;
  return name;
}

// The protocol menu; true with `zmodem` set when a protocol was chosen, false on Esc.
bool ChooseProtocol(bool& zmodem) {
  SaveScreen();
  for (int i = 0; i < 3; ++i) {
    GotoScreen(25, 9 + i);
    WriteColour(kMenuRows[i]);
  }
  GotoScreen(30, 10);
  WriteColour(kAsciiChosen);
  zmodem = false;
  CursorOff();
  for (;;) {
    uint8_t key = static_cast<uint8_t>(std::toupper(ReadKeyCode()));
    if (key == 0) key = ReadKeyCode();  // the scan code: Left is 75 "K", Right 77 "M"
    if (key == kEsc) {
      RestoreScreen();
      CursorOn();
      return false;
    }
    if (key == 'A' || key == 'K') zmodem = false;
    if (key == 'Z' || key == 'M') zmodem = true;
    GotoScreen(30, 10);
    WriteColour(zmodem ? kAsciiOther : kAsciiChosen);
    GotoScreen(42, 10);
    WriteColour(zmodem ? kZmodemChosen : kZmodemOther);
    if (key == kEnter || key == 'A' || key == 'Z') break;
  }
  CursorOn();
  RestoreScreen();
  return true;
}

}  // namespace

void RememberStartDirectory() { StartDirectory = CurrentDirectory(); }

std::string ProtocolProgramPath() {
  std::string p = platform::NormalizeSeparators(ProtocolProgram);
  if (p.empty() || p[0] == '/' || p.find('/') == std::string::npos) return p;
  std::string base = StartDirectory.empty() ? CurrentDirectory() : StartDirectory;
  return base + "/" + p;
}

int RunTransferProgram(std::string_view what, const std::vector<std::string>& args,
                       std::string_view note) {
  ChildLog log;
  int code;
  {
    // The program draws its box over our screen and leaves the repaint to us.
    EnvironmentFor overlay("OVINTREL_OVERLAY", "1");
    std::optional<EnvironmentFor> logName;
    if (!log.path().empty()) logName.emplace("KAVROLOG", log.path());
    code = platform::RunProgram(ProtocolProgramPath(), args, true);
  }
  std::vector<std::string> logLines = log.Lines();
  AppendToUserLog(logLines);
  ShowNow();
  std::vector<std::string> lines{OutcomeLine(what, code)};
  if (!note.empty()) lines.emplace_back(note);
  for (size_t i = 0; i < logLines.size() && i < kOutcomeFilesShown; ++i)
    lines.push_back("|07" + Plain(logLines[i], 74));
  if (logLines.size() > kOutcomeFilesShown) {
    lines.push_back("|07... and " +
                    NumToStr(static_cast<int32_t>(logLines.size() - kOutcomeFilesShown)) +
                    " more in the transfer log");
  }
  ShowMessageBox(lines, code == 0 && note.empty() ? kOutcomeSecondsGood : kOutcomeSecondsBad);
  return code;
}

void AutoDownloadBlock(std::string_view block) {
  std::string seq = StartSequence(block);
  if (seq ==
      "\x18"
      "B00") {
    Download();
  } else if (seq ==
             "\x18"
             "B01") {
    UploadMenuCommand();
  }
}

int64_t AsciiUpload() {
  std::FILE* f = platform::OpenFile(PromptedFileName, "rb");
  if (f == nullptr) {
    ShowMessageBox({"|12Cannot open |15" + Plain(PromptedFileName, 60)}, kOutcomeSecondsBad);
    return 0;
  }
  std::optional<platform::FileInfo> info = platform::StatPath(PromptedFileName);
  const std::string total = info ? " of " + std::to_string(info->size) : "";
  auto showSent = [&](int64_t sent) {
    std::string text = "ASCII upload: " + std::to_string(sent) + total + " bytes (Esc stops)";
    WriteAt(2, 1, text + std::string(text.size() < 78 ? 78 - text.size() : 0, ' '), StatusTextColor,
            StatusBarColor);
    ShowNow();
  };
  int64_t sent = 0;
  bool stopped = false;
  char buf[kAsciiBuffer];
  showSent(0);
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f);
    for (size_t at = 0; at < n && !stopped; at += kAsciiPiece) {
      size_t piece = std::min(kAsciiPiece, n - at);
      SendString(std::string_view(buf + at, piece));
      sent += static_cast<int64_t>(ComIoCount);
      while (KeyPressed()) {
        uint8_t key = ReadKeyCode();
        if (key == 0) ReadKeyCode();
        if (key == kEsc) stopped = true;
      }
    }
    showSent(sent);
    if (stopped || n < sizeof buf) break;
  }
  std::fclose(f);
  std::string name = Plain(PromptedFileName, 30);
  if (stopped) {
    ShowMessageBox({"|14ASCII upload of |15" + name + "|14 stopped: " + std::to_string(sent) +
                    total + " bytes sent"},
                   kOutcomeSecondsBad);
  } else {
    ShowMessageBox(
        {"|10ASCII upload of |15" + name + "|10 complete: " + std::to_string(sent) + " bytes sent"},
        kOutcomeSecondsGood);
  }
  return sent;
}

void UploadMenuCommand() {
  bool zmodem = false;
  if (!ChooseProtocol(zmodem)) return;
  SaveScreen();
  PromptedFileName.clear();
  TextBackground(0);
  DrawPromptBox();
  GotoScreen(14, 10);
  WriteColour(kUploadLabel);
  const TextWindow& w = CurrentWindow();
  PromptedFileName = InputField(30, 80, 36 - w.left + 1, 10 - w.top + 1, 13, 8, texts::kBullet, "");
  const std::string name = PromptedFileName;
  const bool wild = name.find('*') != std::string::npos || name.find('?') != std::string::npos;
  if (name.empty() || name[0] == '\0') {
    RestoreScreen();
    return;
  }
  if (!wild && !FileFound(name)) {
    ShowMessageBox({"|12File not found: |15" + Plain(name, 60)}, kOutcomeSecondsBad);
    RestoreScreen();
    return;
  }
  if (!zmodem) {
    if (wild) {
      std::optional<std::string> one = SingleFileFor(name);
      if (!one) {
        RestoreScreen();
        return;
      }
      PromptedFileName = *one;
    }
    AsciiUpload();
    RestoreScreen();
    return;
  }
  std::vector<std::string> args = platform::SplitArguments(UploadArgs);
  args.push_back(FileArgument(name));
  RunTransferProgram("Upload", args);
  RestoreScreen();
}

}  // namespace term
