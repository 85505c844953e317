#!/usr/bin/env bash
# Demonstration (builds what it needs; no hardware, no network).
#
# In a terminal: term, the BBS terminal, on a software modem (softmodem) whose
# pseudo-terminal is linked as COM1. The phone book (Alt-D) has one entry, the
# demonstration board: Enter dials it through the modem, the board's ANSI screen
# comes up and asks for a name; Alt-L sends the entry's login name and password.
# The board's menu also offers a ZMODEM download, which term starts by itself with
# xfer, and good-bye; Alt-H hangs up, Alt-Z lists the keys, Alt-X (then Y) leaves.
#
# Without a terminal (or with --xfer): one xfer sends a small batch with ZedZap to
# another xfer over a simulated 115200 bit/s serial line (a pseudo-terminal pair
# through linesim); the receiver's status box, the transfer log lines and a
# byte-for-byte check are printed.
#   tools/demo.sh [--xfer] [BIT_RATE]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=term
if [ "${1:-}" = "--xfer" ]; then mode=xfer; shift; fi
rate=${1:-115200}

build() {
  local missing=()
  for t in "$@"; do
    case $t in
      term) [ -x build/term/term ] || missing+=(term) ;;
      softmodem) [ -x build/tools/softmodem/softmodem ] || missing+=(softmodem) ;;
      xfer) [ -x build/xfer/xfer ] || missing+=(xfer) ;;
      linesim) [ -x build/tools/linesim/linesim ] || missing+=(linesim) ;;
    esac
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! command -v cmake >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq cmake g++ make >/dev/null
  fi
  echo "Building ${missing[*]} ..."
  # A build directory configured before (with its tests, say) is kept as it is.
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build build -j"$(nproc)" --target "${missing[@]}" >/dev/null
}

xfer_demo() {
  build xfer linesim
  local xfer=$PWD/build/xfer/xfer linesim=$PWD/build/tools/linesim/linesim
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
  local status=0 f name received
  for f in "$work"/outbox/*; do
    name=$(basename "$f")
    received="$work/inbox/$name"
    if cmp -s "$f" "$received"; then
      echo "$name: received intact ($(stat -c %s "$received") bytes)"
    else
      echo "$name: MISSING OR DIFFERENT"; status=1
    fi
  done
  return $status
}

term_demo() {
  build term softmodem xfer
  # Globals: the exit trap runs after this function has returned.
  work=$(mktemp -d)
  modem_pid=
  trap 'if [ -n "$modem_pid" ]; then kill "$modem_pid" 2>/dev/null; wait "$modem_pid" 2>/dev/null; fi; rm -rf "$work"' EXIT
  # Term.Cfg: port 1 at 38400; the modem is reset at start-up; xfer for transfers
  # (sz and rz from lrzsz on the board's side), linked beside Term.Cfg since the
  # field holds 25 characters; downloads land in down/; status bar colours; four
  # macros.
  ln -s "$PWD/build/xfer/xfer" "$work/xfer"
  mkdir "$work/down"
  cat >"$work/Term.Cfg" <<CFG
1
38400
ATZ
./xfer
/P%h /B%b /SZ
/P%h /B%b /RZ
down
1
14
15
11
7
1
M^M
F^M
T^M
W^M
CFG
  # The phone book: entry 1 dials "demo", the modem's demonstration board, with the
  # login guest / secret.
  bash tools/softmodem/demo_phone_book.sh "$work/Term.Fon"
  "$PWD/build/tools/softmodem/softmodem" --link "$work/COM1" --rate 33600 \
    --entry "demo run bash $PWD/tools/softmodem/demo_board.sh" >/dev/null &
  modem_pid=$!
  for _ in $(seq 1 50); do [ -L "$work/COM1" ] && break; sleep 0.1; done
  echo "Starting term on the software modem. Alt-D opens the phone book: Enter dials the"
  echo "demonstration board; at its Name prompt Alt-L logs in. Alt-H hangs up; Alt-Z lists"
  echo "the keys; Alt-X, then Y, leaves."
  sleep 2
  local status=0 term=$PWD/build/term/term
  (cd "$work" && "$term") || status=$?
  echo "term ended with exit code $status."
  if [ -n "$(ls -A "$work/down")" ]; then
    echo "Downloaded during the demonstration (removed now):"
    ls -l "$work/down"
  fi
  return $status
}

if [ "$mode" = term ] && [ -t 0 ] && [ -t 1 ]; then
  term_demo
else
  [ "$mode" = term ] && echo "No terminal here: term needs one (80 x 25). Running the xfer demonstration instead."
  xfer_demo
fi
