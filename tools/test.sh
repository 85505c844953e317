#!/usr/bin/env bash
# Builds Ovintrel and runs the whole test suite. On a fresh Debian machine, run as
# root: it installs the compilers, libraries, test peers (lrzsz, tmux) and the time
# zone data (tests run in New York time) first.
#   tools/test.sh            both steps, one after the other
#   tools/test.sh plain      the normal build (build/) and the suite
#   tools/test.sh sanitize   the clang build with AddressSanitizer, UndefinedBehaviorSanitizer
#                            and the fuzz targets (build-sanitize/), and the suite there
set -euo pipefail
cd "$(dirname "$0")/.."
step="${1:-all}"
case "$step" in
  all | plain | sanitize) ;;
  *) echo "usage: tools/test.sh [plain|sanitize]" >&2; exit 2 ;;
esac

packages=(cmake g++ make clang-format libgtest-dev libgmock-dev googletest libbenchmark-dev lrzsz tmux tzdata man-db minicom picocom)
packages+=(clang libclang-rt-14-dev)  # the sanitizer and fuzz step
if [ "$(id -u)" = 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}" >/dev/null
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get update -qq
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}" >/dev/null
fi

if [ "$step" != sanitize ]; then
  start=$SECONDS
  # Tests and benchmarks on, whatever an earlier configure of build/ (the demo's, say) left.
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_BUILD_TESTS=ON -DOV_BUILD_BENCH=ON
  cmake --build build -j"$(nproc)"
  # A run that finds no tests fails.
  ctest --test-dir build --output-on-failure -j2 --timeout 600 --no-tests=error
  echo "plain step: $((SECONDS - start)) s"
fi
if [ "$step" != plain ]; then
  start=$SECONDS
  # The whole suite again under the sanitizers (any report fails the test), plus every
  # fuzz target for a few seconds (fuzz.*).
  cmake -S . -B build-sanitize -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOV_SANITIZE=ON -DOV_FUZZ=ON -DOV_BUILD_TESTS=ON -DOV_BUILD_BENCH=OFF
  cmake --build build-sanitize -j"$(nproc)"
  # A sanitizer report ends the program with 99, never with a code a test expects of
  # xfer (1 is its failure).
  export ASAN_OPTIONS="${ASAN_OPTIONS:-exitcode=99}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-exitcode=99:print_stacktrace=1}"
  ctest --test-dir build-sanitize --output-on-failure -j2 --timeout 600 --no-tests=error
  echo "sanitize step: $((SECONDS - start)) s"
fi
