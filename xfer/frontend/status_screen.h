// The status box of xfer: a framed box on the 80 x 25 cell screen with the protocol,
// the file, sizes, times, rates, a progress bar and the last four status messages.
// It is drawn once; afterwards only the engine's callbacks change it. Coordinates of
// the functions here are 1-based (column, row), as on the text screen.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xfer/engine/transfer.h"

namespace xfer {

// The product's own texts in the box: the title line in the top border (at most 30
// columns) and the maker's notice in the bottom border (at most 44 columns).
extern const char kBoxTitle[];
extern const char kMakerNotice[];

// Attribute used by the primitives below (background high nibble, foreground low).
extern uint8_t TextAttr;
// When the current file's timing started (milliseconds of NowMs), the byte count last
// shown, and the last throughput computed (never reset; the log reports it).
extern int32_t FileStartMs;
extern int64_t FileStartOffset;  // where the file's count started (a resume point)
extern int64_t LastShownOffset;
extern int64_t LastCps;

// Screen primitives over the cell screen.
void ClearRect(int left, int top, int right, int bottom);
void ScrollRectUp(int left, int top, int right, int bottom);
void PutCell(int col, int row, uint8_t ch);
void PutText(int col, int row, std::string_view text);
std::string PadOrCut(std::string text, size_t width);

void DrawStatusScreen();
void ShowStatusLine(const char* text);  // the front end's MessageFn
// The last four status messages, oldest first, as shown in the message area (but
// whole, not cut at the box edge).
std::vector<std::string> RecentMessages();
void ShowFileHeader(TransferState* state);
void ShowProgressXY(TransferState* state);      // ProgressFn for XMODEM and YMODEM
void ShowProgressZmodem(TransferState* state);  // ProgressFn for ZMODEM and ZedZap
void EstimateTime(int64_t bytes, int64_t rate, uint32_t& minutes, uint32_t& seconds);
std::string FormatTime(uint32_t minutes, uint32_t seconds);  // "%u:%.02u"
void DrawProgressBar(TransferState* state);

// Shows pending changes on the terminal: at once when `force` is set, otherwise at
// most every 100 ms, so that drawing never slows a transfer.
void RefreshConsole(bool force);

// The last throughput of a file that has ended well, from milliseconds and the
// bytes moved this run; the log and the completion message report it.
void FinishFileFigures(TransferState* state);

// Puts the display state back to its start (for a new run in the same process).
void ResetStatusScreen();

}  // namespace xfer
