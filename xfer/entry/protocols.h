// The table of protocols: what the program knows about each protocol it offers, in
// one place. Two tables, one below the other: the four pairs of entry points (the
// engine's kind, the option tags each direction takes, the defaults, the protocol
// run) and the front end's protocol codes, each row naming its pair (command-line
// letters, mode texts, the tags the front end passes, the progress variant, the log
// letters, the block-size bound). The entry points and the front end read these
// rows instead of keeping lists of their own.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "xfer/engine/transfer.h"

namespace xfer {

// The front end's protocol selector (not the engine's ProtocolKind).
enum ProtocolCode : int32_t {
  CodeXmodem = 0,
  CodeXmodem1k = 1,
  CodeXmodem1kG = 3,  // XMODEM-1K-G: streaming, for error-free lines
  CodeYmodem = 2,
  CodeYmodemG = 4,
  CodeZmodem = 7,
  CodeYmodem1k = 10,
  CodeZedZap = 11,
};

// The four pairs of entry points, one sending and one receiving each.
enum class EntryPair : uint8_t { Xmodem, Xmodem1k, Ymodem, Zmodem };

// A set of option tags, one bit per tag.
using TagSet = uint32_t;
constexpr TagSet TagBit(int32_t tag) {
  return tag > 1000 && tag < 1032 ? TagSet{1} << (tag - 1000) : 0;
}
constexpr bool HasTag(TagSet set, int32_t tag) { return (set & TagBit(tag)) != 0; }

using BatchFn = void (*)(TransferState& state);

struct EntryPairInfo {
  EntryPair pair;
  ProtocolKind kind;           // the engine's kind the entry points set
  ProtocolKind streamingKind;  // the kind OptStreaming selects (where it is taken)
  // Names, sizes and times travel with the files, and a receiver takes a directory;
  // false: one file, named by the caller on both sides.
  bool batch;
  bool crc;             // starts with CRC-16 block checks (OptChecksum turns them off)
  bool oneKBlocks;      // the sender takes OptOneK as "send 1024-byte blocks"
  bool listRecurses;    // the sender passes OptListFlag on to the send list
  bool resumes;         // the receiver can skip a file and resume one at an offset
  bool escapesXonXoff;  // the protocol escapes XON and XOFF, so software flow control may stay on
  int32_t sendTimeout;  // the sender's `responseTimeout`, ms (0: none)
  TagSet sendTags, receiveTags;  // the option tags each direction accepts
  BatchFn send, receive;         // the protocol run; null: not available in this build
};

enum class ProgressVariant : uint8_t { XmodemYmodem, Zmodem };

// What is written over the end of the mode text when the line's check calls for it.
enum class ModeSuffix : uint8_t {
  None,
  Crc32,     // "32" when CRC-32 is in use
  Checksum,  // "Checksum" when the transfer fell back to the arithmetic checksum
};

// A protocol name accepted after /S or /R, matched as a prefix of the rest of the
// argument; the longest name that matches wins.
struct ProtocolLetters {
  const char* text = nullptr;  // null ends a row's list
  bool checksumOnly = false;   // selects checksum mode (OptChecksum)
};

struct ProtocolInfo {
  ProtocolCode code;
  std::array<ProtocolLetters, 3> letters;
  EntryPair pair;
  const char* sendMode;     // the protocol text of the status box, sending
  const char* receiveMode;  // and receiving
  ModeSuffix suffix;
  // The option tags the front end passes beyond OptAbortKey 27 and OptWatchCarrier
  // (0 ends), and whether it passes OptChecksum when checksum mode was asked for.
  std::array<int32_t, 2> sendTags, receiveTags;
  bool checksumTag;
  ProgressVariant progress;
  char sendLetter, receiveLetter;  // the log letter of a file sent or received whole
  int32_t blockMax;                // the largest block the sender uses, bytes
};

std::span<const ProtocolInfo> Protocols();
const ProtocolInfo* FindProtocol(int32_t code);  // null for a code not in the table
const EntryPairInfo& PairInfo(EntryPair pair);
inline const EntryPairInfo& PairInfo(const ProtocolInfo& protocol) {
  return PairInfo(protocol.pair);
}
// Both directions of the protocol run in this build.
bool Available(const ProtocolInfo& protocol);

// The protocol whose name is the longest prefix of `rest` (the argument after /S or
// /R), with the matched letters; null when no name matches.
const ProtocolInfo* MatchProtocolName(std::string_view rest, const ProtocolLetters** letters);

}  // namespace xfer
