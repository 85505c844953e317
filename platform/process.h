// Child processes: a program run to its end with the terminal lent to it, as the
// terminal does for the command shell and the file-transfer program.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The argument line split at blanks (runs of blanks separate; no quoting).
std::vector<std::string> SplitArguments(std::string_view line);

// The command shell: COMSPEC if set, else SHELL, else /bin/sh.
std::string CommandShellPath();

// Runs the program with the arguments and waits for it to end. A name without "/"
// is looked up on PATH. Open descriptors without close-on-exec (the serial port)
// are inherited. The console's terminal is lent to the child (normal mode, normal
// screen, cursor visible) and taken back afterwards, to be redrawn whole; while the
// child runs, the keyboard's interrupt and stop keys reach the child only.
// Returns the child's exit code, 128 + the signal that ended it, or -1 when the
// program could not be started.
// `banner`, when given, is written to the terminal once it has been given back (a
// heading above the child's own output).
int RunExternal(std::string_view program, std::string_view arguments, std::string_view banner = {});

// As RunExternal, with the arguments given one by one (each reaches the child as it
// is, blanks and all). With keepScreen the console's screen stays shown while the
// child runs (a child that draws over it, such as the transfer program's box).
int RunProgram(std::string_view program, const std::vector<std::string>& arguments,
               bool keepScreen);

}  // namespace platform
