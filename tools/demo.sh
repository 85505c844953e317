#!/usr/bin/env bash
# Demonstration: one xfer sends a small batch with ZedZap to another xfer over a
# simulated 115200 bit/s serial line (a pseudo-terminal pair through linesim). The
# receiver's status box is drawn on this terminal; the transfer log lines and a
# byte-for-byte check are printed at the end. No hardware needed.
#   tools/demo.sh [BIT_RATE]
set -euo pipefail
cd "$(dirname "$0")/.."
rate=${1:-115200}

if [ ! -x build/xfer/xfer ] || [ ! -x build/tools/linesim/linesim ]; then
  if ! command -v cmake >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq cmake g++ make >/dev/null
  fi
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCH=OFF >/dev/null
  cmake --build build -j"$(nproc)" --target xfer linesim >/dev/null
fi
xfer=$PWD/build/xfer/xfer
linesim=$PWD/build/tools/linesim/linesim

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/outbox" "$work/inbox"
# The batch: binary data with every byte value, a text file and an empty file.
head -c 131072 /dev/urandom >"$work/outbox/firmware.bin"
for i in $(seq 1 2500); do echo "Line $i of a text file sent by Ovintrel xfer."; done >"$work/outbox/readme.txt"
: >"$work/outbox/empty.dat"

echo "Sending $(ls "$work/outbox" | wc -l) files at $rate bit/s; the receiver's status box follows."
sleep 1
KAVROLOG=$work/send.log "$linesim" --quiet --kind pty --rate "$rate" --timeout 600 \
  --a "KAVROLOG=$work/send.log exec '$xfer' /SZAP /P3 /B$rate '$work'/outbox/* 2>/dev/null" \
  --b "KAVROLOG=$work/receive.log exec '$xfer' /RZAP /P3 /B$rate '$work/inbox/'" || true

echo
echo "Sender's log:";   cat "$work/send.log" 2>/dev/null || echo "(none)"
echo "Receiver's log:"; cat "$work/receive.log" 2>/dev/null || echo "(none)"
status=0
for f in "$work"/outbox/*; do
  name=$(basename "$f")
  received="$work/inbox/${name^^}"
  if cmp -s "$f" "$received"; then
    echo "$name: received intact ($(stat -c %s "$received") bytes)"
  else
    echo "$name: MISSING OR DIFFERENT"; status=1
  fi
done
exit $status
