// The phone book: Term.Fon, a file of 98-byte records with no header, record n (from
// 1) at byte offset (n - 1) * 98. Each record holds five length-prefixed strings:
//
//   offset  size  field
//        0    31  BbsName      up to 30 characters
//       31    26  PhoneNumber  up to 25
//       57     9  LastOn       up to 8 (MM/DD/YY)
//       66    16  LoginPw      up to 15
//       82    16  LoginName    up to 15
//
// The file is read once at start-up into PhoneBook (at most 100 records); afterwards
// single records are written back in place, never the whole file.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace term {

constexpr size_t kPhoneRecordSize = 98;
constexpr int kPhoneBookSize = 100;
constexpr size_t kBbsNameCapacity = 30, kPhoneNumberCapacity = 25, kLastOnCapacity = 8,
                 kLoginPwCapacity = 15, kLoginNameCapacity = 15;

struct PhoneEntry {
  std::string BbsName;
  std::string PhoneNumber;
  std::string LastOn;
  std::string LoginPw;
  std::string LoginName;
  friend bool operator==(const PhoneEntry&, const PhoneEntry&) = default;
};

using PhoneRecord = std::array<uint8_t, kPhoneRecordSize>;

// The record's bytes: each string cut to its capacity, the bytes after it zero.
PhoneRecord EncodePhoneEntry(const PhoneEntry& entry);
// The entry of a record; a length byte above the field's capacity reads as the
// capacity, so a damaged record never reaches into the next field.
PhoneEntry DecodePhoneEntry(const uint8_t* record);

// The loaded phone book; PhoneBook[n - 1] is entry n. Entries beyond PhoneBookCount
// are empty.
extern std::array<PhoneEntry, kPhoneBookSize> PhoneBook;
extern int32_t PhoneBookCount;
// The file's name, "Term.Fon" in the current directory (tests may point it elsewhere).
extern std::string PhoneBookFileName;

// Entry n (1-based, 1..100).
PhoneEntry& PhoneBookEntry(int n);

// Reads the phone book. A missing file is created with 100 empty records, readable
// and writable by its owner only (it holds passwords). At most 100 records are read;
// further records and a trailing partial record stay in the file untouched. A file
// that exists but cannot be read is never replaced: the book is then empty.
void LoadPhoneBookFile();

// Writes entry n (1-based) at its place in the file, leaving every other byte of the
// file as it was. False when the file cannot be opened or written; the file is
// never created here.
bool WritePhoneEntry(int n, const PhoneEntry& entry);

// True when the file can be opened for writing (the editor opens only then).
bool PhoneBookWritable();

// The date as LastOn shows it: two-digit month, day and year, "01/12/98".
std::string LastOnDate(const platform::LocalTime& date);

}  // namespace term
