// Fuzzes the Term.Fon loader: any bytes as the phone book file (any length, so short,
// long and partial records; any length bytes). The loader must keep every text to
// its field's size, read at most 100 records, and leave the file exactly as it was;
// writing one record back must change only that record's 98 bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "term/app/phone_book.h"

namespace {

std::string scratchDir, scratch;

void RemoveScratch() {
  std::remove(scratch.c_str());
  rmdir(scratchDir.c_str());
}

std::string ReadAll() {
  std::ifstream in(scratch, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/ov-phone-book-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  scratchDir = dir;
  scratch = scratchDir + "/Term.Fon";
  term::PhoneBookFileName = scratch;
  std::atexit(&RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
    if (!out) std::abort();
  }
  term::LoadPhoneBookFile();
  if (term::PhoneBookCount < 0 || term::PhoneBookCount > term::kPhoneBookSize) __builtin_trap();
  for (const term::PhoneEntry& e : term::PhoneBook) {
    if (e.BbsName.size() > term::kBbsNameCapacity ||
        e.PhoneNumber.size() > term::kPhoneNumberCapacity ||
        e.LastOn.size() > term::kLastOnCapacity || e.LoginPw.size() > term::kLoginPwCapacity ||
        e.LoginName.size() > term::kLoginNameCapacity) {
      __builtin_trap();
    }
    // A loaded entry survives a trip through its record unchanged.
    const term::PhoneRecord record = term::EncodePhoneEntry(e);
    if (!(term::DecodePhoneEntry(record.data()) == e)) __builtin_trap();
  }
  // An existing file is only read.
  if (ReadAll() != input) __builtin_trap();
  // Writing entry 1 back changes at most its own 98 bytes.
  if (size >= term::kPhoneRecordSize && term::PhoneBookCount >= 1) {
    term::PhoneEntry changed = term::PhoneBookEntry(1);
    changed.LoginPw = "fuzz";
    if (term::WritePhoneEntry(1, changed)) {
      const std::string after = ReadAll();
      if (after.size() != input.size() ||
          after.compare(term::kPhoneRecordSize, std::string::npos, input, term::kPhoneRecordSize,
                        std::string::npos) != 0) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
