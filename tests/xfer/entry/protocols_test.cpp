// The table of protocols: one row per protocol code with everything the entry points
// and the front end read from it, and the option tags each entry point takes.
#include "xfer/entry/protocols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xfer/entry/entry_points.h"

namespace xfer {
namespace {

// Expected values for one protocol code, checked field by field against what the table and its
// entry pair report.
struct Row {
  int32_t code;
  std::vector<std::string> letters;  // first the one that asks for checksum mode, if any
  // True only for the Xmodem row: its first spelling in letters must report checksumOnly, and the
  // protocol must set checksumTag.
  bool checksumLetter;
  // Several protocols share one pair: Ymodem, Ymodem-G and Ymodem-1k all run through
  // EntryPair::Ymodem, and ZedZap runs through EntryPair::Zmodem.
  EntryPair pair;
  ProtocolKind kind;         // as the entry points set it with the front end's tags
  ProtocolKind receiveKind;  // the same, receiving
  // Status texts compared with EXPECT_STREQ, so only their characters matter, not where they are
  // stored.
  const char* sendMode;
  const char* receiveMode;
  // Checksum for Xmodem, Crc32 for both Zmodem rows, None for the rest.
  ModeSuffix suffix;
  std::vector<int32_t> sendTags, receiveTags;  // what the front end passes beyond the two
  // Every Xmodem and Ymodem row expects the XmodemYmodem variant, and both Zmodem rows expect the
  // Zmodem one.
  ProgressVariant progress;
  // 'S' and 'R' for the Xmodem and Ymodem family; the Zmodem pair uses 'z' to send and 'Z' to
  // receive.
  char sendLetter, receiveLetter;
  // Largest block size, for example 128 for plain Xmodem and Ymodem, 1024 for the 1k and G forms,
  // and 8192 for ZedZap.
  int32_t blockMax;
  // Compared against the pair's batch flag rather than the protocol's, so rows on the same pair
  // must agree.
  bool batch;
  // Expected result of Available(); every row below is true.
  bool available;
};

// Eight rows; the first test asserts that Protocols() has exactly this many. Ymodem and Ymodem-1k
// differ only in the send tag OptOneK and blockMax, while Zmodem and ZedZap differ only in their
// names, modes and blockMax.
const Row kRows[] = {
    {CodeXmodem,
     {"XCHK", "X", "XCRC"},
     true,
     EntryPair::Xmodem,
     KindXmodem,
     KindXmodem,
     "Sending Xmodem/CRC",
     "Receiving Xmodem/CRC",
     ModeSuffix::Checksum,
     {},
     {},
     ProgressVariant::XmodemYmodem,
     'S',
     'R',
     128,
     false,
     true},
    {CodeXmodem1k,
     {"X1K", "1KX"},
     false,
     EntryPair::Xmodem1k,
     KindXmodem1k,
     KindXmodem1k,
     "Sending Xmodem-1k/CRC",
     "Receiving Xmodem-1K/CRC",
     ModeSuffix::None,
     {},
     {},
     ProgressVariant::XmodemYmodem,
     'S',
     'R',
     1024,
     false,
     true},
    {CodeXmodem1kG,
     {"XG", "X1KG", "1KXG"},
     false,
     EntryPair::Xmodem1k,
     KindXmodem1kG,
     KindXmodem1kG,
     "Sending Xmodem-1k-G",
     "Receiving Xmodem-1K-G",
     ModeSuffix::None,
     {OptStreaming},
     {OptStreaming},
     ProgressVariant::XmodemYmodem,
     'S',
     'R',
     1024,
     false,
     true},
    {CodeYmodem,
     {"Y"},
     false,
     EntryPair::Ymodem,
     KindYmodem,
     KindYmodem,
     "Sending Ymodem-Batch",
     "Receiving Ymodem-Batch",
     ModeSuffix::None,
     {},
     {},
     ProgressVariant::XmodemYmodem,
     'S',
     'R',
     128,
     true,
     true},
    {CodeYmodemG,
     {"YG"},
     false,
     EntryPair::Ymodem,
     KindYmodemG,
     KindYmodemG,
     "Sending Ymodem-G",
     "Receiving Ymodem-G",
     ModeSuffix::None,
     {OptStreaming},
     {OptStreaming},
     ProgressVariant::XmodemYmodem,
     'S',
     'R',
     1024,
     true,
     true},
    {CodeYmodem1k,
     {"Y1K", "1KY"},
     false,
     EntryPair::Ymodem,
     KindYmodem,
     KindYmodem,
     "Sending Ymodem-Batch 1K",
     "Receiving Ymodem-Batch 1K",
     ModeSuffix::None,
     {OptOneK},
     {},
     ProgressVariant::XmodemYmodem,
     'S',
     'R',
     1024,
     true,
     true},
    {CodeZmodem,
     {"Z"},
     false,
     EntryPair::Zmodem,
     KindZmodem,
     KindZmodem,
     "Sending Zmodem/16",
     "Receiving Zmodem/16",
     ModeSuffix::Crc32,
     {},
     {OptAppend},
     ProgressVariant::Zmodem,
     'z',
     'Z',
     1024,
     true,
     true},
    {CodeZedZap,
     {"ZAP"},
     false,
     EntryPair::Zmodem,
     KindZmodem,
     KindZmodem,
     "Sending ZedZap/16",
     "Receiving ZedZap/16",
     ModeSuffix::Crc32,
     {},
     {OptAppend},
     ProgressVariant::Zmodem,
     'z',
     'Z',
     8192,
     true,
     true},
};

// The table keeps two tag slots per direction, with 0 for an unused slot; dropping zeros lets them
// compare with the row's vector, e.g. {OptStreaming, 0} becomes {OptStreaming} and {0, 0} becomes
// empty.
std::vector<int32_t> Passed(const std::array<int32_t, 2>& tags) {
  std::vector<int32_t> out;
  for (int32_t tag : tags) {
    if (tag != 0) out.push_back(tag);
  }
  return out;
}

// The kind an entry point of the pair ends with, after the front end's tags.
ProtocolKind KindAfter(const EntryPairInfo& pair, const std::vector<int32_t>& tags) {
  // OptStreaming anywhere in the list selects the pair's streaming kind. For example, the
  // Xmodem-1k-G row passes {OptStreaming} on pair Xmodem1k and expects KindXmodem1kG, while the
  // Xmodem-1k row passes nothing and gets pair.kind, KindXmodem1k.
  for (int32_t tag : tags) {
    if (tag == OptStreaming) return pair.streamingKind;
  }
  return pair.kind;
}

TEST(ProtocolTable, OneRowPerProtocolCode) {
  // ASSERT stops the test when the counts differ, so the row loop never runs against a table of
  // another size.
  ASSERT_EQ(Protocols().size(), std::size(kRows));
  for (const Row& row : kRows) {
    // Labels every failure inside the loop with the row's code.
    SCOPED_TRACE(row.code);
    const ProtocolInfo* protocol = FindProtocol(row.code);
    ASSERT_NE(protocol, nullptr);
    // The pair record is reached through the protocol, so protocols sharing a pair are all checked
    // against the same record.
    const EntryPairInfo& pair = PairInfo(*protocol);
    for (const std::string& text : row.letters) {
      const ProtocolLetters* letters = nullptr;
      // The out-parameter reports which letter set matched, and it must be filled whenever a name
      // matches.
      EXPECT_EQ(MatchProtocolName(text, &letters), protocol) << text;
      ASSERT_NE(letters, nullptr);
      // text is a reference into row.letters, so the address comparison picks out the first
      // spelling. For the Xmodem row, "XCHK" must report checksumOnly while "X" and "XCRC" must
      // not.
      EXPECT_EQ(letters->checksumOnly, row.checksumLetter && &text == &row.letters[0]) << text;
      // The longest name wins, so a longer argument still selects this protocol.
      EXPECT_EQ(MatchProtocolName(text + "ODEM", nullptr)->code, row.code) << text;
    }
    EXPECT_EQ(protocol->pair, row.pair);
    // Checks that PairInfo returns the record whose own pair field matches the protocol's.
    EXPECT_EQ(pair.pair, row.pair);
    EXPECT_EQ(pair.batch, row.batch);
    EXPECT_STREQ(protocol->sendMode, row.sendMode);
    EXPECT_STREQ(protocol->receiveMode, row.receiveMode);
    EXPECT_EQ(protocol->suffix, row.suffix);
    // Passed removes the empty slots before comparing with the row.
    EXPECT_EQ(Passed(protocol->sendTags), row.sendTags);
    EXPECT_EQ(Passed(protocol->receiveTags), row.receiveTags);
    EXPECT_EQ(protocol->checksumTag, row.checksumLetter);
    // The kind is derived from the pair and the tags the front end passes, not read from the
    // protocol itself.
    EXPECT_EQ(KindAfter(pair, row.sendTags), row.kind);
    EXPECT_EQ(KindAfter(pair, row.receiveTags), row.receiveKind);
    EXPECT_EQ(protocol->progress, row.progress);
    EXPECT_EQ(protocol->sendLetter, row.sendLetter);
    EXPECT_EQ(protocol->receiveLetter, row.receiveLetter);
    EXPECT_EQ(protocol->blockMax, row.blockMax);
    EXPECT_EQ(Available(*protocol), row.available);
    // Every tag the front end passes is one its entry point takes.
    for (int32_t tag : row.sendTags) EXPECT_TRUE(HasTag(pair.sendTags, tag)) << tag;
    for (int32_t tag : row.receiveTags) EXPECT_TRUE(HasTag(pair.receiveTags, tag)) << tag;
    // Every entry point, in both directions, takes the abort key and carrier watch tags.
    for (int32_t tag : {OptAbortKey, OptWatchCarrier}) {
      EXPECT_TRUE(HasTag(pair.sendTags, tag) && HasTag(pair.receiveTags, tag)) << tag;
    }
    // A protocol offering the checksum letter needs OptChecksum accepted both when sending and
    // receiving.
    if (protocol->checksumTag) {
      EXPECT_TRUE(HasTag(pair.sendTags, OptChecksum) && HasTag(pair.receiveTags, OptChecksum));
    }
  }
  // Codes and names outside the table give null, and so does the empty name.
  EXPECT_EQ(FindProtocol(5), nullptr);
  EXPECT_EQ(FindProtocol(-1), nullptr);
  EXPECT_EQ(MatchProtocolName("Q", nullptr), nullptr);
  EXPECT_EQ(MatchProtocolName("", nullptr), nullptr);
}

// The option tags each of the eight entry points takes; any other number is refused.
TEST(ProtocolTable, TagsEachEntryPointTakes) {
  // Tags every one of the eight entry points accepts, in addition to each row's own list.
  const std::vector<int32_t> common = {OptOneK, OptWatchCarrier, OptAbortKey, OptReturnStatus};
  // One entry point, named by its pair and direction, with the tags it takes beyond the common
  // ones.
  struct Accepts {
    EntryPair pair;
    bool send;
    std::vector<int32_t> more;
  } rows[] = {
      {EntryPair::Xmodem, false, {OptChecksum}},
      {EntryPair::Xmodem, true, {OptChecksum, OptResponseTimeout}},
      {EntryPair::Xmodem1k, false, {OptStreaming}},
      {EntryPair::Xmodem1k, true, {OptStreaming, OptResponseTimeout}},
      {EntryPair::Ymodem, false, {OptKeepPaths, OptStreaming}},
      {EntryPair::Ymodem, true, {OptKeepPaths, OptListFlag, OptStreaming, OptResponseTimeout}},
      {EntryPair::Zmodem, false, {OptKeepPaths, OptAppend, OptHoldWrites}},
      {EntryPair::Zmodem, true, {OptKeepPaths, OptListFlag}},
  };
  for (const Accepts& row : rows) {
    const EntryPairInfo& pair = PairInfo(row.pair);
    // Picks the send or receive set of the pair, as named by the row.
    const TagSet set = row.send ? pair.sendTags : pair.receiveTags;
    // Every number in 990..1040 must be accepted exactly when it is in common or in the row's
    // list, so a missing tag and an extra tag in that window both fail.
    for (int32_t tag = 990; tag <= 1040; ++tag) {
      bool expected = false;
      for (int32_t t : common) expected = expected || t == tag;
      for (int32_t t : row.more) expected = expected || t == tag;
      EXPECT_EQ(HasTag(set, tag), expected) << "pair " << static_cast<int>(row.pair)
                                            << (row.send ? " send" : " receive") << " tag " << tag;
    }
  }
}

// Global buffer that Capture appends to; it is cleared before each run so the checks see only that
// run's messages.
std::vector<std::string> messages;
// Callback handed to RunEntryPoint; it copies each text it is given into messages.
void Capture(const char* text) { messages.push_back(text); }

// Through the entry points: a tag the entry point does not take is refused before
// anything happens; a protocol not in this build says so and fails.
TEST(ProtocolTable, EntryPointsFollowTheirRows) {
  // Each row is run through its pair's entry points in both directions.
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.code);
    const ProtocolInfo& protocol = *FindProtocol(row.code);
    for (bool send : {true, false}) {
      // A tag the pair does not accept in either direction: no Zmodem list holds OptChecksum, and
      // OptAppend is taken only by the Zmodem receive entry point.
      const int32_t refused =
          PairInfo(protocol).pair == EntryPair::Zmodem ? OptChecksum : OptAppend;
      messages.clear();
      // The bad tag follows OptAbortKey and its value, and the list ends with 0, so the refusal
      // must come from checking the whole list.
      EXPECT_EQ(RunEntryPoint(protocol.pair, send, GetNullPort(), "/nonexistent/f", Capture,
                              nullptr, nullptr, {OptAbortKey, 27, refused, 0}),
                ErrBadOption);
      // No message was captured, so the bad option is refused before the entry point reports
      // anything.
      EXPECT_TRUE(messages.empty());
      // Every row in kRows is available, so each direction ends here after the refusal check.
      if (row.available) continue;
      // Passes the row's first front-end tag, if any, along with carrier watch, as the front end
      // would.
      const std::vector<int32_t>& tags = send ? row.sendTags : row.receiveTags;
      EXPECT_EQ(
          RunEntryPoint(protocol.pair, send, GetNullPort(), "/nonexistent/f", Capture, nullptr,
                        nullptr, {OptAbortKey, 27, OptWatchCarrier, tags.empty() ? 0 : tags[0], 0}),
          ErrCancelled);
      // The only message expected from an unavailable protocol.
      EXPECT_EQ(messages,
                std::vector<std::string>{"Xmodem/Ymodem is not available in this version"});
    }
  }
}

}  // namespace
}  // namespace xfer
