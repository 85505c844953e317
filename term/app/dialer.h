// The dialing directory (Alt-D): the phone book as a list with a highlight bar, the
// entry editor (F1), and dialing (Enter) with a Hayes "ATDT" command, redialling
// until the modem connects or the user presses Esc. A connection stores the date in
// the entry and makes its login name and password available to Alt-L.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace term {

// Where the directory stands; lives for the whole run (ResetDialingPosition puts it
// back to the start).
extern int32_t SelectedEntry;  // entry that Enter dials and F1 edits
extern int32_t CursorRow;      // row of the highlight bar in the list, 1-11
extern int32_t TopEntry;       // entry on the first list row
extern bool DialCancelled;     // the user ended dialing with Esc

// Commands of the main program that the directory uses for Alt-X and "-". Until the
// main program installs them, the quit question answers no.
using AskYesNoFn = bool (*)(std::string_view prompt, bool hideCursor);
using ExitTerminalFn = void (*)();
extern AskYesNoFn DialerAskYesNo;
extern ExitTerminalFn DialerExitTerminal;

// The directory with its key loop (Alt-D). Returns when the user leaves it with Esc,
// with Enter while a call is up, or when a call connects.
void DialingDirectory();
// F1 in the directory: edits the selected entry and writes it to the file.
void EditPhoneEntry();
// One dial attempt for the selected entry; true when the modem connected.
bool DialEntry();
// Blanks the values of "Connecting To", "Time Elapsed" and "Result".
void ClearDialFields();

// Login name and password of the entry of the last call that connected (empty until
// one does): what Alt-L sends.
extern std::string ActiveLoginName;
extern std::string ActiveLoginPw;
struct LoginData {
  std::string name;
  std::string password;
};
LoginData ConnectedLogin();

// Start-up state: the directory at entry 1, no connected login, no cancel.
void ResetDialingPosition();

// Connects the phone book and the directory to the program: the configuration's
// LoadPhoneBook and ResetDialingState seams, and the quit question with the exit
// that Alt-X and "-" use inside the directory.
void InstallDialer(AskYesNoFn askYesNo, ExitTerminalFn exitTerminal);

// The rate text shown after "Connect ": the digits the modem sent after "CONNECT"
// (and blanks), e.g. "14400" for "CONNECT 14400/ARQ"; empty when there are none.
std::string ConnectRate(std::string_view answer);

}  // namespace term
