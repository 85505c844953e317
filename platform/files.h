// Files and names as the programs see them: "/" and "\" both separate directories,
// a name that does not exist exactly as spelled is matched component by component
// without regard to case, and DOS wildcards ("*", "?") match without regard to case.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace platform {

bool IsSeparator(char c);  // '/' or '\\'

// Turns every "\" into "/". Nothing else changes.
std::string NormalizeSeparators(std::string_view name);

// The path to use for an existing file: the name with "/" separators if it exists as
// spelled, else the first case-insensitive match of each component (the smallest in
// byte order when several differ only in case). From the first component with no
// match on, the rest stays as spelled, so a new file is created exactly as spelled
// inside an existing directory whose name differs in case.
std::string ResolvePath(std::string_view name);

struct FileInfo {
  int64_t size = 0;
  std::time_t modified = 0;  // last-write time
  bool isDirectory = false;
  bool isRegular = false;
};

// Status of a file or directory (after ResolvePath); nullopt when it does not exist.
std::optional<FileInfo> StatPath(std::string_view name);
bool PathExists(std::string_view name);
bool IsReadableFile(std::string_view name);  // a regular file that opens for reading

// Why a name cannot be sent as a file: "" when it is a regular file that opens for
// reading; otherwise "no such file", "is a directory", "is not a regular file" (a
// FIFO, a device, a socket) or the system's reason for refusing to open it.
std::string UnreadableReason(std::string_view name);

// fopen after ResolvePath. Modes as for fopen ("rb", "wb", "ab", "r", ...).
std::FILE* OpenFile(std::string_view name, const char* mode);

// Sets the last-write (and access) time of a file to the given local date and time.
bool SetModifiedTime(std::string_view name, const LocalTime& when);
bool SetModifiedTime(int fd, const LocalTime& when);

// DOS wildcard match without regard to case; "*.*" matches every name, with or
// without a dot.
bool WildcardMatch(std::string_view pattern, std::string_view name);
bool HasWildcard(std::string_view s);

struct DirEntry {
  std::string name;
  bool isDirectory = false;
};
// Entries of a directory ("" means the current one), without "." and "..", in the
// order the file system returns them. Hidden names (starting with ".") are included;
// callers that want "regular files only" filter them out.
std::vector<DirEntry> ListDirectory(std::string_view dir);

std::string ToUpperAscii(std::string_view s);
std::string ToLowerAscii(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace platform
