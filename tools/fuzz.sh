#!/usr/bin/env bash
# Runs the libFuzzer targets for as long as one likes. It builds them (with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/, as the
# sanitizer step of tools/test.sh does) and runs each named target, or every target,
# for SECONDS each (default 300), one after the other. New inputs collect in
# build-sanitize/fuzz-corpus/NAME/; a crash leaves its input in
# build-sanitize/fuzz-crash-NAME-* and makes the script exit 1. Add such an input to
# the target's seed corpus (corpus/NAME/ beside its source) once the fault is mended.
#   tools/fuzz.sh [--seconds N] [--jobs N] [NAME...]
#   tools/fuzz.sh --list
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=300
jobs=1
list=0
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --list) list=1; shift ;;
    -h | --help) sed -n '2,10p' "$0"; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
  esac
done

build=build-sanitize
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOV_SANITIZE=ON -DOV_FUZZ=ON >/dev/null
# Every fuzz target declared in a fuzz/ folder: its name and its source folder.
mapfile -t declared < <(grep -h '^ov_fuzz_target(' */fuzz/CMakeLists.txt */*/fuzz/CMakeLists.txt \
  2>/dev/null | sed -E 's/^ov_fuzz_target\(([a-z_0-9]+).*/\1/')
declare -A folder
for f in */fuzz/CMakeLists.txt */*/fuzz/CMakeLists.txt; do
  [ -f "$f" ] || continue
  for n in $(sed -nE 's/^ov_fuzz_target\(([a-z_0-9]+).*/\1/p' "$f"); do folder[$n]=$(dirname "$f"); done
done
if [ "$list" = 1 ]; then
  printf '%s\n' "${declared[@]}"
  exit 0
fi
[ "${#names[@]}" -gt 0 ] || names=("${declared[@]}")
for n in "${names[@]}"; do
  [ -n "${folder[$n]:-}" ] || { echo "no fuzz target named $n (see --list)" >&2; exit 2; }
done
cmake --build "$build" -j"$(nproc)" --target "${names[@]}"

failed=0
for n in "${names[@]}"; do
  dir=${folder[$n]}
  work="$root/$build/fuzz-corpus/$n"
  mkdir -p "$work"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1
    -artifact_prefix="$root/$build/fuzz-crash-$n-")
  if [ -f "$dir/$n.dict" ]; then
    args+=(-dict="$root/$dir/$n.dict")
  elif [ -f "$dir/fuzz.dict" ]; then
    args+=(-dict="$root/$dir/fuzz.dict")
  fi
  [ "$jobs" -gt 1 ] && args+=(-fork="$jobs")
  echo "== $n: $seconds s"
  if ! "$root/$build/$dir/$n" "${args[@]}" "$work" "$root/$dir/corpus/$n"; then
    echo "== $n FAILED: see $build/fuzz-crash-$n-*" >&2
    failed=1
  fi
done
exit "$failed"
