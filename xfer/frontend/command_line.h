// Reading xfer's settings: the command line, the numbered control file, and the
// settling of the settings that follows either. Each step returns the text of a usage
// error, or nothing when all is well; printing and exiting is the caller's business.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xfer/frontend/run.h"

namespace xfer {

using UsageError = std::optional<std::string>;

// Reads a decimal number as the C library's atol does: leading blanks skipped, an
// optional sign, digits up to the first non-digit; no digits give 0. Values beyond
// the int32 range are held at its ends.
int32_t ReadDecimal(std::string_view text);

// Parses a protocol name as it follows the option slash ("SZ", "RY1K", "SXCHK"):
// the first character gives the direction, the rest is matched by prefix.
UsageError ParseProtocolName(std::string_view text, RunSettings& settings);

// True when the arguments ask for help: none at all, "/?", "-?" or "--help".
bool IsHelpRequest(int argc, char** argv);

// True when the arguments select control-file mode (KAVROCONTROLFILE n).
bool IsControlFileMode(int argc, char** argv);

// Fills the settings from the command line (options in every argument, then the
// file arguments) or from the control file, then settles them. `argv` is changed in
// place: every argument is upper-cased except one whose second character is N.
UsageError ReadSettings(int argc, char** argv, RunSettings& settings);

// The parts of ReadSettings, for tests.
UsageError ReadCommandLine(int argc, char** argv, RunSettings& settings);
UsageError ReadControlFile(std::string_view numberText, RunSettings& settings);
UsageError AddFileArgument(const std::string& argument, RunSettings& settings);
UsageError SettleSettings(RunSettings& settings);

// True when an argument that begins with "/" names a path rather than an option.
bool LooksLikePath(const char* argument);

}  // namespace xfer
