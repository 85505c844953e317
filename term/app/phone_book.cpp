/*
 * Loads the phone book file into PhoneBook and writes single records back in place.
 * EncodePhoneEntry and DecodePhoneEntry both walk kFields, so the record layout is defined once in
 * that table. LoadPhoneBookFile creates a missing file before reading and decodes only whole
 * records. WritePhoneEntry writes one record at its own offset and never creates the file.
 */
#include "term/app/phone_book.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace term {

std::array<PhoneEntry, kPhoneBookSize> PhoneBook;
int32_t PhoneBookCount = 0;
std::string PhoneBookFileName = "Term.Fon";

namespace {

// One field of a record: the string member it fills, the offset of its length byte (the text
// follows at offset + 1), and the most characters it holds.
struct Field {
  std::string PhoneEntry::*member;
  size_t offset;
  size_t capacity;
};

// clang-format off
constexpr Field kFields[] = {
    {&PhoneEntry::BbsName,     0,  kBbsNameCapacity},
    {&PhoneEntry::PhoneNumber, 31, kPhoneNumberCapacity},
    {&PhoneEntry::LastOn,      57, kLastOnCapacity},
    {&PhoneEntry::LoginPw,     66, kLoginPwCapacity},
    {&PhoneEntry::LoginName,   82, kLoginNameCapacity},
};
// clang-format on

bool WriteAll(int fd, const uint8_t* data, size_t length, off_t offset) {
  // pwrite may write fewer bytes than asked, so this loops until all are written. A return of zero
  // counts as failure so the loop cannot spin forever.
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, length, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Creates the file with 100 empty records. O_EXCL: an existing file, whatever state
// it is in, is never truncated.
void CreatePhoneBookFile() {
  const int fd = ::open(PhoneBookFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::vector<uint8_t> zeros(kPhoneRecordSize * kPhoneBookSize, 0);
  const bool written = WriteAll(fd, zeros.data(), zeros.size(), 0);
  ::close(fd);
  if (!written) ::unlink(PhoneBookFileName.c_str());  // no half-made book left behind
}

}  // namespace

PhoneRecord EncodePhoneEntry(const PhoneEntry& entry) {
  PhoneRecord record{};
  for (const Field& f : kFields) {
    const std::string& value = entry.*f.member;
    const size_t length = std::min(value.size(), f.capacity);
    record[f.offset] = static_cast<uint8_t>(length);
    std::copy_n(value.begin(), length, record.begin() + static_cast<long>(f.offset) + 1);
  }
  return record;
}

PhoneEntry DecodePhoneEntry(const uint8_t* record) {
  PhoneEntry entry;
  for (const Field& f : kFields) {
    // A damaged length byte is clamped: a LastOn byte of 200 reads only 8 characters, bytes 58-65,
    // and stays out of LoginPw.
    const size_t length = std::min<size_t>(record[f.offset], f.capacity);
    const auto* text = reinterpret_cast<const char*>(record + f.offset + 1);
    (entry.*f.member).assign(text, length);
  }
  return entry;
}

PhoneEntry& PhoneBookEntry(int n) {
  // Out-of-range numbers clamp instead of indexing past the array: 0 gives entry 1 and 150 gives
  // entry 100.
  return PhoneBook[static_cast<size_t>(std::clamp(n, 1, kPhoneBookSize) - 1)];
}

void LoadPhoneBookFile() {
  PhoneBook.fill(PhoneEntry{});
  PhoneBookCount = 0;
  int fd = ::open(PhoneBookFileName.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a file that does not exist is created. Any other open error leaves the file alone and the
  // book empty.
  if (fd < 0 && errno == ENOENT) {
    CreatePhoneBookFile();
    fd = ::open(PhoneBookFileName.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return;
  std::vector<uint8_t> bytes(kPhoneRecordSize * kPhoneBookSize);
  size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  // A trailing partial record is not counted: 250 bytes give 2 records (196 bytes), and the last
  // 54 bytes are ignored.
  PhoneBookCount = static_cast<int32_t>(have / kPhoneRecordSize);
  for (int32_t i = 0; i < PhoneBookCount; ++i) {
    PhoneBook[static_cast<size_t>(i)] = DecodePhoneEntry(bytes.data() + i * kPhoneRecordSize);
  }
}

bool WritePhoneEntry(int n, const PhoneEntry& entry) {
  if (n < 1 || n > kPhoneBookSize) return false;
  const int fd = ::open(PhoneBookFileName.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const PhoneRecord record = EncodePhoneEntry(entry);
  // Record n starts at (n - 1) * 98, so entry 3 is written at byte 196.
  const bool written = WriteAll(fd, record.data(), record.size(),
                                static_cast<off_t>(n - 1) * static_cast<off_t>(kPhoneRecordSize));
  return ::close(fd) == 0 && written;
}

bool PhoneBookWritable() {
  const int fd = ::open(PhoneBookFileName.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string LastOnDate(const platform::LocalTime& date) {
  char text[16];
  // Each value is reduced modulo 100 to keep two digits, so the year 1998 shows as 98.
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", date.month % 100, date.day % 100,
                date.year % 100);
  return text;
}

}  // namespace term
