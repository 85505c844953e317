// Dialing directory, entry editor and dialer. Everything runs modally inside the key
// dispatcher: the screen is saved, the directory works on the whole screen, and the
// screen is restored when it closes.
#include "term/app/dialer.h"

#include <optional>

#include "platform/screen.h"
#include "term/app/configuration.h"
#include "term/app/phone_book.h"
#include "term/screen/colour_text.h"
#include "term/screen/grab.h"
#include "term/screen/text_console.h"
#include "term/screen/time_source.h"
#include "term/screen/windows.h"
#include "term/serial/com_port.h"

namespace term {

int32_t SelectedEntry = 1;
int32_t CursorRow = 1;
int32_t TopEntry = 1;
bool DialCancelled = false;
std::string ActiveLoginName;
std::string ActiveLoginPw;
AskYesNoFn DialerAskYesNo = nullptr;
ExitTerminalFn DialerExitTerminal = nullptr;

namespace {

constexpr uint8_t kEsc = 27, kEnter = 13;
constexpr int kListRows = 11;
constexpr int kValueColumn = 45;
// How long the echo of the dial command may take to come back: a modem set not to
// echo (ATE0) must not stop the dialer.
constexpr int kEchoWaitMs = 1000;
// How long the rest of a "CONNECT" line (the rate) may take to arrive.
constexpr int kConnectLineWaitMs = 1000;

// Code-page-437 characters used on these screens.
constexpr char kBlock = '\xDB', kUpperHalf = '\xDF', kLowerHalf = '\xDC', kSquare = '\xFE',
               kDot = '\xFA', kHLine = '\xC4', kVLine = '\xB3', kTeeDown = '\xC2', kTeeUp = '\xC1',
               kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0', kBottomRight = '\xD9',
               kUpArrow = '\x1E', kDownArrow = '\x1F';

const char kQuitPrompt[] =
    "|08|16\xDB|23\xDF|07\xDB|15\xDC\xDB|16 |09Would ya Like to Quit Ovintrel  ";

uint8_t Attr(int fg, int bg) { return static_cast<uint8_t>(fg + 16 * bg); }

std::string Padded(std::string_view s, size_t width) {
  std::string out(s);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// A key as the directory tests it: the character code, or the scan code of an
// extended key. No key can ever come: Esc.
uint8_t ReadKeyCode() {
  std::optional<platform::PcKey> key = ReadPcKey();
  if (!key) return kEsc;
  return key->ch != 0 ? key->ch : key->scan;
}

// Sleeps up to ms, in steps of 15 ms, returning early when a key is waiting.
void SleepUnlessKey(int ms) {
  for (int waited = 0; waited < ms && !KeyPressed(); waited += 15) SleepMs(15);
}

platform::ScreenImage DirectoryImage() {
  platform::CellScreen s;
  const uint8_t frame = Attr(3, 0);
  s.WriteText(0, 0, std::string(80, kLowerHalf), Attr(1, 0));
  s.WriteText(0, 1, std::string(80, kBlock), Attr(1, 0));
  s.WriteText(26, 1, " Ovintrel Dialing Directory ", Attr(15, 1));
  s.WriteText(0, 2, std::string(80, kUpperHalf), Attr(1, 0));
  s.WriteText(0, 3, "entry#.description", Attr(11, 0));
  s.WriteText(52, 3, ".phone#", Attr(11, 0));
  for (int row : {4, 16}) {
    s.WriteText(0, row, std::string(80, kHLine), frame);
    s.WriteText(6, row, std::string(1, row == 4 ? kTeeDown : kTeeUp), frame);
    s.WriteText(52, row, std::string(1, row == 4 ? kTeeDown : kTeeUp), frame);
  }
  for (int row = 5; row <= 15; ++row) {
    s.WriteText(6, row, std::string(1, kVLine), frame);
    s.WriteText(52, row, std::string(1, kVLine), frame);
  }
  s.WriteText(2, 20, "last on :", Attr(7, 0));
  s.WriteText(2, 21, "password:", Attr(7, 0));
  s.WriteText(2, 22, "login   :", Attr(7, 0));
  s.WriteText(25, 17, kTopLeft + std::string(49, kHLine) + kTopRight, frame);
  for (int row = 18; row <= 21; ++row) {
    s.WriteText(25, row, std::string(1, kVLine), frame);
    s.WriteText(75, row, std::string(1, kVLine), frame);
  }
  s.WriteText(25, 22, kBottomLeft + std::string(49, kHLine) + kBottomRight, frame);
  s.WriteText(3, 24, "Enter - dial   F1 - edit   Esc - leave", Attr(8, 0));
  return s.SaveImage();
}

platform::ScreenImage EditorImage() {
  platform::CellScreen s;
  const uint8_t blue = Attr(15, 1);
  s.FillRect(0, 0, 79, 24, platform::Cell{' ', Attr(7, 0)});
  s.FillRect(5, 1, 74, 16, platform::Cell{' ', blue});
  s.WriteText(5, 1, std::string(70, kLowerHalf), Attr(9, 0));
  s.WriteText(5, 16, std::string(70, kUpperHalf), Attr(9, 0));
  for (int row = 2; row <= 15; ++row) {
    s.WriteText(5, row, std::string(1, kBlock), Attr(9, 1));
    s.WriteText(74, row, std::string(1, kBlock), Attr(9, 1));
  }
  s.WriteText(21, 3, "Ovintrel PhoneBook Editor", Attr(14, 1));
  s.WriteText(10, 5, "Entry Number", Attr(11, 1));
  s.WriteText(23, 5, std::string(1, kDot), Attr(0, 1));
  struct Label {
    const char* text;
    size_t capacity;
  };
  const Label labels[] = {{"Entry BBS Name", kBbsNameCapacity},
                          {"Entry Phone Number", kPhoneNumberCapacity},
                          {"Entry LastOn", kLastOnCapacity},
                          {"Entry LoginName", kLoginNameCapacity},
                          {"Entry LoginPw", kLoginPwCapacity}};
  for (int i = 0; i < 5; ++i) {
    s.WriteText(10, 7 + i, labels[i].text, Attr(11, 1));
    s.WriteText(29, 7 + i, std::string(1, kDot), Attr(0, 1));
    s.WriteText(31, 7 + i, std::string(labels[i].capacity, kDot), Attr(0, 1));
  }
  s.WriteText(16, 13,
              std::string(1, kUpArrow) + " / " + kDownArrow + " = Navigate  [ enter - select ]",
              Attr(7, 1));
  s.WriteText(25, 14, "esc - quit and save", Attr(7, 1));
  return s.SaveImage();
}

void DrawList() {
  for (int e = TopEntry; e <= TopEntry + kListRows - 1; ++e) {
    const int row = e - TopEntry + 6;
    const bool bar = e - TopEntry + 1 == CursorRow;
    const int fg = bar ? 9 : 15, bg = bar ? 1 : 0;
    const PhoneEntry& entry = PhoneBookEntry(e);
    WriteAt(3, row, Padded(std::to_string(e), 3), fg, bg);
    WriteAt(9, row, " " + Padded(entry.BbsName, 33) + " ", fg, bg);
    WriteAt(55, row, std::string(26, ' '), fg, bg);
    WriteAt(55, row, Padded(entry.PhoneNumber, 14), fg, bg);
  }
}

void DrawDetails() {
  const PhoneEntry& entry = PhoneBookEntry(SelectedEntry);
  const bool belowBook = CursorRow > SelectedEntry;
  // The password is not shown in the clear here: the list is on screen whenever the
  // directory is open. The editor shows it for editing.
  const std::string password = entry.LoginPw.empty() ? "" : "********";
  const std::string values[3] = {entry.LastOn, password, entry.LoginName};
  for (int i = 0; i < 3; ++i) {
    WriteAt(13, 21 + i, std::string(13, ' '), 15, 0);
    WriteAt(13, 21 + i, belowBook ? "    -N/A-    " : values[i], 15, 0);
  }
}

void MoveUp() {
  if (CursorRow > 1) {
    --CursorRow;
  } else if (TopEntry > 1) {
    --TopEntry;
  }
  if (SelectedEntry > 1 && PhoneBookCount - 1 >= CursorRow) --SelectedEntry;
}

void MoveDown() {
  if (CursorRow < kListRows) {
    ++CursorRow;
  } else if (TopEntry + kListRows - 1 < PhoneBookCount) {
    ++TopEntry;
  }
  if (SelectedEntry < PhoneBookCount) ++SelectedEntry;
}

// Reads the modem's echo of the command, at most as many bytes as were sent and
// for a bounded time. A byte that is not the next one of the echo (a modem that
// does not echo) is the start of the answer and is returned.
std::string DropCommandEcho(std::string_view command) {
  size_t matched = 0;
  int waited = 0;
  while (matched < command.size()) {
    if (!CharsWaiting()) {
      if (waited >= kEchoWaitMs) break;
      SleepMs(10);
      waited += 10;
      continue;
    }
    uint8_t c = 0;
    ReadComChar(c);
    if (static_cast<char>(c) != command[matched]) {
      return c == '\r' || c == '\n' ? std::string() : std::string(1, static_cast<char>(c));
    }
    ++matched;
  }
  return {};
}

bool Contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool FailureWord(std::string_view answer) {
  return Contains(answer, "NO CARRIER") || Contains(answer, "BUSY") ||
         Contains(answer, "NO DIALTONE") || Contains(answer, "NO DIAL TONE");
}

// Reads what the modem has sent into the answer. Once the answer holds "CONNECT",
// reading stops at the end of that line: what follows belongs to the remote side
// and stays queued for the terminal screen. Returns true at that line end.
bool CollectAnswer(std::string& answer) {
  while (CharsWaiting()) {
    uint8_t c = 0;
    ReadComChar(c);
    if (c == '\n' || c == '\r') {
      if (Contains(answer, "CONNECT")) return true;
      continue;
    }
    answer += static_cast<char>(c);
    // The answer keeps its last 255 characters, so a late result word is still seen.
    if (answer.size() > 255) answer.erase(0, answer.size() - 255);
  }
  return false;
}

// The elapsed seconds as shown: at most two characters.
std::string ElapsedText(int elapsed) { return NumToStr(elapsed).substr(0, 2); }

void RecordCall(int n) {
  PhoneEntry updated = PhoneBookEntry(n);
  updated.LastOn = LastOnDate(LocalNow());
  if (WritePhoneEntry(n, updated)) PhoneBookEntry(n) = updated;
}

void DrawEditorValues(const PhoneEntry& e, int field) {
  const std::string* values[5] = {&e.BbsName, &e.PhoneNumber, &e.LastOn, &e.LoginName, &e.LoginPw};
  for (int i = 0; i < 5; ++i) WriteAt(32, 8 + i, *values[i], 15, 1);
  for (int row = 8; row <= 12; ++row) WriteAt(8, row, " ", 0, 1);
  WriteAt(8, field + 7, std::string(1, kSquare), 9, 1);
}

}  // namespace

LoginData ConnectedLogin() { return LoginData{ActiveLoginName, ActiveLoginPw}; }

void ResetDialingPosition() {
  SelectedEntry = 1;
  CursorRow = 1;
  TopEntry = 1;
  DialCancelled = false;
  ActiveLoginName.clear();
  ActiveLoginPw.clear();
}

void InstallDialer(AskYesNoFn askYesNo, ExitTerminalFn exitTerminal) {
  term::LoadPhoneBook = &LoadPhoneBookFile;
  term::ResetDialingState = &ResetDialingPosition;
  DialerAskYesNo = askYesNo;
  DialerExitTerminal = exitTerminal;
}

std::string ConnectRate(std::string_view answer) {
  const size_t at = answer.find("CONNECT");
  if (at == std::string_view::npos) return {};
  size_t pos = at + 7;
  while (pos < answer.size() && answer[pos] == ' ') ++pos;
  size_t end = pos;
  while (end < answer.size() && answer[end] >= '0' && answer[end] <= '9') ++end;
  return std::string(answer.substr(pos, end - pos));
}

void ClearDialFields() {
  for (int row = 19; row <= 21; ++row) WriteAt(kValueColumn, row, std::string(30, ' '), 0, 0);
}

bool DialEntry() {
  const PhoneEntry& entry = PhoneBookEntry(SelectedEntry);
  const std::string command = "ATDT" + entry.PhoneNumber + "\r";
  SendString(command);
  SleepMs(200);
  std::string answer = DropCommandEcho(command);
  WriteAt(kValueColumn, 19, entry.BbsName, 11, 0);
  WriteAt(kValueColumn, 20, "0", 11, 0);
  int last = LocalNow().second;
  int elapsed = 0;
  int dataPolls = 0;
  bool connectLineEnded = false;
  for (;;) {
    if (KeyPressed()) {
      std::optional<platform::PcKey> key = ReadPcKey();
      if (key && key->ch == kEsc) {
        SendString("\r\r");
        WriteAt(kValueColumn, 21, "Dialing Cancled!!", 12, 0);
        SendString("\r\r");
        WaitSeconds(2);
        DialCancelled = true;
        return false;
      }
    }
    const int second = LocalNow().second;
    if (second == 0) last = 0;
    if (second > last) {
      ++elapsed;
      last = second;
      WriteAt(kValueColumn, 20, ElapsedText(elapsed), 11, 0);
    }
    connectLineEnded = CollectAnswer(answer) || connectLineEnded;
    if (FailureWord(answer)) {
      WriteAt(kValueColumn, 21, answer, 12, 0);
      WriteAt(kValueColumn, 22, std::string(19, ' '), 12, 0);
      WriteAt(kValueColumn, 22, answer, 12, 0);
      WaitSeconds(2);
      return false;
    }
    SleepMs(15);
    if (CharsWaiting()) ++dataPolls;
    if (dataPolls >= 100 || Contains(answer, "CONNECT")) break;
  }
  // The rate may still be on its way: wait briefly for the end of the CONNECT line.
  for (int waited = 0;
       !connectLineEnded && Contains(answer, "CONNECT") && waited < kConnectLineWaitMs;
       waited += 15) {
    connectLineEnded = CollectAnswer(answer);
    if (!connectLineEnded) SleepMs(15);
  }
  WriteAt(kValueColumn, 21, "Connect " + ConnectRate(answer), 12, 0);
  RecordCall(SelectedEntry);
  WaitSeconds(2);
  return true;
}

void EditPhoneEntry() {
  const platform::ScreenImage saved = platform::Screen().SaveImage();
  if (!PhoneBookWritable()) return;
  ClearWindow();
  static const platform::ScreenImage image = EditorImage();
  ShowScreenImage(image);
  PhoneEntry& entry = PhoneBookEntry(SelectedEntry);
  int field = 1;
  WriteAt(8, 8, std::string(1, kSquare), 9, 1);
  WriteAt(26, 6, std::to_string(SelectedEntry), 0, 1);
  DrawEditorValues(entry, field);
  struct Field {
    std::string PhoneEntry::*member;
    int capacity;
  };
  const Field fields[5] = {{&PhoneEntry::BbsName, static_cast<int>(kBbsNameCapacity)},
                           {&PhoneEntry::PhoneNumber, static_cast<int>(kPhoneNumberCapacity)},
                           {&PhoneEntry::LastOn, static_cast<int>(kLastOnCapacity)},
                           {&PhoneEntry::LoginName, static_cast<int>(kLoginNameCapacity)},
                           {&PhoneEntry::LoginPw, static_cast<int>(kLoginPwCapacity)}};
  for (;;) {
    uint8_t code = ReadKeyCode();
    if (code >= 'a' && code <= 'z') code = static_cast<uint8_t>(code - 'a' + 'A');
    if (code == kEsc) break;
    if (code == 'H') {
      field = field == 1 ? 5 : field - 1;
    } else if (code == 'P') {
      field = field == 5 ? 1 : field + 1;
    } else if (code == kEnter) {
      const Field& f = fields[field - 1];
      CursorOn();
      TextBackground(1);
      std::string value = InputField(f.capacity, f.capacity, 32, field + 7, 9, 0,
                                     std::string(1, kDot), entry.*f.member);
      if (value.size() > static_cast<size_t>(f.capacity)) value.resize(f.capacity);
      entry.*f.member = value;
      TextBackground(0);
      CursorOff();
    }
    DrawEditorValues(entry, field);
  }
  // Esc always saves the whole record at its place.
  WritePhoneEntry(SelectedEntry, entry);
  ShowScreenImage(saved);
}

void DialingDirectory() {
  SaveScreen();
  CursorOff();
  SetWindow(1, 1, 80, 25);
  TextBackground(0);
  ClearWindow();
  static const platform::ScreenImage image = DirectoryImage();
  ShowScreenImage(image);
  const char* labels[4] = {
      "Connecting To : ", "Time Elapsed  : ", "Result        : ", "Last Attempt  : "};
  for (int i = 0; i < 4; ++i) WriteAt(29, 19 + i, labels[i], 9, 0);
  bool connected = false;
  for (;;) {
    DrawList();
    DrawDetails();
    uint8_t code = ReadKeyCode();
    switch (code) {
      case 45:
        if (DialerAskYesNo != nullptr && DialerAskYesNo(kQuitPrompt, false) &&
            DialerExitTerminal != nullptr) {
          DialerExitTerminal();
        }
        break;
      case 59:
        EditPhoneEntry();
        code = 0;
        break;
      case 72: MoveUp(); break;
      case 80: MoveDown(); break;
      case kEnter:
        if (CarrierDetect()) break;  // a call is up: nothing is dialled
        DialCancelled = false;
        while (!connected && !DialCancelled) {
          if (!CarrierDetect()) {
            connected = DialEntry();
          } else if (KeyPressed()) {
            // The carrier came up without a connection being made: only a key can
            // end this, and Esc always ends dialing.
            std::optional<platform::PcKey> key = ReadPcKey();
            if (!key || key->ch == kEsc) DialCancelled = true;
          }
          if (!connected) {
            if (DialCancelled) {
              ClearDialFields();
            } else {
              SleepUnlessKey(1000);
              ClearDialFields();
            }
          }
        }
        code = 0;
        break;
      default: break;
    }
    if (code == kEnter || code == kEsc || connected) break;
  }
  SetWindow(1, 2, 80, 25);
  CursorOn();
  RestoreScreen();
  if (connected) {
    const PhoneEntry& entry = PhoneBookEntry(SelectedEntry);
    ActiveLoginName = entry.LoginName;
    ActiveLoginPw = entry.LoginPw;
  }
}

}  // namespace term
