// File transfers: the ZMODEM download that starts by itself when the board begins a
// send, the upload menu (Page Up) with its ASCII upload and its ZMODEM upload, and
// the external transfer program run for both, with its outcome shown afterwards.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace term {

// The directory term started in: a relative ProtocolProgram is found there.
extern std::string StartDirectory;
// Called once at start-up (before any command can change the directory).
void RememberStartDirectory();

// The program to run: an absolute path as it is, a bare name (no separator) to be
// looked up on PATH, any other relative path against StartDirectory. "\" counts as a
// separator, as in every name term reads.
std::string ProtocolProgramPath();

// The main loop's hook for a received block holding byte 24: the start sequence
// (completed from the port when the block ends inside it) decides: byte 24 "B00"
// runs the download, byte 24 "B01" opens the upload menu, anything else nothing.
void AutoDownloadBlock(std::string_view block);

// Page Up: the protocol menu, the file prompt, then the upload.
void UploadMenuCommand();

// Sends the file named by PromptedFileName byte for byte. Esc stops it; the status
// line shows the bytes sent. Returns the number of bytes sent.
int64_t AsciiUpload();

// Runs ProtocolProgram with these arguments in the current directory, the box of
// the program over term's screen, and shows its outcome. `what` names the transfer
// ("Download", "Upload") in the outcome line. Returns the program's exit code (-1
// when it could not be started).
int RunTransferProgram(std::string_view what, const std::vector<std::string>& args,
                       std::string_view note = {});

}  // namespace term
