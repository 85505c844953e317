/*
 * Turns directory text into entries and dial strings into targets. ParseDirectoryLine cuts one
 * NAME [after SECONDS] ACTION [ARGUMENTS] line with NextWord and Trim and checks the action
 * against a fixed table, and LoadDirectoryFile applies it to each line of a file. SplitHostPort
 * serves twice: it checks telnet arguments while parsing, and it recognises HOST:PORT dial
 * strings. ResolveDialString tries the entries first and HOST:PORT second.
 */
#include "tools/softmodem/directory.h"

#include <cctype>
#include <fstream>

namespace softmodem {

namespace {

// Returns the first run of non-blank characters and moves `rest` to just past it, leaving the
// following blanks for the next call: "  busy now" gives "busy" and leaves " now". An empty or
// all-blank `rest` gives an empty word.
std::string_view NextWord(std::string_view& rest) {
  size_t start = 0;
  while (start < rest.size() && std::isspace(static_cast<unsigned char>(rest[start]))) ++start;
  size_t end = start;
  while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
  std::string_view word = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return word;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A name or dial string as compared: lower case, without blanks and dashes.
std::string Folded(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Only spaces and dashes are dropped, so "BBS-One" and "bbs one" both fold to "bbsone", while
    // a tab stays in the key.
    if (c == ' ' || c == '-') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// One to five digits, so a port or an "after" value always fits std::stoi; the empty word of a
// line that ended early fails.
bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

bool ParseDirectoryLine(std::string_view line, DirectoryEntry& entry, std::string& error) {
  std::string_view rest = line;
  // Reset first, so no field survives from an earlier entry.
  entry = DirectoryEntry{};
  entry.name = std::string(NextWord(rest));
  std::string_view action = NextWord(rest);
  if (entry.name.empty() || action.empty()) {
    error = "a directory entry needs a name and an action: " + std::string(line);
    return false;
  }
  if (action == "after") {
    std::string_view seconds = NextWord(rest);
    if (!AllDigits(seconds)) {
      error = "'after' needs a number of seconds: " + std::string(line);
      return false;
    }
    entry.target.delaySeconds = std::stoi(std::string(seconds));
    action = NextWord(rest);
  }
  // Only the ends are trimmed, so a run command keeps its inner spacing for /bin/sh.
  const std::string_view argument = Trim(rest);
  entry.target.argument = std::string(argument);
  struct Kind {
    std::string_view word;
    TargetKind kind;
    bool needsArgument;
  };
  static constexpr Kind kKinds[] = {
      {"run", TargetKind::Run, true},
      {"telnet", TargetKind::Telnet, true},
      {"echo", TargetKind::Echo, false},
      {"busy", TargetKind::Busy, false},
      {"no-answer", TargetKind::NoAnswer, false},
      {"no-dialtone", TargetKind::NoDialtone, false},
      {"no-dial-tone", TargetKind::NoDialTone, false},
  };
  for (const Kind& k : kKinds) {
    if (action != k.word) continue;
    // True exactly when the argument's presence disagrees with the table: "echo hi" is an
    // unexpected argument, a bare "telnet" a missing one.
    if (k.needsArgument == argument.empty()) {
      error = std::string(k.needsArgument ? "missing" : "unexpected") + " argument for " +
              std::string(action) + ": " + std::string(line);
      return false;
    }
    if (k.kind == TargetKind::Telnet && !SplitHostPort(argument)) {
      error = "telnet needs HOST:PORT: " + std::string(line);
      return false;
    }
    entry.target.kind = k.kind;
    return true;
  }
  error = "unknown action '" + std::string(action) + "': " + std::string(line);
  return false;
}

bool LoadDirectoryFile(const std::string& path, std::vector<DirectoryEntry>& entries,
                       std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read directory " + path;
    return false;
  }
  std::string line;
  // Counts every line, including blanks and comments, so the number in an error is the line in the
  // file.
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string_view text = Trim(line);
    if (text.empty() || text.front() == '#') continue;
    DirectoryEntry entry;
    if (!ParseDirectoryLine(text, entry, error)) {
      error = path + ":" + std::to_string(number) + ": " + error;
      return false;
    }
    // Entries are appended and never cleared, so files and --entry options add up; after an error,
    // the entries before the bad line stay.
    entries.push_back(std::move(entry));
  }
  return true;
}

std::optional<HostPort> SplitHostPort(std::string_view text) {
  text = Trim(text);
  // The last colon splits, so a bracketed address keeps its own colons in the host; a colon at 0
  // would leave an empty host.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (!AllDigits(port)) return std::nullopt;
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host.find(' ') != std::string_view::npos) return std::nullopt;
  // A host containing a colon is accepted only when it came in brackets.
  if (host.find(':') != std::string_view::npos && text.front() != '[') return std::nullopt;
  return HostPort{std::string(host), std::string(port)};
}

std::optional<DialTarget> ResolveDialString(std::string_view dial,
                                            const std::vector<DirectoryEntry>& entries) {
  // Entries are tried in order, so the first of two names that fold alike wins, and a name shadows
  // a HOST:PORT written the same way.
  const std::string key = Folded(dial);
  for (const DirectoryEntry& entry : entries) {
    if (Folded(entry.name) == key) return entry.target;
  }
  if (SplitHostPort(dial)) return DialTarget{TargetKind::Telnet, std::string(Trim(dial)), 0};
  return std::nullopt;
}

}  // namespace softmodem
