#!/usr/bin/env bash
# Checks that the #include "..." lines of the libraries and programs follow the order
# of the layers, each of which may use only those below it:
#   platform <- xfer/port <- xfer/engine <- {xfer/zmodem, xfer/xymodem}
#            <- xfer/entry <- xfer/frontend
#   platform <- term
# A file may include headers of its own layer and of lower layers of its own program
# (or of platform); an include of a higher layer, of a sibling of the same rank, of
# the other program, or of anything outside the layers (tests, tools) is reported.
# Prints each such line as FILE:LINE: "HEADER" (LAYER may not include TARGET) and
# exits 1 when there are any.
#   tools/checks/layers.sh [REPO_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"

# rank and folder of every layer, lowest first
layers=(
  "0 platform"
  "1 xfer/port"
  "2 xfer/engine"
  "3 xfer/zmodem"
  "3 xfer/xymodem"
  "4 xfer/entry"
  "5 xfer/frontend"
  "1 term"
)

# Prints "RANK FOLDER" of the layer a path lies in (the longest matching folder), or
# nothing.
layer_of() {
  local path=$1 best="" entry folder
  for entry in "${layers[@]}"; do
    folder=${entry#* }
    if [[ $path == "$folder"/* && ${#folder} -gt ${#best} ]]; then best=$folder; fi
  done
  for entry in "${layers[@]}"; do
    if [[ ${entry#* } == "$best" && -n $best ]]; then echo "$entry"; fi
  done
}

mapfile -t files < <(find platform xfer term -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)
[ "${#files[@]}" -gt 0 ] || { echo "no sources found" >&2; exit 1; }

bad=0
for file in "${files[@]}"; do
  from=$(layer_of "$file")
  [ -n "$from" ] || continue
  fromRank=${from%% *} fromFolder=${from#* }
  while IFS=: read -r line header; do
    [[ $header == */* ]] || continue  # a header beside the file
    to=$(layer_of "$header")
    toRank=${to%% *} toFolder=${to#* }
    if [ -z "$to" ]; then
      echo "$file:$line: \"$header\" ($fromFolder may not include a file outside the layers)"
      bad=1
    elif [ "$toFolder" = "$fromFolder" ]; then
      continue
    elif [ "$toRank" -ge "$fromRank" ] ||
      { [ "$toFolder" != platform ] && [ "${toFolder%%/*}" != "${fromFolder%%/*}" ]; }; then
      echo "$file:$line: \"$header\" ($fromFolder may not include $toFolder)"
      bad=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
    sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done
[ "$bad" -eq 0 ] || exit 1
echo "${#files[@]} files follow the layer order"
