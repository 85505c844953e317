#!/usr/bin/env bash
# XMODEM and YMODEM benchmark: xfer and lrzsz pairs of the same protocol over the same
# pty line of linesim, unthrottled and at 115200 bit/s.
#
#   bench/xymodem_bench.sh [SIZE_MIB] [RUNS]
#
# Pairs: XMODEM-1K (xfer to xfer, sx -k to rx), YMODEM-1K (xfer to xfer, sb -k to rb,
# xfer to rb, sb -k to xfer) and YMODEM-G (xfer to xfer, sb to xfer). One file of
# random bytes, SIZE_MIB MiB unthrottled (default 4) and 128 KiB at 115200 bit/s.
# Each time is linesim's, from the start of both sides to the end of the last one,
# less the receiver's 0.3 s later start and the longest known wait after the protocol
# (xfer shows its outcome for 1.5 s; lrzsz sides hold their line for 1 s), median of RUNS runs (default 3). Every received
# file is compared with the original (XMODEM: the original followed by filler only);
# a difference or a failed run makes the exit code 1. Needs python3 and lrzsz.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-$root/build}
size=${1:-4}
runs=${2:-3}
for tool in python3 sx rx sb rb cmake; do
  command -v "$tool" >/dev/null || { echo "bench/xymodem_bench.sh: $tool is needed" >&2; exit 1; }
done
if [ ! -x "$build/xfer/xfer" ] || [ ! -x "$build/tools/linesim/linesim" ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target xfer linesim >/dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/xymodem-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((size << 20)) /dev/urandom >"$work/fast.bin"
head -c $((128 << 10)) /dev/urandom >"$work/slow.bin"

python3 - "$build/xfer/xfer" "$build/tools/linesim/linesim" "$work" "$runs" <<'EOF'
import json, os, shutil, statistics, subprocess, sys
xfer, linesim, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
X, L = 1.5, 1.0
# The receiver starts a moment after the sender, as a caller starts it once the
# sender waits: a request sent before the sender listens is lost, and costs a
# time-out.
START = 0.3
xs = "exec %s /P3 /B115200 /S{p} {src}" % xfer
xr = "exec %s /P3 /B115200 /R{p} {dst}" % xfer
pairs = [
    ("XMODEM-1K", "xfer -> xfer", xs.format(p="X1K", src="{src}"), xr.format(p="X1K", dst="{dir}/out.bin"), False, X),
    ("XMODEM-1K", "sx -k -> rx (lrzsz)", "sx -q -k {src} && exec sleep 1", "rx -q -c {dir}/out.bin && exec sleep 1", False, L),
    ("YMODEM-1K", "xfer -> xfer", xs.format(p="Y1K", src="{src}"), xr.format(p="Y", dst="{dir}/"), True, X),
    ("YMODEM-1K", "sb -k -> rb (lrzsz)", "sb -q -k {src} && exec sleep 1", "cd {dir} && rb -q -y && exec sleep 1", True, L),
    ("YMODEM-1K", "xfer -> rb", xs.format(p="Y1K", src="{src}"), "cd {dir} && rb -q -y && exec sleep 1", True, X),
    ("YMODEM-1K", "sb -k -> xfer", "sb -q -k {src} && exec sleep 1", xr.format(p="Y", dst="{dir}/"), True, X),
    ("YMODEM-G", "xfer -> xfer", xs.format(p="YG", src="{src}"), xr.format(p="YG", dst="{dir}/"), True, X),
    ("YMODEM-G", "sb -> xfer", "sb -q {src} && exec sleep 1", xr.format(p="YG", dst="{dir}/"), True, X),
]
status = 0

def received(directory, batch):
    names = [n for n in os.listdir(directory) if not n.endswith(".json")]
    return os.path.join(directory, names[0]) if names else None

def run(pair, src, rate):
    global status
    _, _, a, b, batch, pause = pair
    times = []
    for i in range(runs):
        d = os.path.join(work, "run")
        shutil.rmtree(d, ignore_errors=True)
        os.mkdir(d)
        stats = os.path.join(work, "stats.json")
        cmd = [linesim, "--quiet", "--kind", "pty", "--timeout", "600", "--stats-json", stats]
        if rate:
            cmd += ["--rate", str(rate)]
        cmd += ["--a", a.format(src=src, dir=d), "--b", "sleep %g && " % START + b.format(src=src, dir=d)]
        subprocess.run(cmd, cwd=work, stderr=subprocess.DEVNULL)
        s = json.load(open(stats))
        got = received(d, batch)
        original = open(src, "rb").read()
        data = open(got, "rb").read() if got else b""
        ok = data == original if batch else (data[:len(original)] == original and len(data) - len(original) < 1024 and set(data[len(original):]) <= {0, 0x1a})
        if not ok or s.get("end") != "done":
            status = 1
            return "failed"
        times.append(s["seconds"] - pause - START)
    t = statistics.median(times)
    size = os.path.getsize(src)
    return "%.2f s, %.0f KiB/s" % (t, size / 1024 / t)

for label, src, rate in (("unthrottled", os.path.join(work, "fast.bin"), 0), ("115200 bit/s", os.path.join(work, "slow.bin"), 115200)):
    print("\n%s, %d KiB, median of %d runs\n" % (label, os.path.getsize(src) // 1024, runs))
    print("| protocol | pair | time |")
    print("|---|---|---|")
    for pair in pairs:
        print("| %s | %s | %s |" % (pair[0], pair[1], run(pair, src, rate)), flush=True)
sys.exit(status)
EOF
