#!/bin/bash
# The demonstration board: an ANSI welcome screen, a login (name and password, sent
# by the terminal's login key), and a menu with a ZMODEM download (sz from lrzsz)
# and good-bye. It talks on its standard input and output; the software modem runs
# it for a directory entry:
#
#   softmodem --link COM1 --entry "demo run bash tools/softmodem/demo_board.sh"
#
# DEMO_BOARD_FILE names the file offered for download (default: a short text made
# on the fly). Lines from the caller end in a carriage return, as a terminal sends
# Enter; the board echoes what is typed (a password as stars).
set -u
ESC=$'\e'

say() { printf '%s\r\n' "$*"; }

# Reads one line into $line, echoing it; "mask" echoes stars instead.
read_line() {
  local mask=${1:-} c
  line=""
  while IFS= read -r -n 1 c; do
    case "$c" in
      $'\r' | '')
        printf '\r\n'
        return 0
        ;;
      $'\b' | $'\x7f')
        if [ -n "$line" ]; then
          line=${line%?}
          printf '\b \b'
        fi
        ;;
      *)
        if [ ${#line} -lt 30 ]; then
          line+=$c
          if [ -n "$mask" ]; then printf '*'; else printf '%s' "$c"; fi
        fi
        ;;
    esac
  done
  exit 0  # the caller hung up
}

welcome() {
  printf '%s[0m%s[2J%s[H' "$ESC" "$ESC" "$ESC"
  printf '%s[1;34m\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\r\n' "$ESC"
  printf '%s[44;1;37m     The Ovintrel Demonstration Board     %s[0m\r\n' "$ESC" "$ESC"
  printf '%s[1;34m\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf\xdf%s[0m\r\n' "$ESC" "$ESC"
  say ""
  printf '%s[33mA simulated bulletin board, reached through the software modem.%s[0m\r\n' "$ESC" "$ESC"
  say ""
}

offered_file() {
  if [ -n "${DEMO_BOARD_FILE:-}" ]; then
    printf '%s' "$DEMO_BOARD_FILE"
    return
  fi
  local dir
  dir=$(mktemp -d)
  {
    echo "Welcome to Ovintrel."
    echo "This file came down the line with ZMODEM."
  } >"$dir/OVINTREL.TXT"
  printf '%s' "$dir/OVINTREL.TXT"
}

welcome
name=""
for _ in 1 2 3; do
  printf '%s[1;32mName: %s[0m' "$ESC" "$ESC"
  read_line
  name=$line
  [ -n "$name" ] && break
done
[ -n "$name" ] || { say "Goodbye."; exit 0; }
printf '%s[1;32mPassword: %s[0m' "$ESC" "$ESC"
read_line mask
say ""
printf '%s[1;36mWelcome, %s!%s[0m\r\n' "$ESC" "$name" "$ESC"
while :; do
  say ""
  say "[D] Download a file with ZMODEM   [G] Goodbye"
  printf 'Your choice: '
  IFS= read -r -n 1 choice || exit 0
  say "$choice"
  case "$choice" in
    d | D)
      if ! command -v sz >/dev/null 2>&1; then
        say "No ZMODEM sender (sz) here, sorry."
        continue
      fi
      file=$(offered_file)
      say "Sending $(basename "$file") with ZMODEM..."
      sz -b "$file" 2>/dev/null
      say ""
      say "Transfer done."
      ;;
    g | G)
      say "Goodbye, $name."
      exit 0
      ;;
  esac
done
