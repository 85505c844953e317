#!/usr/bin/env bash
# XMODEM and YMODEM benchmark: xfer and lrzsz pairs of the same protocol over the same
# pty line of linesim, unthrottled and at 115200 bit/s.
#
#   bench/xymodem_bench.sh [SIZE_MIB] [RUNS]
#
# Pairs: XMODEM-1K (xfer to xfer, sx -k to rx), YMODEM-1K (xfer to xfer, sb -k to rb,
# xfer to rb, sb -k to xfer) and YMODEM-G (xfer to xfer, sb to xfer). One file of
# random bytes, SIZE_MIB MiB unthrottled (default 4) and 1 MiB at 115200 bit/s (all
# those runs at once: they mostly wait for the line). The receiver starts 0.3 s after
# the sender, as a caller starts it once the sender waits; the time of a run goes from
# the receiver's start to the moment the received file has its full size (polled),
# median of RUNS runs (default 3). At 115200 bit/s the efficiency is the payload per
# second over the line's 11520 bytes per second, and the limit what the protocol allows
# on that line: 1024 payload bytes per 1029-byte block, plus for the kinds that wait
# for an answer per block one byte back and the line's turnaround, measured first
# with a one-byte echo. Every received file is compared with the original (XMODEM:
# the original followed by filler only); a difference or a failed run makes the exit
# code 1 (SKIP_FAST=1 leaves out the unthrottled runs). The raw copy (cat into cat) at 115200 bit/s shows what the simulated line
# really carries (its pacing gives a little less than the nominal rate): "of the line"
# is the efficiency over the raw copy's, and "of limit" that over the limit. Needs
# python3 and lrzsz.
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
head -c $((${SLOW_KIB:-1024} << 10)) /dev/urandom >"$work/slow.bin"

python3 - "$build/xfer/xfer" "$build/tools/linesim/linesim" "$work" "$runs" <<'PYEOF'
import json, os, shlex, shutil, statistics, subprocess, sys, time
xfer, linesim, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
RATE = 115200
# The receiver starts a moment after the sender, as a caller starts it once the
# sender waits; the time of a run starts with the receiver.
START = 0.3
xs = "exec %s /P3 /B115200 /S{p} {src}" % shlex.quote(xfer)
xr = "exec %s /P3 /B115200 /R{p} {dst}" % shlex.quote(xfer)
# (protocol, pair, sender, receiver, batch, waits for an answer per block)
pairs = [
    ("XMODEM-1K", "xfer → xfer", xs.format(p="X1K", src="{src}"), xr.format(p="X1K", dst="{dir}/{name}"), False, True),
    ("XMODEM-1K", "sx -k → rx (lrzsz)", "sx -q -k {src} && exec sleep 1", "cd {dir} && exec rx -q -c {name}", False, True),
    ("YMODEM-1K", "xfer → xfer", xs.format(p="Y1K", src="{src}"), xr.format(p="Y", dst="{dir}/"), True, True),
    ("YMODEM-1K", "sb -k → rb (lrzsz)", "sb -q -k {src} && exec sleep 1", "cd {dir} && exec rb -q -y", True, True),
    ("YMODEM-1K", "xfer → rb", xs.format(p="Y1K", src="{src}"), "cd {dir} && exec rb -q -y", True, True),
    ("YMODEM-1K", "sb -k → xfer", "sb -q -k {src} && exec sleep 1", xr.format(p="Y", dst="{dir}/"), True, True),
    ("YMODEM-G", "xfer → xfer", xs.format(p="YG", src="{src}"), xr.format(p="YG", dst="{dir}/"), True, False),
    ("YMODEM-G", "sb → xfer", "sb -q {src} && exec sleep 1", xr.format(p="YG", dst="{dir}/"), True, False),
]
status = 0
counter = [0]

class Run:
    def __init__(self, pair, src, rate):
        _, _, a, b, self.batch, _ = pair
        counter[0] += 1
        self.dir = os.path.join(work, "run%04d" % counter[0])
        os.mkdir(self.dir)
        self.src, self.size = src, os.path.getsize(src)
        self.out = os.path.join(self.dir, os.path.basename(src))
        self.stats = os.path.join(self.dir, "stats.json")
        cmd = [linesim, "--quiet", "--kind", "pty", "--timeout", "900", "--stats-json", self.stats]
        if rate:
            cmd += ["--rate", str(rate)]
        f = dict(src=shlex.quote(src), dir=shlex.quote(self.dir), name=os.path.basename(src))
        # A raw copy's sender does not wait for its receiver: both start at once.
        delay = 0 if pair[0] == "raw copy" else START
        cmd += ["--a", a.format(**f), "--b", "sleep %g && %s 2>/dev/null" % (delay, b.format(**f))]
        self.start = time.monotonic() + delay
        self.proc = subprocess.Popen(cmd, cwd=self.dir, stdin=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.done = None

    def poll(self):
        now = time.monotonic()
        if self.done is None:
            try:
                if os.path.getsize(self.out) >= self.size:
                    self.done = now
            except OSError:
                pass
        if self.proc.poll() is None:
            return False
        if self.done is None:
            self.done = now
        return True

    def result(self):
        original = open(self.src, "rb").read()
        data = open(self.out, "rb").read() if os.path.exists(self.out) else b""
        if self.batch:
            ok = data == original
        else:  # XMODEM: the original followed by filler only
            tail = data[len(original):]
            ok = data[:len(original)] == original and len(tail) < 1024 and set(tail) <= {0, 0x1a}
        return (self.done - self.start) if ok else None

def run_all(cases, parallel):
    """Runs (key, pair, src, rate) cases, `parallel` at a time; times by key."""
    global status
    times, pending, active = {}, list(cases), []
    while pending or active:
        while pending and len(active) < parallel:
            key, pair, src, rate = pending.pop(0)
            active.append((key, Run(pair, src, rate)))
        time.sleep(0.001 if parallel == 1 else 0.01)
        for item in [x for x in active if x[1].poll()]:
            active.remove(item)
            t = item[1].result()
            if t is None:
                status = 1
            times.setdefault(item[0], []).append(t)
    return times

def turnaround_ms():
    """Median time for one byte to go over the throttled line and one to come back,
    echoed at once by the far end: what an answer per block costs beyond the bytes."""
    echo = "import os,sys\nwhile True:\n b=os.read(0,1)\n if not b: break\n os.write(1,b)\n"
    ping = ("import os,sys,time\nts=[]\nfor i in range(41):\n t=time.monotonic();"
            " os.write(1,b'x'); os.read(0,1); ts.append(time.monotonic()-t)\n"
            "ts.sort(); open(sys.argv[1],'w').write(str(ts[20]*1000))\n")
    result = os.path.join(work, "rtt.txt")
    subprocess.run([linesim, "--quiet", "--kind", "pty", "--rate", str(RATE), "--timeout", "60",
                    "--", sys.executable, "-c", ping, result, "--", sys.executable, "-c", echo],
                   stderr=subprocess.DEVNULL)
    return float(open(result).read())

fast = os.path.join(work, "fast.bin")
slow = os.path.join(work, "slow.bin")
mib = lambda n: "%g MiB" % (n / 1048576.0) if n >= 1048576 else "%d KiB" % (n // 1024)

if not os.environ.get("SKIP_FAST"):
    print("\nUnthrottled, pty line, %s of random bytes, median of %d runs\n" % (mib(os.path.getsize(fast)), runs))
    print("| protocol | pair | s | KiB/s | vs lrzsz |")
    print("|---|---|---:|---:|---:|")
    times = run_all([(i, p, fast, 0) for i, p in enumerate(pairs) for _ in range(runs)], 1)
    base = {}
    for i, p in enumerate(pairs):
        t = times.get(i, [None])
        if None in t:
            print("| %s | %s | failed | | |" % p[:2])
            continue
        m = statistics.median(t)
        if "lrzsz" in p[1]:
            base[p[0]] = m
        ref = base.get(p[0]) or base.get("YMODEM-1K")
        print("| %s | %s | %.2f | %.0f | %s |" % (p[0], p[1], m, os.path.getsize(fast) / 1024 / m,
                                                "%.2f×" % (ref / m) if ref and "lrzsz" not in p[1] else "1" if "lrzsz" in p[1] else ""))

rtt = turnaround_ms()
byte_s = RATE / 10.0
block_limit = 1024.0 / (1024 + 5 + 1 + rtt / 1000 * byte_s)
stream_limit = 1024.0 / (1024 + 5)
print("\n%d bit/s, pty line, %s of random bytes, median of %d runs (several at once)\n" % (RATE, mib(os.path.getsize(slow)), runs))
print("The line's measured turnaround (a byte there and one back) is %.1f ms; one answer per" % rtt)
print("1K block then allows %.2f%% of the line, streaming %.2f%% (block framing only).\n" % (100 * block_limit, 100 * stream_limit))
print("| protocol | pair | s | efficiency | of the line | limit | of limit |")
print("|---|---|---:|---:|---:|---:|---:|")
# The raw copy (cat into cat) first: what the simulated line really carries, which
# the efficiencies are then measured against.
raw = ("raw copy", "cat → cat (line limit)", "exec cat {src}", "cd {dir} && exec cat > {name}", True, False)
slow_pairs = [raw] + pairs
times = run_all([(i, p, slow, RATE) for i, p in enumerate(slow_pairs) for _ in range(runs)],
                int(os.environ.get("PARALLEL", "8")))
line = None
for i, p in enumerate(slow_pairs):
    t = times.get(i, [None])
    if None in t:
        print("| %s | %s | failed | | | | |" % p[:2])
        continue
    m = statistics.median(t)
    eff = os.path.getsize(slow) / m / byte_s
    if p is raw:
        line = eff
        print("| %s | %s | %.2f | %.2f%% | 100%% | | |" % (p[0], p[1], m, 100 * eff))
        continue
    limit = block_limit if p[5] else stream_limit
    of_line = eff / line if line else float("nan")
    print("| %s | %s | %.2f | %.2f%% | %.2f%% | %.2f%% | %.1f%% |"
          % (p[0], p[1], m, 100 * eff, 100 * of_line, 100 * limit, 100 * of_line / limit))
sys.exit(status)
PYEOF
