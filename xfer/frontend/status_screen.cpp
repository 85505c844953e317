// The status box: layout, the message area and the two progress variants.
#include "xfer/frontend/status_screen.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "xfer/frontend/run.h"
#include "xfer/zmodem/zmodem.h"

namespace xfer {

// Drawn on the top frame row at column 25, between the frame's left part (columns 2 to 24) and
// right part (from column 55), which leaves exactly 30 columns; the notice below sits on the
// bottom row between columns 17 and 62 in the same way.
const char kBoxTitle[] = "     Ovintrel xfer " OV_XFER_VERSION "      ";
const char kMakerNotice[] = "   Copyright (c) the Ovintrel developers    ";
static_assert(sizeof kBoxTitle - 1 <= 30, "the title must fit its 30 columns");
static_assert(sizeof kMakerNotice - 1 <= 44, "the notice must fit its 44 columns");

// The attribute every drawing call below (ClearRect, ScrollRectUp, PutCell, PutText) writes with;
// each drawing step sets it first, so the colour of a cell is whatever was last assigned here.
uint8_t TextAttr = 0x1B;
// Start of the current file's timing, in the NowMs clock; ResetStatusScreen, ShowFileHeader and
// the first XMODEM/YMODEM block reset it, and ElapsedMs measures from it.
int32_t FileStartMs = 0;
// Offset at which the current file began, above 0 for a resumed file, so throughput counts only
// bytes moved in this run.
int64_t FileStartOffset = 0;
// The byte count last drawn; progress calls return early when it has not changed. -1 means nothing
// shown yet for this file.
int64_t LastShownOffset = -1;
// Most recent throughput figure, kept after the file ends; FinishFileFigures replaces it with the
// whole file's rate.
int64_t LastCps = 0;

namespace {

// Code-page-437 bytes of the frame and bar characters.
constexpr uint8_t kTopLeft = 0xDA, kHorizontal = 0xC4, kRightTee = 0xB4, kLeftTee = 0xC3;
constexpr uint8_t kTopRight = 0xBF, kBottomLeft = 0xC0, kBottomRight = 0xD9;
constexpr uint8_t kVertical = 0xB3, kFullBlock = 0xDB, kUpperHalf = 0xDF;
constexpr uint8_t kTrackCell = 0xFE, kBarCell = 0xB2;

constexpr uint8_t kAttrFrame = 0x1B, kAttrValue = 0x1F, kAttrTitle = 0x1E;
constexpr uint8_t kAttrShadow = 0x07, kAttrHelp = 0x31, kAttrMessage = 0x1A, kAttrBar = 0x1D;

// Columns here and below are 1-based, as PutText and PutCell subtract one before writing to the
// screen.
constexpr int kLabelLeft = 4, kLabelRight = 50, kValueLeft = 11, kValueRight = 62;
// The track fills columns 7 to 70 of row Top()+9, between the "0%" at column 4 and the "100%" at
// column 72.
constexpr int kTrackLeft = 7, kTrackCells = 64;

// Set by every drawing call and cleared when RefreshConsole flushes, so an unforced refresh with
// nothing new does no work.
bool pendingChanges = false;
// The last four status lines, matching the four rows of the message area; RunTransfer prints them
// after the caller's screen is back.
std::vector<std::string> recentMessages;
uint32_t lastFlushMs = 0;

// 1-based row of the top frame; the box takes rows Top() to Top()+15, with its shadow on Top()+16
// and the help line on Top()+17.
int Top() { return Settings.topRow; }

std::string Repeat(uint8_t ch, int count) { return std::string(count, static_cast<char>(ch)); }

std::string Frame(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) out += p;
  return out;
}

std::string Chars(std::initializer_list<uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += static_cast<char>(b);
  return out;
}

// The ZMODEM progress variant shows the size of the blocks it sends.
bool ShowsBlockSize() {
  const ProtocolInfo* protocol = SelectedProtocol();
  return protocol != nullptr && protocol->progress == ProgressVariant::Zmodem;
}
// An XMODEM receiver is not told the file's size.
bool IsXmodemReceive() {
  const ProtocolInfo* protocol = SelectedProtocol();
  return Settings.sending == 0 && protocol != nullptr && !PairInfo(*protocol).batch;
}

// The format must take exactly one long long, as every caller's "%lld" form does.
std::string Printf(const char* format, long long value) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

void DrawTrack() {
  TextAttr = kAttrTitle;
  PutText(kTrackLeft, Top() + 9, Repeat(kTrackCell, kTrackCells));
}

void DrawLabels() {
  const int t = Top();
  const char* bytesLabel = Settings.sending == 1 ? "Bytes Sent:" : "# Received:";
  const char* blockLabel = ShowsBlockSize()        ? "Block Size:"
                           : Settings.sending == 1 ? "Block Sent:"
                                                   : "Block Recv:";
  TextAttr = kAttrFrame;
  PutText(kLabelLeft, t + 2, "Mode :");
  PutText(kLabelRight, t + 2, "File Size :");
  PutText(kLabelLeft, t + 3, "File :");
  PutText(kLabelRight, t + 3, bytesLabel);
  PutText(kLabelLeft, t + 4, "Time :");
  PutText(kLabelRight, t + 4, blockLabel);
  PutText(kLabelLeft, t + 5, "Left :");
  PutText(kLabelRight, t + 5, "Throughput:");
  PutText(kLabelLeft, t + 6, "Line :");
  PutText(kLabelRight, t + 6, "Efficiency:");
  PutText(kLabelLeft, t + 7, "Lock :");
}

// The protocol text of the file header, with the "32" or "Checksum" written over
// the end where the line's block check calls for it.
void DrawProtocolText(const TransferState& state) {
  const int row = Top() + 2;
  const bool send = Settings.sending == 1;
  const ProtocolInfo* protocol = SelectedProtocol();
  if (protocol == nullptr) {
    PutText(kValueLeft, row, "");
    return;
  }
  PutText(kValueLeft, row, send ? protocol->sendMode : protocol->receiveMode);
  // The suffix is written at a fixed column, over whatever the mode text holds there.
  const int suffixCol = send ? 26 : 28;
  if (protocol->suffix == ModeSuffix::Crc32) {
    bool crc32 = send ? (state.rxCaps & 0x20) != 0 : state.hdrFormat == 67;
    if (crc32) PutText(suffixCol, row, "32");
  } else if (protocol->suffix == ModeSuffix::Checksum && state.useCrc == 0) {
    PutText(suffixCol, row, "Checksum");
  }
}

// The file name as shown: upper case, and for a long path its last component.
std::string ShownFileName(const std::string& fileName) {
  // Fits the value column from 11 up to the right-hand labels at 50.
  constexpr size_t kWidth = 37;
  std::string name = platform::ToUpperAscii(fileName);
  if (name.size() <= kWidth) return name;
  // A long name keeps its last component, for example a 50-character path ending in "/REPORT.TXT"
  // shows "REPORT.TXT"; with no separator, or a component still over 37, the first 37 characters
  // are kept, the latter including the separator.
  size_t sep = name.find_last_of("\\/:");
  if (sep == std::string::npos) return name.substr(0, kWidth);
  std::string tail = name.substr(sep);
  if (tail.size() - 1 <= kWidth) return tail.substr(1);
  return tail.substr(0, kWidth);
}

int64_t ElapsedMs() {
  // The difference is taken in 32 bits, so a millisecond counter that wraps between start and now
  // still gives the elapsed time: start 0xFFFFFF00 and now 0x100 give 512.
  return static_cast<int32_t>(static_cast<uint32_t>(NowMs()) - static_cast<uint32_t>(FileStartMs));
}

// Bytes per second from milliseconds: whole seconds in the divisor would show up to
// twice the true rate just before a second is full.
int64_t Throughput(int64_t bytes, int64_t ms) {
  // For example 3000 bytes in 1500 ms give 2000 cps; no time or no bytes give 0.
  return ms > 0 && bytes > 0 ? bytes * 1000 / ms : 0;
}

// What a ZMODEM sender has put on the line and not merely into buffers: the block
// being sent and whatever the system still holds for the line do not count.
int64_t SentOnTheLine(TransferState* state) {
  int64_t held = ZmodemBlockSize;
  if (state->port != nullptr) {
    const int32_t queued = state->port->TxCount();
    // A negative count from the port is not added.
    if (queued > 0) held += queued;
  }
  return state->offset - held;
}

// Throughput, efficiency and (for all but an XMODEM receive) the time left.
void ShowRates(TransferState* state, int64_t cps, size_t leftWidth) {
  const int t = Top();
  PutText(kValueRight, t + 5, PadOrCut(Printf("%lld cps", cps), 15));
  // Line rate over ten bits per byte is 100%: 2880 cps on a 28800 bps connect rate gives 100.
  int64_t efficiency = Settings.connectRate > 0 ? cps * 1000 / Settings.connectRate : 0;
  PutText(kValueRight, t + 6, PadOrCut(Printf("%lld%%", efficiency), 15));
  uint32_t minutes = 0, seconds = 0;
  // Time left comes from the bytes still to move at the measured rate.
  EstimateTime(state->fileSize - state->offset, cps, minutes, seconds);
  PutText(kValueLeft, t + 5, PadOrCut(FormatTime(minutes, seconds), leftWidth));
}

void ShowTotalTime(TransferState* state) {
  uint32_t minutes = 0, seconds = 0;
  // Total time assumes the connect rate at ten bits per byte, so it does not depend on how the
  // transfer is going.
  EstimateTime(state->fileSize, Settings.connectRate / 10, minutes, seconds);
  PutText(kValueLeft, Top() + 4, FormatTime(minutes, seconds));
}

}  // namespace

void ClearRect(int left, int top, int right, int bottom) {
  // Converts the 1-based inclusive rectangle to the screen's 0-based one.
  platform::Screen().FillRect(left - 1, top - 1, right - 1, bottom - 1, {' ', TextAttr});
  pendingChanges = true;
}

void ScrollRectUp(int left, int top, int right, int bottom) {
  platform::Screen().ScrollUp(left - 1, top - 1, right - 1, bottom - 1, 1, {' ', TextAttr});
  pendingChanges = true;
}

void PutCell(int col, int row, uint8_t ch) {
  platform::Screen().at(col - 1, row - 1) = {ch, TextAttr};
  platform::Screen().Touch();
  pendingChanges = true;
}

void PutText(int col, int row, std::string_view text) {
  platform::Screen().WriteText(col - 1, row - 1, text, TextAttr);
  pendingChanges = true;
}

std::string PadOrCut(std::string text, size_t width) {
  // Pads with spaces or cuts to width, so a shorter value overwrites all of a longer one drawn
  // before: "12 cps" at width 15 gets nine spaces.
  text.resize(width, ' ');
  return text;
}

void RefreshConsole(bool force) {
  if (!pendingChanges && !force) return;
  uint32_t now = platform::MonotonicMs();
  // Unforced flushes happen at most every 100 ms; the unsigned difference stays right across a
  // counter wrap.
  if (!force && now - lastFlushMs < 100) return;
  platform::TheConsole().Flush();
  lastFlushMs = now;
  pendingChanges = false;
}

// Returned as a copy, so the caller keeps the messages after the box is gone.
std::vector<std::string> RecentMessages() { return recentMessages; }

void FinishFileFigures(TransferState* state) {
  // A failed file keeps the last figure shown during the transfer.
  if (!state || state->status < 0) return;
  // A good file has been confirmed whole by the other side (a sender's ZEOF was
  // answered), so its figure is the file over the time it took, to the millisecond.
  const int64_t moved = state->offset - FileStartOffset;
  const int64_t elapsed = ElapsedMs();
  // Same thresholds as the progress displays: no figure before one second and 1024 bytes.
  if (elapsed >= 1000 && state->offset > 1024) {
    const int64_t cps = Throughput(moved, elapsed);
    if (cps > 0) LastCps = cps;
  }
}

void ResetStatusScreen() {
  recentMessages.clear();
  TextAttr = kAttrFrame;
  FileStartMs = NowMs();
  FileStartOffset = 0;
  LastShownOffset = -1;
  LastCps = 0;
}

void DrawStatusScreen() {
  const int t = Top();
  // Bottom frame row; the rows cleared reach only the frame, while shadow and help rows are drawn
  // over whatever is there.
  const int b = t + 15;
  TextAttr = kAttrFrame;
  ClearRect(2, t, 77, b);
  TextAttr = kAttrValue;
  PutText(18, b, kMakerNotice);
  TextAttr = kAttrTitle;
  PutText(25, t, kBoxTitle);
  // Each row gets both side walls and a shadow cell in column 78.
  for (int row = t + 1; row <= b; ++row) {
    TextAttr = kAttrFrame;
    PutCell(2, row, kVertical);
    PutCell(77, row, kVertical);
    TextAttr = kAttrShadow;
    PutCell(78, row, kFullBlock);
  }
  TextAttr = kAttrFrame;
  PutText(2, t, Frame({Chars({kTopLeft}), Repeat(kHorizontal, 20), Chars({kRightTee, ' '})}));
  PutText(55, t, Frame({Chars({' ', kLeftTee}), Repeat(kHorizontal, 20), Chars({kTopRight})}));
  PutText(2, b, Frame({Chars({kBottomLeft}), Repeat(kHorizontal, 13), Chars({kRightTee, ' '})}));
  PutText(62, b, Frame({Chars({' ', kLeftTee}), Repeat(kHorizontal, 13), Chars({kBottomRight})}));
  // The two separators at Top()+8 and Top()+10 enclose the progress track row.
  std::string separator = Frame({Chars({kLeftTee}), Repeat(kHorizontal, 74), Chars({kRightTee})});
  PutText(2, t + 8, separator);
  PutText(2, t + 10, separator);
  PutText(4, t + 9, "0%");
  PutText(72, t + 9, "100%");
  // Without a user name the User row stays blank.
  if (!Settings.userName.empty()) {
    PutText(kLabelLeft, t + 1, "User :");
    TextAttr = kAttrValue;
    PutText(kValueLeft, t + 1, PadOrCut(Settings.userName, 55));
    TextAttr = kAttrFrame;
  }
  DrawLabels();
  TextAttr = kAttrShadow;
  PutText(4, b + 1, Repeat(kUpperHalf, 75));
  TextAttr = kAttrHelp;
  PutText(2, b + 2, PadOrCut(" Press ESC to abort", 79));
  DrawTrack();
}

void ShowStatusLine(const char* text) {
  const int t = Top();
  std::string line = "- ";
  line += text ? text : "";
  recentMessages.push_back(text ? text : "");
  // Keeps four entries, one per row of the message area.
  if (recentMessages.size() > 4) recentMessages.erase(recentMessages.begin());
  TextAttr = kAttrMessage;
  // Rows Top()+11 to Top()+14 scroll up one row and the new line goes in at the bottom, cut to 73
  // characters to fit columns 4 to 76.
  ScrollRectUp(3, t + 11, 76, t + 14);
  if (line.size() > 73) line.resize(73);
  PutText(4, t + 14, line);
  RefreshConsole(true);
}

void ShowFileHeader(TransferState* state) {
  const int t = Top();
  FileStartMs = NowMs();
  // A resumed file's figures count only what this run moves.
  FileStartOffset = state->offset > 0 ? state->offset : 0;  // a resumed file starts there
  LastShownOffset = -1;
  TextAttr = kAttrFrame;
  // Clears the left values (columns 11 to 49) and the right values (62 to 76) from the previous
  // file.
  ClearRect(11, t + 2, 49, t + 5);
  ClearRect(62, t + 1, 76, t + 6);
  // Returns with FileChanged still set, so the next progress call tries the header again.
  if (state->fileName.empty() || platform::EqualsNoCase(state->fileName, "<none>")) return;
  FileChanged = 0;
  TextAttr = kAttrValue;
  DrawProtocolText(*state);
  PutText(kValueLeft, t + 3, ShownFileName(state->fileName));
  PutText(kValueLeft, t + 6, Printf("%lld bps", Settings.connectRate));
  PutText(kValueLeft, t + 7, Printf("%lld bps", Settings.portRate));
  DrawTrack();
}

void EstimateTime(int64_t bytes, int64_t rate, uint32_t& minutes, uint32_t& seconds) {
  minutes = seconds = 0;
  // connectRate must be positive even when `rate` is a measured cps.
  if (Settings.connectRate <= 0 || rate <= 0 || bytes <= 0) return;
  int64_t t = bytes / rate;
  // Adds 7% to the plain estimate: 100000 bytes at 960 cps give 104 s, then 111 s, shown as 1:51.
  t = t * 107 / 100;
  minutes = static_cast<uint32_t>(t / 60);
  seconds = static_cast<uint32_t>(t % 60);
}

std::string FormatTime(uint32_t minutes, uint32_t seconds) {
  char buffer[32];
  // Precision 2 pads seconds to two digits, as in "1:05".
  std::snprintf(buffer, sizeof buffer, "%u:%.02u", minutes, seconds);
  return buffer;
}

void DrawProgressBar(TransferState* state) {
  int64_t cells = 0;
  if (state->fileSize > 0 && state->offset > 0) {
    // Percent is taken first, then cells: 500 of 1000 bytes is 50%, which is 32 of the 64 cells.
    cells = (state->offset * 100 / state->fileSize) * kTrackCells / 100;
  }
  // An offset past the size would otherwise draw beyond the track.
  if (cells > kTrackCells) cells = kTrackCells;
  TextAttr = kAttrBar;
  // The bar only grows here; the track is redrawn empty by ShowFileHeader for the next file.
  if (cells > 0) PutText(kTrackLeft, Top() + 9, Repeat(kBarCell, static_cast<int>(cells)));
}

void ShowProgressXY(TransferState* state) {
  RefreshConsole(false);
  if (!state) return;
  if (FileChanged) {
    ShowFileHeader(state);
    return;
  }
  // Timing restarts at the first block, so the wait before it is not counted in the throughput.
  if (state->blockNumber <= 1) {
    FileStartMs = NowMs();
    LastShownOffset = 0;
    return;
  }
  if (state->offset == LastShownOffset) return;
  LastShownOffset = state->offset;
  const int t = Top();
  TextAttr = kAttrValue;
  // An XMODEM receive has no size, so size and total time are shown as unknown and zero.
  if (IsXmodemReceive()) {
    PutText(kValueRight, t + 2, "(Unknown)");
    PutText(kValueLeft, t + 4, "0:00");
  } else {
    PutText(kValueRight, t + 2, Printf("%lld bytes", state->fileSize));
    ShowTotalTime(state);
  }
  PutText(kValueRight, t + 3, Printf("%lld bytes", state->offset));
  PutText(kValueRight, t + 4, PadOrCut(Printf("%lld", state->blockNumber), 15));
  const int64_t elapsed = ElapsedMs();
  // No rates in the first second or the first 1024 bytes, where they would swing widely.
  if (elapsed < 1000 || state->offset <= 1024) return;
  int64_t moved = state->offset - FileStartOffset;
  // A sender not yet at the end leaves 128 bytes out of the count.
  if (state->sending && state->offset != state->fileSize) moved -= 128;
  const int64_t cps = Throughput(moved, elapsed);
  LastCps = cps;
  if (IsXmodemReceive()) {
    PutText(kValueRight, t + 5, PadOrCut(Printf("%lld cps", cps), 15));
    int64_t efficiency = Settings.connectRate > 0 ? cps * 1000 / Settings.connectRate : 0;
    PutText(kValueRight, t + 6, PadOrCut(Printf("%lld%%", efficiency), 15));
    PutText(kValueLeft, t + 5, PadOrCut("0:00", 8));
    return;
  }
  ShowRates(state, cps, 8);
  // The bar is drawn only where the size is known.
  DrawProgressBar(state);
}

void ShowProgressZmodem(TransferState* state) {
  RefreshConsole(false);
  if (!state) return;
  if (FileChanged) {
    ShowFileHeader(state);
    return;
  }
  // Nothing is shown until more than 256 bytes of a named file with a buffer.
  if (state->fileName.empty() || !state->buffer || state->offset <= 256) return;
  const bool atEnd = state->offset == state->fileSize;
  // The block in flight is not counted while sending, but once the whole file has
  // gone the count is the file's size.
  int64_t shown = state->offset;
  // For example an offset of 16384 with 8192-byte blocks shows 8192 while sending.
  if (state->sending && !atEnd) shown -= ZmodemBlockSize;
  if (shown == LastShownOffset) return;
  const int t = Top();
  TextAttr = kAttrValue;
  PutText(kValueRight, t + 2, Printf("%lld bytes", state->fileSize));
  ShowTotalTime(state);
  PutText(kValueRight, t + 3, Printf("%lld bytes", shown));
  LastShownOffset = shown;
  PutText(kValueRight, t + 4, PadOrCut(Printf("%lld bytes", state->blockLength), 15));
  const int64_t elapsed = ElapsedMs();
  if (elapsed >= 1000 && state->offset > 1024) {
    // A receiver counts what it has taken; a sender what has left for the line, since
    // the receiver confirms a stream only at its end.
    const int64_t done = state->sending ? SentOnTheLine(state) : state->offset;
    const int64_t cps = Throughput(done - FileStartOffset, elapsed);
    // A figure of 0, such as when nothing has yet reached the line, leaves the previous rates on
    // screen.
    if (cps > 0) {
      LastCps = cps;
      ShowRates(state, cps, 7);
    }
    DrawProgressBar(state);
  }
  // Without a screen there is nothing to pause for.
  if (atEnd && !platform::TheConsole().headless()) {
    // The final figures stay on the screen for a moment.
    RefreshConsole(true);
    FrontEndSleep(50);
  }
}

}  // namespace xfer
