#!/usr/bin/env bash
# Checks that every C++ source the repository tracks is formatted as .clang-format
# says. Prints the files that differ and exits 1 when there are any.
#   tools/checks/format.sh [REPO_DIR]      (fix with: clang-format -i FILE...)
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"
command -v clang-format >/dev/null || { echo "clang-format is not installed" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.cc' '*.hpp')
[ "${#files[@]}" -gt 0 ] || { echo "no C++ sources found" >&2; exit 1; }
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ "${#bad[@]}" -gt 0 ]; then
  printf 'not formatted: %s\n' "${bad[@]}"
  exit 1
fi
echo "${#files[@]} files formatted"
