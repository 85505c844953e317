#!/bin/bash
# Writes a phone book for the demonstration: entry 1 dials "demo" (the software
# modem's demonstration board) with login name "guest" and password "secret"; the
# other 99 records are empty, as the terminal makes them. Readable by its owner only.
#
#   bash tools/softmodem/demo_phone_book.sh [FILE]     (default: Term.Fon)
set -eu
out=${1:-Term.Fon}

# One length-prefixed field: the length byte, the text, zeros up to the capacity.
field() {
  local text=$1 capacity=$2
  printf "\\$(printf '%03o' "${#text}")%s" "$text"
  head -c $((capacity - ${#text})) /dev/zero
}

umask 077
{
  field "Ovintrel Demo Board" 30
  field "demo" 25
  field "" 8
  field "secret" 15
  field "guest" 15
  head -c $((99 * 98)) /dev/zero
} >"$out.tmp"
chmod 600 "$out.tmp"
mv "$out.tmp" "$out"
