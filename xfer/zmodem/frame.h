// The ZMODEM framing layer: hex and binary headers, ZDLE escaping, data subpackets
// with their frame ends and CRCs, and the recognition of a remote cancel and of line
// garbage. The builders are pure functions over byte spans (exact bytes, testable
// alone); the writers send what they build through SendBuffer, and the readers take
// every byte from the ZMODEM look-ahead ring.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "xfer/engine/transfer.h"

namespace xfer::zmodem {

// Control characters.
constexpr uint8_t ZPAD = 42;  // "*": header start
constexpr uint8_t ZDLE = 24;  // escape introducer, also CAN
constexpr uint8_t CAN = 24;
constexpr uint8_t XON = 17;
constexpr uint8_t XOFF = 19;
constexpr uint8_t FormatBin16 = 65;  // "A": binary header with CRC-16
constexpr uint8_t FormatHex = 66;    // "B": hex header
constexpr uint8_t FormatBin32 = 67;  // "C": binary header with CRC-32
constexpr uint8_t ZCRCE = 104;       // end of frame, no answer expected
constexpr uint8_t ZCRCG = 105;       // frame continues, no answer expected
constexpr uint8_t ZCRCQ = 106;       // frame continues, ZACK expected
constexpr uint8_t ZCRCW = 107;       // end of frame, ZACK expected
constexpr uint8_t ZRUB0 = 108;       // ZDLE "l" stands for 0x7F
constexpr uint8_t ZRUB1 = 109;       // ZDLE "m" stands for 0xFF

// Header types.
enum HeaderType : int32_t {
  ZRQINIT = 0,
  ZRINIT = 1,
  ZSINIT = 2,
  ZACK = 3,
  ZFILE = 4,
  ZSKIP = 5,
  ZABORT = 7,
  ZFIN = 8,
  ZRPOS = 9,
  ZDATA = 10,
  ZEOF = 11,
  ZFERR = 12,
  ZCRC = 13,  // the receiver asks for the CRC-32 of a file's first bytes; the answer
};

// Receiver capability bits (ZF0 of ZRINIT).
constexpr int32_t CANFDX = 0x01;
constexpr int32_t CANOVIO = 0x02;
constexpr int32_t CANBRK = 0x04;
constexpr int32_t CANFC32 = 0x20;

constexpr int32_t kMaxSubpacket = 8192;  // largest data subpacket accepted
// The staging area holds a whole subpacket escaped: every data byte may double, and
// the frame end, the escaped CRC-32 and the XON follow it.
constexpr size_t kStagingSize = 2 * kMaxSubpacket + 2 + 8 + 1;
constexpr size_t kMaxHexHeader = 4 + 14 + 2 + 1;  // ** ZDLE B, 14 digits, CR LF, XON
constexpr size_t kMaxBinaryHeader = 3 + 2 * (1 + 4 + 4);

// Largest file position that a 32-bit ZMODEM position can carry.
constexpr int64_t kMaxWirePosition = 0xFFFFFFFFLL;

using HeaderData = std::array<uint8_t, 4>;

// True on processors with the byte shuffles (SSSE3) that escaping and un-escaping use
// when they are there.
bool HaveSsse3();

// The nine byte values that always go out as ZDLE, value XOR 0x40.
extern const std::array<bool, 256> EscapedSet;

// Pure builders; each returns the number of bytes written to `out`. EscapeInto and
// BuildSubpacket may use (but do not fill) the whole room that the worst case needs:
// twice the input for EscapeInto, kStagingSize for a subpacket.
size_t EscapeInto(const uint8_t* data, size_t length, uint8_t* out);
size_t BuildHexHeader(int32_t type, const HeaderData& data, uint8_t* out);
size_t BuildBinaryHeader(int32_t type, const HeaderData& data, bool crc32, uint8_t* out);
// Escaped data, ZDLE, the frame end, the escaped CRC and, after ZCRCW, XON.
size_t BuildSubpacket(const uint8_t* data, size_t length, uint8_t frameEnd, bool crc32,
                      uint8_t* out);
HeaderData PositionData(int64_t position);  // least significant byte first

// Writers. Every writer first sends the subpackets that QueueDataSubpacket has
// gathered, so bytes always leave in the order they were written.
int32_t WriteHexHeader(TransferState& state, int32_t type, const HeaderData& data);
int32_t WriteBinaryHeader(TransferState& state, int32_t type, const HeaderData& data);
int32_t WriteDataSubpacket(TransferState& state, int32_t length, uint8_t frameEnd);
// A data subpacket gathered with the ones before it, to be sent by FlushQueuedData
// once BatchFull: while the line takes whole batches without waiting, a batch grows
// to 64 KiB; after a write that had to wait, each subpacket is a batch.
int32_t QueueDataSubpacket(TransferState& state, int32_t length, uint8_t frameEnd);
bool BatchFull();
int32_t FlushQueuedData(TransferState& state);  // sends what is gathered
// Sends what is gathered as the line makes room, and stops when input arrives while
// it waits: 1 then, with the unsent rest still gathered, so that the caller can look
// at the other side's answer before the line takes more; 0 once all is sent; a
// negative status when the send failed. A line that writes without waiting sends
// the whole batch at once, as FlushQueuedData does.
int32_t SendQueuedDataWatching(TransferState& state);
void DropQueuedData();  // forgets it (the transfer has failed)
// Forgets it and moves `offset` back to its first byte: the receiver has asked for
// something else, and data it has not been sent yet need not reach it as stale bytes.
void TakeBackQueuedData(TransferState& state);
void SendPosition(TransferState& state, int32_t type);

// Readers.
[[nodiscard]] int32_t ReadHeader(TransferState& state, bool once);
[[nodiscard]] int32_t ReadDataSubpacket(TransferState& state);
[[nodiscard]] int32_t ReadEscaped(TransferState& state);
int64_t HeaderPosition(const TransferState& state);

// Drops the unread bytes of the look-ahead and everything waiting at the port.
void PurgeInput(TransferState& state);
// After the receiver asked for a new position: drops what is left of the data stream
// the sender sent before it saw the request, up to the next header start.
void SkipStaleData(TransferState& state);

}  // namespace xfer::zmodem
