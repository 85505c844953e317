// The rows of the table of protocols.
#include "xfer/entry/protocols.h"

#include <cstring>
#include <iterator>

#include "xfer/xymodem/xymodem.h"
#include "xfer/zmodem/zmodem.h"

namespace xfer {
namespace {

// Each tag in 1001..1031 sets bit (tag - 1000), so 1005 sets bit 5; any other tag adds nothing,
// because TagBit returns 0 for it.
constexpr TagSet Tags(std::initializer_list<int32_t> tags) {
  TagSet set = 0;
  for (int32_t tag : tags) set |= TagBit(tag);
  return set;
}

// Every entry point takes these.
constexpr TagSet kCommon = Tags({OptOneK, OptWatchCarrier, OptAbortKey, OptReturnStatus});

// clang-format off
constexpr EntryPairInfo kPairs[] = {
  // pair                kind          streamingKind  batch  crc    oneK   recurse resumes escXon sendTimeout
  {EntryPair::Xmodem,   KindXmodem,   KindXmodem,    false, true,  false, false,  false,  false, 10000,
   kCommon | Tags({OptChecksum, OptResponseTimeout}),
   kCommon | Tags({OptChecksum}),
   SendXmodemFile, ReceiveXmodemFile},
  {EntryPair::Xmodem1k, KindXmodem1k, KindXmodem1kG, false, true,  false, false,  false,  false, 10000,
   kCommon | Tags({OptStreaming, OptResponseTimeout}),
   kCommon | Tags({OptStreaming}),
   SendXmodemFile, ReceiveXmodemFile},
  {EntryPair::Ymodem,   KindYmodem,   KindYmodemG,   true,  true,  true,  false,  false,  false, 10000,
   kCommon | Tags({OptKeepPaths, OptListFlag, OptStreaming, OptResponseTimeout}),
   kCommon | Tags({OptKeepPaths, OptStreaming}),
   SendYmodemBatch, ReceiveYmodemBatch},
  {EntryPair::Zmodem,   KindZmodem,   KindZmodem,    true,  false, false, true,   true,   true,  0,
   kCommon | Tags({OptKeepPaths, OptListFlag}),
   kCommon | Tags({OptKeepPaths, OptAppend, OptHoldWrites}),
   ZmodemSendBatch, ZmodemReceiveBatch},
};

// Rows are not in code order. FindProtocol scans every row, so order does not affect lookup, but
// Protocols() hands rows out in this order. Each letters list ends at its first entry with a null
// text.
const ProtocolInfo kProtocols[] = {
  {CodeXmodem, {{{"X"}, {"XCRC"}, {"XCHK", true}}}, EntryPair::Xmodem,
   "Sending Xmodem/CRC", "Receiving Xmodem/CRC", ModeSuffix::Checksum,
   {}, {}, true, ProgressVariant::XmodemYmodem, 'S', 'R', 128},
  {CodeXmodem1k, {{{"X1K"}, {"1KX"}}}, EntryPair::Xmodem1k,
   "Sending Xmodem-1k/CRC", "Receiving Xmodem-1K/CRC", ModeSuffix::None,
   {}, {}, false, ProgressVariant::XmodemYmodem, 'S', 'R', 1024},
  {CodeXmodem1kG, {{{"XG"}, {"X1KG"}, {"1KXG"}}}, EntryPair::Xmodem1k,
   "Sending Xmodem-1k-G", "Receiving Xmodem-1K-G", ModeSuffix::None,
   {OptStreaming}, {OptStreaming}, false, ProgressVariant::XmodemYmodem, 'S', 'R', 1024},
  {CodeYmodem, {{{"Y"}}}, EntryPair::Ymodem,
   "Sending Ymodem-Batch", "Receiving Ymodem-Batch", ModeSuffix::None,
   {}, {}, false, ProgressVariant::XmodemYmodem, 'S', 'R', 128},
  {CodeYmodemG, {{{"YG"}}}, EntryPair::Ymodem,
   "Sending Ymodem-G", "Receiving Ymodem-G", ModeSuffix::None,
   {OptStreaming}, {OptStreaming}, false, ProgressVariant::XmodemYmodem, 'S', 'R', 1024},
  {CodeZmodem, {{{"Z"}}}, EntryPair::Zmodem,
   "Sending Zmodem/16", "Receiving Zmodem/16", ModeSuffix::Crc32,
   {}, {OptAppend}, false, ProgressVariant::Zmodem, 'z', 'Z', 1024},
  {CodeYmodem1k, {{{"Y1K"}, {"1KY"}}}, EntryPair::Ymodem,
   "Sending Ymodem-Batch 1K", "Receiving Ymodem-Batch 1K", ModeSuffix::None,
   {OptOneK}, {}, false, ProgressVariant::XmodemYmodem, 'S', 'R', 1024},
  {CodeZedZap, {{{"ZAP"}}}, EntryPair::Zmodem,
   "Sending ZedZap/16", "Receiving ZedZap/16", ModeSuffix::Crc32,
   {}, {OptAppend}, false, ProgressVariant::Zmodem, 'z', 'Z', 8192},
};
// clang-format on

constexpr bool PairsInOrder() {
  for (size_t i = 0; i < std::size(kPairs); ++i) {
    // PairInfo indexes kPairs by the EntryPair value with no bounds check, so row i must hold pair
    // i.
    if (static_cast<size_t>(kPairs[i].pair) != i) return false;
  }
  // Four rows, one per EntryPair value. A missing, extra or reordered row fails the build here
  // instead of giving PairInfo a wrong row.
  return std::size(kPairs) == 4;
}
static_assert(PairsInOrder(), "one row per entry-point pair, in the order of EntryPair");

}  // namespace

std::span<const ProtocolInfo> Protocols() { return kProtocols; }

// A linear scan that returns the first row with this code, or null when no row has it.
const ProtocolInfo* FindProtocol(int32_t code) {
  for (const ProtocolInfo& protocol : kProtocols) {
    if (protocol.code == code) return &protocol;
  }
  return nullptr;
}

const EntryPairInfo& PairInfo(EntryPair pair) { return kPairs[static_cast<size_t>(pair)]; }

// Both the send run and the receive run must be present; a protocol with only one direction is
// reported as unavailable.
bool Available(const ProtocolInfo& protocol) {
  const EntryPairInfo& pair = PairInfo(protocol);
  return pair.send != nullptr && pair.receive != nullptr;
}

// Every name of every row is tried. Only a strictly longer match replaces the current best, so on
// equal length the earlier row wins. For "X1KG": "X" matches with length 1, then "X1K" with length
// 3, then Xmodem1kG's "X1KG" with length 4, which wins.
const ProtocolInfo* MatchProtocolName(std::string_view rest, const ProtocolLetters** letters) {
  const ProtocolInfo* best = nullptr;
  const ProtocolLetters* bestLetters = nullptr;
  size_t bestLength = 0;
  for (const ProtocolInfo& protocol : kProtocols) {
    for (const ProtocolLetters& name : protocol.letters) {
      // Rows with fewer than three names leave the rest default-constructed with a null text,
      // which ends that row's list.
      if (name.text == nullptr) break;
      const size_t length = std::strlen(name.text);
      // When rest is shorter than the name, substr returns all of rest, which cannot equal the
      // longer name.
      if (length > bestLength && rest.substr(0, length) == name.text) {
        best = &protocol;
        bestLetters = &name;
        bestLength = length;
      }
    }
  }
  // The out-parameter is written even when nothing matches; it then receives null.
  if (letters != nullptr) *letters = bestLetters;
  return best;
}

}  // namespace xfer
