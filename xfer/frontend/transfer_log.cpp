// The transfer log and the completion message of each file.
#include "xfer/frontend/transfer_log.h"

#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "xfer/frontend/run.h"
#include "xfer/frontend/status_screen.h"

namespace xfer {
namespace {

char ResultLetter(const TransferState& state) {
  if (state.port && Carrier(state.port) == 0) return 'L';
  if (state.status < 0) return 'E';
  const ProtocolInfo* protocol = SelectedProtocol();
  if (Settings.sending == 1) return protocol != nullptr ? protocol->sendLetter : 'S';
  return protocol != nullptr ? protocol->receiveLetter : 'R';
}

// A name taken from the remote side may carry control characters; a line break in
// it would forge a log line of its own, so every control character shows as "_".
std::string LogSafeName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '_';
  }
  return out;
}

// The bytes of a file that count: for a ZMODEM send that failed, what the receiver
// confirmed; what went into the line beyond it may never have arrived.
int64_t CountedBytes(const TransferState& state) {
  if (state.sending && state.protocol == KindZmodem && state.status < 0) {
    return state.confirmed < state.offset ? state.confirmed : state.offset;
  }
  return state.offset;
}

// "Received NAME (N bytes at C cps)" within the width a message line shows. The
// numbers are what the user reads it for, so a long name gives way: first its
// directory part, then its end, marked with "...".
std::string CompletionText(const TransferState& state) {
  constexpr size_t kShown = 71;  // a message line shows 71 characters after "- "
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "(%lld bytes at %lld cps)",
                static_cast<long long>(state.offset), static_cast<long long>(LastCps));
  const std::string lead = Settings.sending == 1 ? "Sent " : "Received ";
  const std::string gap = Settings.sending == 1 ? "  " : " ";
  std::string name = LogSafeName(platform::ToUpperAscii(state.fileName));
  const size_t fixed = lead.size() + gap.size() + std::strlen(numbers);
  if (fixed + name.size() > kShown) {
    const size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) name.erase(0, cut + 1);
  }
  if (fixed + name.size() > kShown) {
    const size_t room = kShown > fixed + 3 ? kShown - fixed - 3 : 0;
    name = name.substr(0, room) + "...";
  }
  return lead + name + gap + numbers;
}

}  // namespace

std::string LogLine(const TransferState& state) {
  char head[160];
  char cps[16];
  if (LastCps == 0) {
    std::snprintf(cps, sizeof cps, "9999 cps ");
  } else {
    std::snprintf(cps, sizeof cps, "%4lld cps ", static_cast<long long>(LastCps));
  }
  std::snprintf(head, sizeof head, "%c %6lld %5ld bps %s%3u errors     0 %4d ", ResultLetter(state),
                static_cast<long long>(CountedBytes(state)),
                static_cast<long>(Settings.connectRate), cps,
                static_cast<unsigned>(state.totalErrors), static_cast<int>(state.blockLength));
  // The path as it is on disk: software that reads the log back opens the file by it.
  return head + LogSafeName(state.fileName) + " -1\n";
}

void LogFileDone(TransferState* state) {
  if (!state) return;
  FinishFileFigures(state);
  if (!Settings.logPath.empty()) {
    std::string line = LogLine(*state);
    std::FILE* log = std::fopen(Settings.logPath.c_str(), "a+");
    if (!log) {
      ShowStatusLine("! UNABLE TO OPEN LOG FILE");
      return;
    }
    std::fwrite(line.data(), 1, line.size(), log);
    std::fclose(log);
  }
  if (state->status < 0) return;
  // The message area shows names in upper case; nothing reads it back.
  ShowStatusLine(CompletionText(*state).c_str());
}

}  // namespace xfer
