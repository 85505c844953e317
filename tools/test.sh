#!/usr/bin/env bash
# Builds Ovintrel and runs the whole test suite. On a fresh Debian machine, run as
# root: it installs the compilers, libraries, test peers (lrzsz, tmux) and the time
# zone data (tests run in New York time) first.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make clang-format libgtest-dev libgmock-dev googletest libbenchmark-dev lrzsz tmux tzdata man-db minicom picocom)
if [ "$(id -u)" = 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}" >/dev/null
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get update -qq
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}" >/dev/null
fi

# Tests and benchmarks on, whatever an earlier configure of build/ (the demo's, say) left.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_BUILD_TESTS=ON -DOV_BUILD_BENCH=ON
cmake --build build -j"$(nproc)"
# A run that finds no tests fails.
ctest --test-dir build --output-on-failure -j2 --timeout 600 --no-tests=error
