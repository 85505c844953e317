/*
 * Turns linesim's arguments into Options. Words before the first "--" are options, written either
 * as "name value" or as "--name=value". Each name is looked up in a table of setters, and each
 * setter parses the value and stores it in its field. Words after "--" go to TakeCommandWords,
 * which fills whichever commands --a and --b left empty. Every failure returns false with a
 * message in error, and --help returns at once.
 */
#include "tools/linesim/options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace linesim {

const char* LineKindName(LineKind kind) { return kind == LineKind::Pty ? "pty" : "socket"; }

// A raw string literal with static storage, so the caller may keep the pointer.
const char* UsageText() {
  return R"(Usage: linesim [OPTIONS] -- COMMAND_A [ARGS...] -- COMMAND_B [ARGS...]
       linesim [OPTIONS] --a 'SHELL TEXT' --b 'SHELL TEXT'

Connects two commands through a simulated serial line. Each child gets its end of
the line on descriptors 0, 1 and 3; descriptor 2 is linesim's own standard error.
Each child runs in its own session with no controlling terminal.
The two forms mix: --a 'TEXT' -- COMMAND_B ARGS... is also accepted. In the first
form, the first "--" starts A's words and the second one B's words; everything after
the second "--" belongs to B.

Commands:
  --a TEXT, --b TEXT     run TEXT with /bin/sh -c on side A or B

Line ends:
  --kind KIND            both sides: socket (AF_UNIX socketpair, the default) or pty
  --kind-a KIND          side A only
  --kind-b KIND          side B only
                         A pty end is raw, 8-bit clean, no echo; its termios speed is
                         set to --rate when that is a standard speed.

Line properties:
  --rate BITS            bit rate in bit/s; bytes flow at BITS/10 bytes per second,
                         in chunks of about a millisecond; 0 = unthrottled (default)
  --latency MS           one-way delay in milliseconds (fractions allowed)
  --ber P                bit-error rate: every data bit is flipped independently with
                         probability P (0 <= P <= 1)
  --seed N               seed for the bit errors (default 1); same seed, same bytes
                         in -> same corrupted bytes out
  --ber-dir DIR          which way errors happen: both (default), a2b or b2a

Ending:
  --hangup-bytes N       drop the line once N bytes in total (both ways) went onto it
  --hangup-bytes-a2b N   drop the line once N bytes went from A to B
  --hangup-bytes-b2a N   drop the line once N bytes went from B to A
                         The first N bytes are delivered; nothing more is taken.
  --hangup-after SEC     drop the line SEC seconds after the start
                         Dropping the line closes both ends: a socket child reads
                         end-of-file and its writes fail; a pty child sees a hang-up
                         (POLLHUP, reads end, writes fail with EIO).
  --timeout SEC          after SEC seconds send SIGTERM to both children's process
                         groups, SIGKILL after the grace period; linesim then exits 1
  --grace SEC            grace period between SIGTERM and SIGKILL (default 2)

  When one child has exited and its end is closed, linesim delivers what it sent
  (a pty child gets the time to read it), then drops the other child's line too.

Statistics (one line at the end):
  --stats FILE           write the statistics line to FILE instead of stderr
  --stats-json FILE      also write the statistics as a JSON object to FILE
  --quiet                no statistics line on stderr
  Line format:
  linesim: a->b N bytes, b->a N bytes, T s, a exit C cpu T s, b exit C cpu T s,
  bit errors a->b N b->a N, end REASON
  where "exit C" reads "signal S" for a child ended by a signal, and REASON is one of
  done, hangup, timeout, interrupted.

Exit status: 0 when both children exited with 0 (and no time-out); 1 otherwise;
2 for a command-line error or when the children could not be started.
)";
}

namespace {

// from_chars parses plain decimal digits only: a sign, a trailing character or an out-of-range
// value makes it fail.
bool ParseUnsigned(const std::string& text, uint64_t& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && !text.empty();
}

// Requiring end to reach the text's end rejects trailing characters. isfinite rejects "inf" and
// "nan", and the sign test rejects negatives.
bool ParseReal(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(out) && out >= 0.0;
}

// Only these exact lowercase words are accepted.
bool ParseKind(const std::string& text, LineKind& out) {
  if (text == "socket") {
    out = LineKind::Socket;
  } else if (text == "pty") {
    out = LineKind::Pty;
  } else {
    return false;
  }
  return true;
}

bool ParseDirections(const std::string& text, ErrorDirections& out) {
  if (text == "both") {
    out = ErrorDirections::Both;
  } else if (text == "a2b") {
    out = ErrorDirections::AToB;
  } else if (text == "b2a") {
    out = ErrorDirections::BToA;
  } else {
    return false;
  }
  return true;
}

using Setter = std::function<bool(const std::string&, Options&)>;

// The pointer to member binds one table entry to one field; Unsigned(&Options::seed) parses into
// o.seed.
Setter Unsigned(uint64_t Options::*field) {
  return [field](const std::string& v, Options& o) { return ParseUnsigned(v, o.*field); };
}

Setter Real(double Options::*field) {
  return [field](const std::string& v, Options& o) { return ParseReal(v, o.*field); };
}

// Options that take a value, by name.
const std::map<std::string, Setter>& ValueOptions() {
  // Built once on first use; keys include the leading "--" and must match the typed name exactly.
  static const std::map<std::string, Setter> table = {
      {"--a",
       [](const std::string& v, Options& o) {
         // The text is stored before the check, but an empty value fails the whole parse anyway.
         o.a.shell = v;
         return !v.empty();
       }},
      {"--b",
       [](const std::string& v, Options& o) {
         o.b.shell = v;
         return !v.empty();
       }},
      {"--kind", [](const std::string& v,
                    Options& o) { return ParseKind(v, o.kindA) && ParseKind(v, o.kindB); }},
      {"--kind-a", [](const std::string& v, Options& o) { return ParseKind(v, o.kindA); }},
      {"--kind-b", [](const std::string& v, Options& o) { return ParseKind(v, o.kindB); }},
      {"--rate", Unsigned(&Options::bitRate)},
      {"--latency", Real(&Options::latencyMs)},
      {"--ber",
       [](const std::string& v, Options& o) { return ParseReal(v, o.ber) && o.ber <= 1.0; }},
      {"--seed", Unsigned(&Options::seed)},
      {"--ber-dir",
       [](const std::string& v, Options& o) { return ParseDirections(v, o.errorDirections); }},
      {"--hangup-bytes", Unsigned(&Options::hangupBytes)},
      {"--hangup-bytes-a2b", Unsigned(&Options::hangupBytesAB)},
      {"--hangup-bytes-b2a", Unsigned(&Options::hangupBytesBA)},
      {"--hangup-after", Real(&Options::hangupAfterS)},
      {"--timeout", Real(&Options::timeoutS)},
      {"--grace", Real(&Options::graceS)},
      {"--stats",
       [](const std::string& v, Options& o) {
         o.statsFile = v;
         return !v.empty();
       }},
      {"--stats-json",
       [](const std::string& v, Options& o) {
         o.statsJsonFile = v;
         return !v.empty();
       }},
  };
  // ParseCommandLine calls this twice per option, and both calls return the same map.
  return table;
}

// Splits the words after the first "--" into the commands not given by --a / --b.
bool TakeCommandWords(const std::vector<std::string>& args, size_t first, Options& out,
                      std::string& error) {
  // Only commands still empty take words, in A-then-B order, so with --a given every word after
  // "--" goes to B.
  std::vector<Command*> open;
  if (out.a.Empty()) open.push_back(&out.a);
  if (out.b.Empty()) open.push_back(&out.b);
  size_t group = 0;
  for (size_t i = first; i < args.size(); ++i) {
    // A "--" separates only while another open command remains. With `-- x -- y -- z`, A gets x
    // and B gets "y -- z".
    if (args[i] == "--" && group + 1 < open.size()) {
      // A "--" before any word of the current command, as in `-- -- cmd`, stops here and is
      // reported as a missing command.
      if (open[group]->argv.empty()) break;  // an empty command, reported below
      ++group;
      continue;
    }
    // Reachable only when open is empty, that is, when both --a and --b were given and words still
    // follow "--".
    if (group >= open.size()) {
      error = "more commands than sides: both --a and --b were given";
      return false;
    }
    open[group]->argv.push_back(args[i]);
  }
  // `--a x --` with nothing after it leaves B empty and fails here.
  for (Command* c : open) {
    if (c->argv.empty()) {
      error = "missing a command (give two commands after \"--\", or --a and --b)";
      return false;
    }
  }
  return true;
}

}  // namespace

// Any word before "--" that is not a known option fails, so bare commands must come after "--" or
// through --a / --b.
bool ParseCommandLine(const std::vector<std::string>& args, Options& out, std::string& error) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string name = args[i];
    if (name == "--") break;
    // Returns before later words are checked; errors in earlier words have already returned false.
    if (name == "--help" || name == "-h") {
      out.help = true;
      return true;
    }
    if (name == "--quiet") {
      out.quiet = true;
      continue;
    }
    std::string value;
    bool inlineValue = false;
    // Only words starting with "--" are split, at the first '=': "--a=echo x=1" gives the value
    // "echo x=1".
    if (const size_t eq = name.find('='); eq != std::string::npos && name.rfind("--", 0) == 0) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    // "--quiet=1" misses the plain --quiet test above, becomes "--quiet" after the split, and is
    // reported as unknown because that name is not in the table.
    const auto it = ValueOptions().find(name);
    if (it == ValueOptions().end()) {
      error = "unknown option: " + args[i];
      return false;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        error = "option " + name + " needs a value";
        return false;
      }
      // The next word is taken whatever it looks like, so "--stats --quiet" writes the statistics
      // to a file named "--quiet".
      value = args[++i];
    }
    if (!it->second(value, out)) {
      error = "bad value for " + name + ": '" + value + "'";
      return false;
    }
  }
  // i is below args.size() only when the loop stopped at "--"; the command words start just after
  // it.
  if (i < args.size()) return TakeCommandWords(args, i + 1, out, error);
  // Without "--", both commands must have come from --a and --b.
  if (out.a.Empty() || out.b.Empty()) {
    error = "missing a command (give two commands after \"--\", or --a and --b)";
    return false;
  }
  return true;
}

}  // namespace linesim
