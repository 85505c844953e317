// The command line and the control file of xfer, and the settling of the settings.
#include "xfer/frontend/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/files.h"
#include "xfer/engine/sendlist.h"

namespace xfer {
namespace {

constexpr size_t kUserNameMax = 70;

const char kRateError[] = "/B:\n\tConnect BPS must be a number between 300 and 115,200.";
const char kDriverError[] =
    "/U:\n\tCommunications driver type must be one of the following:\n"
    "\tFOSSIL, DIGIBOARD, FAST, or STANDARD.";
const char kSendProtocolError[] =
    "/Sxxx:\n\n\tProtocol requested is not recognized.  Use one of the below:\n\n"
    "\t/SX    - Send file with Xmodem-CRC or fallback to Xmodem-CheckSum\n"
    "\t/SXCRC - Send file with Xmodem-CRC\n"
    "\t/SXCHK - Send file with Xmodem-CheckSum\n"
    "\t/SX1K  - Send file with Xmodem-CRC; 1K blocks\n"
    "\t/SY    - Send file with Ymodem-Batch (128 byte blocks)\n"
    "\t/SY1K  - Send file with Ymodem-Batch (1024 byte blocks)\n"
    "\t/SYG   - Send file with Ymodem-G\n"
    "\t/SZ    - Send file with Zmodem-32";
const char kReceiveProtocolError[] =
    "/Rxxx:\n\n\tProtocol requested is not recognized.  Use one of the below:\n\n"
    "\t/RX    - Receive file with Xmodem-CRC or fallback to Xmodem-CheckSum\n"
    "\t/RXCRC - Receive file with Xmodem-CRC\n"
    "\t/RXCHK - Receive file with Xmodem-CheckSum\n"
    "\t/RX1K  - Receive file with Xmodem-CRC; 1K blocks\n"
    "\t/RY    - Receive file with Ymodem-Batch (128 byte blocks)\n"
    "\t/RY1K  - Receive file with Ymodem-Batch (1024 byte blocks)\n"
    "\t/RYG   - Receive file with Ymodem-G\n"
    "\t/RZ    - Receive file with Zmodem-32";
const char kReceiveListError[] = "\nInvalid receive directory specified.";
const char kReceiveWildcardError[] = "\nWildcards not allowed in receive directory.";
const char kControlNumberError[] = "-- Invalid Control File Number Requested.";
const char kControlMissingError[] = "-- Control file number specified was not found.";
const char kNoProtocolError[] = "\n/Sxxx or /Rxxx command not specified.";
const char kNoFilesError[] = "\nNo files specified on command line.";
const char kXmodemNameError[] = "\nXmodem transfers require a full file name to be specified.";
const char kReceiveMissingError[] = "\nReceive directory does not exist.";
const char kReceiveNotDirectoryError[] = "\nReceive path is not a directory.";

int32_t ClampTopRow(int32_t row) { return row > 8 ? 8 : (row < 1 ? 1 : row); }

bool EndsInSeparator(const std::string& path) {
  return !path.empty() && platform::IsSeparator(path.back());
}

void UpperCaseInPlace(char* text) {
  for (char* p = text; *p; ++p)
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

// The user name keeps its case; at most 70 characters are taken.
void SetUserName(RunSettings& settings, std::string_view value) {
  settings.userName = std::string(value.substr(0, kUserNameMax));
}

UsageError ApplyDriverType(std::string_view value, RunSettings& settings) {
  static constexpr const char* kPrefixes[] = {"FOS", "DIG", "FAS", "DIR"};
  for (int32_t type = 0; type < 4; ++type) {
    if (value.substr(0, 3) == kPrefixes[type]) {
      settings.driverType = type;
      return std::nullopt;
    }
  }
  return kDriverError;
}

// One option argument: the letter after "/" or "-" and the value right behind it.
UsageError ApplyOption(const char* argument, RunSettings& settings) {
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[1])));
  std::string_view value = argument[1] ? std::string_view(argument + 2) : std::string_view();
  switch (letter) {
    case 'B':
    case 'L': {
      int32_t rate = ReadDecimal(value);
      if (rate < 300 || rate > 115200) return kRateError;
      settings.connectRate = rate;
      return std::nullopt;
    }
    case 'N': SetUserName(settings, value); return std::nullopt;
    case 'P': settings.portId = ReadDecimal(value); return std::nullopt;
    case 'S':
    case 'R': return ParseProtocolName(argument + 1, settings);
    case 'T': settings.topRow = ClampTopRow(ReadDecimal(value)); return std::nullopt;
    case 'U': return ApplyDriverType(value, settings);
    default: return std::nullopt;  // unknown letters are ignored
  }
}

bool IsExistingDirectory(std::string_view path) {
  auto info = platform::StatPath(path);
  return info && info->isDirectory;
}

// The batch protocols put every received file inside the receive path. A path that
// is not an existing directory would send every file of the batch to that one name,
// each one appended to or resumed onto the one before, so it is refused.
UsageError CheckReceiveDirectory(std::string path) {
  while (path.size() > 1 && EndsInSeparator(path)) path.pop_back();
  auto info = platform::StatPath(path);
  if (!info) return kReceiveMissingError;
  if (!info->isDirectory) return kReceiveNotDirectoryError;
  return std::nullopt;
}

}  // namespace

int32_t ReadDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

UsageError ParseProtocolName(std::string_view text, RunSettings& settings) {
  bool sending = !text.empty() && text[0] == 'S';
  std::string_view rest = text.empty() ? text : text.substr(1);
  const ProtocolLetters* letters = nullptr;
  const ProtocolInfo* protocol = MatchProtocolName(rest, &letters);
  if (protocol == nullptr) return sending ? kSendProtocolError : kReceiveProtocolError;
  settings.sending = sending ? 1 : 0;
  settings.protocol = protocol->code;
  // Every XMODEM name sets checksum mode (on only for a name that asks for it); the
  // batch protocols' names leave it as it was.
  if (!PairInfo(*protocol).batch) {
    settings.checksumOnly = letters->checksumOnly ? OptChecksum : 0;
  }
  return std::nullopt;
}

bool IsHelpRequest(int argc, char** argv) {
  if (argc <= 1) return true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "/?" || arg == "-?" || arg == "--help") return true;
  }
  return false;
}

bool IsControlFileMode(int argc, char** argv) {
  return argc == 3 && platform::EqualsNoCase(argv[1], "KAVROCONTROLFILE");
}

// On POSIX an absolute path begins with "/" just as an option does. Such an argument
// is taken as a path when it names something that exists, or when the directory it
// would live in exists; "/SZ", "/B38400" or "/Nsmith/jones" never do.
bool LooksLikePath(const char* argument) {
  std::string_view arg = argument;
  if (arg.size() < 2 || arg[0] != '/') return false;
  if (platform::PathExists(arg)) return true;
  size_t last = arg.find_last_of('/');
  return last > 0 && IsExistingDirectory(arg.substr(0, last));
}

UsageError AddFileArgument(const std::string& argument, RunSettings& settings) {
  if (settings.sending == 1) {
    // A name that exists as typed is that file, whatever it holds: blanks, commas,
    // semicolons, even "*" or "@".
    std::string why = platform::UnreadableReason(argument);
    if (why.empty()) {
      AppendListEntry(settings.fileList, argument);
    } else if (!argument.empty() && argument[0] == '@') {
      AddListFile(settings.fileList, argument.substr(1), &settings.notSent);
    } else if (platform::HasWildcard(argument)) {
      ExpandWildcard(settings.fileList, argument, &settings.notSent);
    } else {
      settings.notSent.push_back(argument + ": " + why);
    }
    return std::nullopt;
  }
  if (!argument.empty() && argument[0] == '@') return kReceiveListError;
  if (platform::HasWildcard(argument)) return kReceiveWildcardError;
  settings.fileList = argument;
  return std::nullopt;
}

UsageError ReadCommandLine(int argc, char** argv, RunSettings& settings) {
  // Which arguments are options is decided on the text as typed. Options are
  // upper-cased (all but /N, whose name keeps its case); file and directory
  // arguments keep their spelling: on a file system that tells case apart, the
  // upper-cased form may name another file ("report.txt" typed, "REPORT.TXT" beside
  // it), and a name that matches nothing as spelled is still looked up without
  // regard to case when it is used.
  std::vector<bool> isOption(argc, false);
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    isOption[i] = arg[0] == '-' || (arg[0] == '/' && !LooksLikePath(arg));
    if (i > 0 && !isOption[i]) continue;
    if (arg[0] != '\0' && arg[1] != 'n' && arg[1] != 'N') UpperCaseInPlace(argv[i]);
  }
  for (int i = 0; i < argc; ++i) {
    if (!isOption[i]) continue;
    if (UsageError error = ApplyOption(argv[i], settings)) return error;
  }
  // File arguments are looked at once the direction is known; without it the
  // settling reports the missing /S or /R.
  if (settings.sending < 0 || settings.protocol < 0) return std::nullopt;
  for (int i = 1; i < argc; ++i) {
    if (isOption[i]) continue;
    if (UsageError error = AddFileArgument(argv[i], settings)) return error;
  }
  return std::nullopt;
}

UsageError ReadControlFile(std::string_view numberText, RunSettings& settings) {
  int32_t number = ReadDecimal(numberText);
  if (number < 0 || number > 999) return kControlNumberError;
  char name[16];
  std::snprintf(name, sizeof name, "KAVROCTL.%03d", static_cast<int>(number));
  const std::string path = platform::ResolvePath(name);
  std::ifstream file(path);
  if (!file) {
    // Which file was looked for, and where: the user has to put it there.
    char cwd[4096];
    std::string where = getcwd(cwd, sizeof cwd) ? cwd : ".";
    return std::string(kControlMissingError) + "\n\tLooked for " + name + " in " + where;
  }

  std::string line;
  for (int lineNumber = 1; std::getline(file, line); ++lineNumber) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    switch (lineNumber) {
      case 1: settings.portId = ReadDecimal(line); break;
      case 2: break;  // the port reports its own rate
      case 3: settings.connectRate = ReadDecimal(line); break;
      case 4: settings.driverType = ReadDecimal(line); break;
      case 5: {
        std::string protocol = platform::ToUpperAscii(line);
        if (UsageError error = ParseProtocolName(protocol, settings)) return error;
        break;
      }
      case 6: SetUserName(settings, line); break;
      case 7: settings.topRow = line.empty() ? 8 : ClampTopRow(ReadDecimal(line)); break;
      default:
        if (lineNumber < 13 || line.empty()) break;
        if (settings.sending < 0 || settings.protocol < 0) break;
        // The name keeps its spelling, as on the command line.
        if (UsageError error = AddFileArgument(line, settings)) return error;
        break;
    }
  }
  return std::nullopt;
}

UsageError SettleSettings(RunSettings& settings) {
  if (settings.protocol < 0 || settings.sending < 0) return kNoProtocolError;
  const ProtocolInfo* protocol = FindProtocol(settings.protocol);
  // XMODEM moves one file, named on both sides.
  const bool xmodem = protocol != nullptr && !PairInfo(*protocol).batch;
  std::string& list = settings.fileList;
  if (settings.sending == 1) {
    if (list.empty()) return kNoFilesError;
    if (xmodem) list = FirstListEntry(list);
  } else {
    if (!list.empty() && !EndsInSeparator(list)) {
      if (!xmodem && platform::PathExists(list)) list += '/';
    } else if (list.empty()) {
      // The current directory as the system spells it: upper-casing it could select
      // another directory on a file system that tells case apart.
      char cwd[4096];
      list = getcwd(cwd, sizeof cwd) ? cwd : ".";
      if (!EndsInSeparator(list)) list += '/';
    }
    if (xmodem && EndsInSeparator(list)) return kXmodemNameError;
    if (!xmodem) {
      if (UsageError error = CheckReceiveDirectory(list)) return error;
    }
  }
  if (!list.empty() && list.back() == ' ') list.pop_back();
  const char* log = std::getenv("KAVROLOG");
  if (!log) log = std::getenv("DSZLOG");
  settings.logPath = log ? log : "";
  for (char& c : settings.userName) {
    if (c == '_') c = ' ';
  }
  return std::nullopt;
}

UsageError ReadSettings(int argc, char** argv, RunSettings& settings) {
  UsageError error = IsControlFileMode(argc, argv) ? ReadControlFile(argv[2], settings)
                                                   : ReadCommandLine(argc, argv, settings);
  if (error) return error;
  return SettleSettings(settings);
}

}  // namespace xfer
