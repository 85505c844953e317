/*
 * Formats the RunReport that ends a linesim run in two ways: a single human-readable line and a
 * single JSON object, each ending in a newline. Each formatter prints the counters into fixed-size
 * buffers with snprintf, which cuts off any longer text. It then joins those pieces with one
 * rendering per child, built by the two helpers.
 */
#include "tools/linesim/stats.h"

#include <cstdio>

namespace linesim {

namespace {

std::string ChildText(char name, const ChildReport& child) {
  char text[96];
  std::snprintf(text, sizeof text, "%c %s %d cpu %.2f s", name, child.exited ? "exit" : "signal",
                child.code, child.cpuSeconds);
  return text;
}

// An exited child gets its code and signal 0, and a child killed by a signal gets exit -1. For
// example, signal 9 gives {"exit": -1, "signal": 9, "cpu": …}.
std::string ChildJson(const ChildReport& child) {
  char text[128];
  std::snprintf(text, sizeof text, "{\"exit\": %d, \"signal\": %d, \"cpu\": %.3f}",
                child.exited ? child.code : -1, child.exited ? 0 : child.code, child.cpuSeconds);
  return text;
}

}  // namespace

std::string FormatStatsLine(const RunReport& r) {
  char head[160];
  std::snprintf(head, sizeof head, "linesim: a->b %llu bytes, b->a %llu bytes, %.2f s, ",
                static_cast<unsigned long long>(r.aToB), static_cast<unsigned long long>(r.bToA),
                r.seconds);
  char tail[128];
  std::snprintf(tail, sizeof tail, ", bit errors a->b %llu b->a %llu, end %s",
                static_cast<unsigned long long>(r.flipsAToB),
                static_cast<unsigned long long>(r.flipsBToA), r.end.c_str());
  return head + ChildText('a', r.a) + ", " + ChildText('b', r.b) + tail + "\n";
}

std::string FormatStatsJson(const RunReport& r) {
  char head[320];
  std::snprintf(head, sizeof head,
                "{\"a_to_b_bytes\": %llu, \"b_to_a_bytes\": %llu, \"seconds\": %.6f, "
                "\"a_to_b_bit_errors\": %llu, \"b_to_a_bit_errors\": %llu, \"end\": \"%s\", "
                "\"exit_status\": %d, ",
                static_cast<unsigned long long>(r.aToB), static_cast<unsigned long long>(r.bToA),
                r.seconds, static_cast<unsigned long long>(r.flipsAToB),
                static_cast<unsigned long long>(r.flipsBToA), r.end.c_str(), r.exitStatus);
  return head + std::string("\"a\": ") + ChildJson(r.a) + ", \"b\": " + ChildJson(r.b) + "}\n";
}

}  // namespace linesim
