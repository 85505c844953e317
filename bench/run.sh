#!/usr/bin/env bash
# ZMODEM benchmark: xfer against lrzsz and a raw copy over the same simulated line.
#
#   bench/run.sh [options of bench/zmodem_bench.py]
#
# Builds xfer and linesim into build/ when they are not there (BUILD_DIR chooses
# another build directory), makes the test files (16 MiB and 1 MiB, random bytes and
# log-like text without CR; 256 KiB random for the noisy case), then runs every pair
# unthrottled and at 115200 bit/s, on pseudo-terminal and on socket lines, and the
# noisy case (115200 bit/s, bit errors 1e-5, several seeds), and prints Markdown
# tables. Useful options: --runs N (unthrottled runs per case, default 5), --slow-runs
# N (throttled, default 3), --pairs raw,zap,z,lrzsz,xfer-rz,sz-xfer, --kinds pty,socket,
# --noisy-seeds 1,2,3 (empty for none), --skip-slow, --skip-fast. Needs python3, sz
# and rz (lrzsz). Exit code 1 when any run failed or delivered a file that differs
# from the original.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-$root/build}

for tool in python3 sz rz cmake; do
  command -v "$tool" >/dev/null || { echo "bench/run.sh: $tool is needed" >&2; exit 1; }
done

if [ ! -x "$build/xfer/xfer" ] || [ ! -x "$build/tools/linesim/linesim" ] || [ -n "${REBUILD:-}" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" -j"$(nproc)" --target xfer linesim >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zmodem-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/runs"

# Test files. The text is log lines and prose with LF line ends only, from a fixed
# seed, so every run sends the same bytes.
head -c $((16 << 20)) /dev/urandom >"$work/data/random16.bin"
head -c $((1 << 20)) "$work/data/random16.bin" >"$work/data/random1.bin"
head -c $((256 << 10)) "$work/data/random16.bin" >"$work/data/random256k.bin"
python3 - "$work/data/text16.txt" $((16 << 20)) <<'EOF'
import random, sys
rng = random.Random(1987)
words = ("the of and to in is that for it as was with be by on not he this are or his "
         "from at which but have an they you were her she there been one all we their "
         "modem line carrier transfer file block header frame window buffer queue port "
         "session user request reply timeout retry error packet offset node mail echo "
         "message area upload download protocol receive send batch status").split()
levels = ["INFO ", "INFO ", "INFO ", "DEBUG", "WARN ", "ERROR"]
hosts = ["node%02d" % i for i in range(1, 13)]
out, size, want = [], 0, int(sys.argv[2])
t = 1_700_000_000.0
while size < want:
    t += rng.expovariate(20)
    if rng.random() < 0.8:
        line = "%s.%03d %s [%s] %s id=%06x path=/area/%d/msg/%d status=%d bytes=%d time=%dms\n" % (
            __import__("time").strftime("%Y-%m-%d %H:%M:%S", __import__("time").gmtime(t)),
            int(t * 1000) % 1000, rng.choice(levels), rng.choice(hosts),
            " ".join(rng.choice(words) for _ in range(rng.randint(2, 7))),
            rng.randrange(1 << 24), rng.randint(1, 40), rng.randint(1, 99999),
            rng.choice([200, 200, 200, 304, 404, 500]), rng.randint(0, 1 << 20),
            rng.randint(0, 3000))
    else:
        sentence = " ".join(rng.choice(words) for _ in range(rng.randint(6, 20)))
        line = sentence[0].upper() + sentence[1:] + ".\n"
    out.append(line)
    size += len(line)
data = "".join(out).encode("ascii")[:want]
open(sys.argv[1], "wb").write(data)
EOF
head -c $((1 << 20)) "$work/data/text16.txt" >"$work/data/text1.txt"

lrzsz=$( (sz --version 2>&1 || true) | head -1)
echo "ZMODEM benchmark on $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'); $lrzsz"
echo
status=0
python3 "$root/bench/zmodem_bench.py" --xfer "$build/xfer/xfer" \
  --linesim "$build/tools/linesim/linesim" --data "$work/data" --work "$work/runs" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  trap - EXIT
  echo "bench/run.sh: the failed runs are kept in $work/runs" >&2
fi
exit "$status"
