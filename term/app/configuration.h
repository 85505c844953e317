// The terminal's settings, read once at start-up from the text file Term.Cfg (or the
// file named by the first argument): one value per line in a fixed order, then up to
// ten macros. The file is never written.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace term {

// Lines 1-13 of the file.
extern int32_t ComPort;              // COM port number, 1-9
extern int32_t ComSpeed;             // bit rate
extern std::string ModemInit;        // up to 80 characters
extern std::string ProtocolProgram;  // up to 25
extern std::string UploadArgs;       // up to 25
extern std::string DownloadArgs;     // up to 25
extern std::string DownloadDir;      // up to 25
extern uint8_t StatusBarColor;
extern uint8_t HelpHintColor;
extern uint8_t ClockColor;
extern uint8_t StatusTextColor;
extern uint8_t AnsiDefaultColor;
extern uint8_t AnsiUnderlineColor;
// Lines 14-23: the texts sent by F1 to F10; Macros[n - 1] is macro n.
extern std::array<std::string, 10> Macros;

// Seams for the units that are loaded and reset along with the configuration. Each
// is a no-op until its unit installs its own procedure (nullptr also does nothing):
//  - ResetDialingState: the dialing directory's selected entry, cursor row and top
//    entry back to 1, and the active login name and password emptied (before the
//    file is read);
//  - LoadPhoneBook: read Term.Fon, creating it when missing (after the file is read);
//  - ResetSessionState: the dial-cancel flag cleared and the scroll-back emptied
//    (last of all).
using ConfigurationHook = void (*)();
extern ConfigurationHook ResetDialingState;
extern ConfigurationHook LoadPhoneBook;
extern ConfigurationHook ResetSessionState;

// The configuration file's name: the first argument if there is one, else
// "Term.Cfg".
std::string ConfigurationFileName(int argc, const char* const* argv);

// Reads the named file into the settings and runs the seams. When the file cannot be
// opened it writes "<name> Not Found!!  Exiting..." as one line to `out` and
// returns false, having changed nothing but the reset state.
bool ReadConfigurationFile(std::string_view fileName, std::FILE* out);

// The start-up call: reads the file named by the arguments and ends the program
// with exit code 1 when it is missing.
void ReadConfiguration(int argc, const char* const* argv);

// A numeric line: leading blanks, an optional sign, then decimal digits or "$" and
// hexadecimal digits, running to the end of the line. Anything else, an empty line
// and a value that does not fit in 32 bits give 0.
int32_t ParseConfigNumber(std::string_view line);

}  // namespace term
