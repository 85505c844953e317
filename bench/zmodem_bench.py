#!/usr/bin/env python3
"""Runs the ZMODEM benchmark cases through linesim and prints a Markdown report.

Each case is one pair of programs (a sender on side A, a receiver on side B) moving
one file over one simulated line. Every run starts in an empty receive directory,
and every received file is compared byte for byte with the original: a run whose
file differs, or whose programs fail, makes the whole benchmark fail.

Time of a run: from the start of linesim to the moment the receiver's file has its
full size (polled every millisecond unthrottled, every 10 ms throttled). The
receiver writes the last bytes only when the end of the file has arrived, so this is
the time the payload took, handshakes at the start included. It leaves out what
follows the data (the end-of-file and end-of-batch exchange, and the 1.5 s that xfer
shows its outcome before it exits); that part is measured separately as the "tail":
the time from the file's completion until the last program has exited, less the
known waits after the protocol (xfer's 1.5 s outcome pause; the 1 s for which the
line of sz or rz is held, see make_pairs), whichever is longer. A tail of more than a fraction
of a second is a stall at the end of the transfer.

CPU seconds are linesim's figures for each child (user + system time).

Every case runs on both kinds of line end: a pseudo-terminal on each side (what a
serial port is, and what a user's program sees: the headline figures) and a socket
pair (as under ssh). The noisy case moves 256 KiB of random bytes at 115200 bit/s
with bit errors (1e-5 per bit, both ways) for several seeds, xfer (ZedZap) against
lrzsz on the same line and the same damage, and reports time, the bytes that went
on the wire, the damaged bits and CPU per side.
"""
import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time

XFER_OUTCOME_PAUSE = 1.5  # "Transfer Complete" stays on the screen this long
SZ_HOLD = 1.0             # lrzsz's line stays up this long after it ends (make_pairs)


class Pair:
    def __init__(self, key, label, sender, receiver, pauses, protocol=True,
                 pty_end_fails=False):
        self.key = key
        self.label = label
        self.sender = sender        # format with src, brate, xfer, szopts
        self.receiver = receiver    # format with dir, brate, xfer, name
        self.pause = max(pauses)    # known wait of the sides after the protocol ends
        self.protocol = protocol
        # On a pseudo-terminal some runs end with a failure after a complete file: cat
        # reads the hang-up at the end as an error; lrzsz's rz flushes its own output as
        # it ends, which may lose its last answer and leave the sender waiting; and the
        # line drops as sz ends, before xfer has seen the closing "OO", so xfer reports
        # the lost carrier. There the run counts once the file is complete and correct (a stall
        # shows in the tail).
        self.pty_end_fails = pty_end_fails


def make_pairs(szopts):
    # Each xfer writes its transfer log line into the run's directory (kept when a
    # run fails).
    xs = "KAVROLOG={dir}/send.log exec {xfer} /P3 /B{brate} /S{proto} {src}"
    xr = "KAVROLOG={dir}/receive.log exec {xfer} /P3 /B{brate} /R{proto} {dir}/"
    # sz and rz keep their line for a second after they have finished, as a system
    # that goes on with its session after a transfer would. Without it the line drops
    # the moment they exit, and xfer, which checks the carrier once the protocol has
    # ended, may then report a lost carrier after a complete transfer.
    sz = "sz -q {szopts} {src} && exec sleep %g" % SZ_HOLD
    rz = "cd {dir} && rz -q -y && exec sleep %g" % SZ_HOLD
    X, S = XFER_OUTCOME_PAUSE, SZ_HOLD
    return [
        Pair("raw", "raw copy (line limit)", "exec cat {src}",
             "exec cat > {dir}/{name}", (0, 0), protocol=False, pty_end_fails=True),
        Pair("zap", "xfer → xfer, ZedZap", xs.replace("{proto}", "ZAP"),
             xr.replace("{proto}", "ZAP"), (X, X)),
        Pair("z", "xfer → xfer, ZMODEM", xs.replace("{proto}", "Z"),
             xr.replace("{proto}", "Z"), (X, X)),
        Pair("lrzsz", "sz → rz (lrzsz)", sz, rz, (S, S), pty_end_fails=True),
        Pair("xfer-rz", "xfer → rz, ZedZap", xs.replace("{proto}", "ZAP"), rz, (X, S),
             pty_end_fails=True),
        Pair("sz-xfer", "sz → xfer, ZedZap", sz, xr.replace("{proto}", "ZAP"), (S, X),
             pty_end_fails=True),
    ]


class Run:
    """One started case; finish() waits for it and returns its figures."""

    def __init__(self, args, pair, src, rate, work, index, kind="socket", ber=None, seed=0):
        self.pair = pair
        self.kind = kind
        self.src = src
        self.size = os.path.getsize(src)
        self.rate = rate
        self.dir = os.path.join(work, "run%04d" % index)
        os.makedirs(self.dir)
        name = os.path.basename(src)
        self.out = os.path.join(self.dir, name)  # every receiver keeps the sender's spelling
        self.stats = os.path.join(self.dir, "stats.json")
        fields = dict(xfer=shlex.quote(args.xfer), src=shlex.quote(src),
                      dir=shlex.quote(self.dir), name=shlex.quote(name),
                      brate=rate if rate else 115200, szopts=args.szopts)
        cmd = [args.linesim, "--quiet", "--stats-json", self.stats,
               "--timeout", str(args.timeout if rate == 0 else args.slow_timeout),
               "--rate", str(rate), "--kind", kind]
        if ber:
            cmd += ["--ber", ber, "--seed", str(seed)]
        cmd += [
               "--a", pair.sender.format(**fields),
               "--b", pair.receiver.format(**fields) + " 2>/dev/null"]
        self.log = open(os.path.join(self.dir, "linesim.err"), "w")
        self.start = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=self.log, cwd=self.dir)
        self.done_at = None
        self.exit_at = None

    def poll(self):
        """Notes the moment the file is complete and the moment linesim ends."""
        now = time.monotonic()
        if self.done_at is None:
            try:
                if os.path.getsize(self.out) >= self.size:
                    self.done_at = now
            except OSError:
                pass
        if self.exit_at is None and self.proc.poll() is not None:
            self.exit_at = now
            if self.done_at is None:
                self.done_at = now  # failed or short; the check below tells
        return self.exit_at is not None

    def result(self):
        self.log.close()
        with open(self.stats) as f:
            stats = json.load(f)
        same = same_bytes(self.src, self.out)
        ok = same and (stats["exit_status"] == 0 or (self.pair.pty_end_fails and self.kind == "pty"))
        seconds = self.done_at - self.start
        tail = max(0.0, self.exit_at - self.done_at - self.pair.pause)
        res = dict(ok=ok, seconds=seconds, tail=tail, cpu_a=stats["a"]["cpu"],
                   cpu_b=stats["b"]["cpu"], wire=stats["a_to_b_bytes"],
                   back=stats["b_to_a_bytes"], end=stats["end"],
                   flips=stats.get("a_to_b_bit_errors", 0) + stats.get("b_to_a_bit_errors", 0))
        if ok:
            shutil.rmtree(self.dir)
        return res


def same_bytes(a, b):
    try:
        if os.path.getsize(a) != os.path.getsize(b):
            return False
        with open(a, "rb") as fa, open(b, "rb") as fb:
            while True:
                x = fa.read(1 << 20)
                if x != fb.read(1 << 20):
                    return False
                if not x:
                    return True
    except OSError:
        return False


def run_batch(args, jobs, work, counter, interval, parallel):
    """Runs the (pair, src, rate) jobs, at most `parallel` at a time."""
    pending = list(jobs)
    running = []
    results = []
    while pending or running:
        while pending and len(running) < parallel:
            key, pair, src, rate, line = pending.pop(0)
            counter[0] += 1
            running.append((key, Run(args, pair, src, rate, work, counter[0], **line)))
        time.sleep(interval)
        still = []
        for key, run in running:
            if run.poll():
                results.append((key, run.result()))
                if not results[-1][1]["ok"]:
                    print("FAILED: %s %s at %s bit/s on %s: see %s" %
                          (run.pair.label, os.path.basename(run.src), run.rate or "max",
                           run.kind, run.dir), file=sys.stderr)
            else:
                still.append((key, run))
        running = still
    return results


def escaping_limit(path):
    """Payload bytes over wire bytes when the nine escaped values take two bytes."""
    with open(path, "rb") as f:
        data = f.read()
    escaped = sum(data.count(bytes([b])) for b in
                  (0x0D, 0x10, 0x11, 0x13, 0x18, 0x8D, 0x90, 0x91, 0x93))
    return len(data) / (len(data) + escaped)


def med(values):
    return statistics.median(values) if values else float("nan")


def table_fast(pairs, files, res, runs):
    mib = 1 << 20
    lines = ["| pair | file | MB/s | of raw | tail s | CPU s send | CPU s recv | "
             "CPU ms/MiB | vs lrzsz: speed | vs lrzsz: CPU |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for fkey, (fname, path) in files.items():
        size = os.path.getsize(path)
        raw = med([r["seconds"] for r in res.get(("raw", fkey), [])])
        base = res.get(("lrzsz", fkey), [])
        base_speed = size / med([r["seconds"] for r in base]) if base else None
        base_cpu = med([r["cpu_a"] + r["cpu_b"] for r in base]) if base else None
        for p in pairs:
            rs = res.get((p.key, fkey))
            if not rs:
                continue
            t = med([r["seconds"] for r in rs])
            speed = size / t
            cpu = med([r["cpu_a"] + r["cpu_b"] for r in rs])
            row = [p.label, fname, "%.1f" % (speed / 1e6), "%.0f%%" % (100 * raw / t)]
            if not p.protocol:
                row += ["–", "–", "–", "–", "–", "–"]
            else:
                row += ["%.2f" % med([r["tail"] for r in rs]),
                        "%.3f" % med([r["cpu_a"] for r in rs]),
                        "%.3f" % med([r["cpu_b"] for r in rs]),
                        "%.1f" % (1000 * cpu / (size / mib))]
                if base_speed and p.key != "lrzsz":
                    row += ["%.2f×" % (speed / base_speed), "%.2f×" % (cpu / base_cpu)]
                else:
                    row += ["1", "1"] if p.key == "lrzsz" else ["–", "–"]
            lines.append("| " + " | ".join(row) + " |")
    return "\n".join(lines)


def table_slow(pairs, files, res, rate):
    lines = ["| pair | file | efficiency | escaping limit | B/s | tail s | CPU s send | "
             "CPU s recv | vs lrzsz: CPU |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    for fkey, (fname, path) in files.items():
        size = os.path.getsize(path)
        limit = escaping_limit(path)
        base = res.get(("lrzsz", fkey), [])
        base_cpu = med([r["cpu_a"] + r["cpu_b"] for r in base]) if base else None
        for p in pairs:
            rs = res.get((p.key, fkey))
            if not rs:
                continue
            t = med([r["seconds"] for r in rs])
            eff = size / t / (rate / 10)
            cpu = med([r["cpu_a"] + r["cpu_b"] for r in rs])
            row = [p.label, fname, "%.2f%%" % (100 * eff),
                   "%.2f%%" % (100 * limit) if p.protocol else "100%", "%.0f" % (size / t)]
            if not p.protocol:
                row += ["–", "–", "–", "–"]
            else:
                row += ["%.2f" % med([r["tail"] for r in rs]),
                        "%.3f" % med([r["cpu_a"] for r in rs]),
                        "%.3f" % med([r["cpu_b"] for r in rs])]
                if base_cpu and p.key != "lrzsz":
                    row.append("%.2f×" % (cpu / base_cpu))
                else:
                    row.append("1" if p.key == "lrzsz" else "–")
            lines.append("| " + " | ".join(row) + " |")
    return "\n".join(lines)


def table_noisy(pairs, path, res, seeds):
    size = os.path.getsize(path)
    lines = ["| pair | seed | s | wire KB | wire/payload | bit errors | CPU s send | "
             "CPU s recv |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    medians = {}
    for p in pairs:
        rows = []
        for seed in seeds:
            for r in res.get((p.key, seed), []):
                rows.append(r)
                lines.append("| %s | %d | %.1f | %.0f | %.2f | %d | %.3f | %.3f |" % (
                    p.label, seed, r["seconds"], r["wire"] / 1000, r["wire"] / size, r["flips"],
                    r["cpu_a"], r["cpu_b"]))
        if rows:
            medians[p.key] = (med([r["seconds"] for r in rows]), med([r["wire"] for r in rows]),
                              med([r["cpu_a"] + r["cpu_b"] for r in rows]))
    out = ["\n".join(lines), "", "| pair | median s | median wire KB | median CPU s | "
           "vs lrzsz: time | vs lrzsz: wire | vs lrzsz: CPU |", "|---|---:|---:|---:|---:|---:|---:|"]
    base = medians.get("lrzsz")
    for p in pairs:
        if p.key not in medians:
            continue
        t, w, c = medians[p.key]
        ratio = ["%.2f×" % (t / base[0]), "%.2f×" % (w / base[1]), "%.2f×" % (c / base[2])] \
            if base and p.key != "lrzsz" else (["1", "1", "1"] if base else ["–"] * 3)
        out.append("| %s | %.1f | %.0f | %.3f | %s |" % (p.label, t, w / 1000, c, " | ".join(ratio)))
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--xfer", required=True)
    ap.add_argument("--linesim", required=True)
    ap.add_argument("--data", required=True, help="directory with the four test files")
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=5, help="runs of each unthrottled case")
    ap.add_argument("--slow-runs", type=int, default=3, help="runs of each throttled case")
    ap.add_argument("--rate", type=int, default=115200, help="throttled bit rate")
    ap.add_argument("--parallel", type=int, default=12,
                    help="throttled runs at a time (they mostly wait for the line)")
    ap.add_argument("--pairs", default="raw,zap,z,lrzsz,xfer-rz,sz-xfer")
    ap.add_argument("--szopts", default="--start-8k")
    ap.add_argument("--timeout", type=int, default=120)
    ap.add_argument("--slow-timeout", type=int, default=400)
    ap.add_argument("--kinds", default="pty,socket",
                    help="line ends to run every case on (pty is the headline)")
    ap.add_argument("--noisy-seeds", default="1,2,3",
                    help="seeds of the noisy case (empty: no noisy case)")
    ap.add_argument("--noisy-pairs", default="zap,lrzsz")
    ap.add_argument("--noisy-kinds", default="pty")
    ap.add_argument("--skip-slow", action="store_true")
    ap.add_argument("--skip-fast", action="store_true")
    args = ap.parse_args()

    chosen = args.pairs.split(",")
    pairs = [p for p in make_pairs(args.szopts) if p.key in chosen]
    big = {"random": ("16 MiB random", os.path.join(args.data, "random16.bin")),
           "text": ("16 MiB text", os.path.join(args.data, "text16.txt"))}
    small = {"random": ("1 MiB random", os.path.join(args.data, "random1.bin")),
             "text": ("1 MiB text", os.path.join(args.data, "text1.txt"))}
    counter = [0]
    failed = False
    out = []
    began = time.monotonic()

    kinds = [k for k in args.kinds.split(",") if k]
    if not args.skip_fast:
        for kind in kinds:
            jobs = []
            for _ in range(args.runs):  # interleaved, so that drifts hit every pair alike
                for fkey, (_, path) in big.items():
                    for p in pairs:
                        jobs.append(((p.key, fkey), p, path, 0, dict(kind=kind)))
            res = {}
            for key, r in run_batch(args, jobs, args.work, counter, 0.001, 1):
                failed |= not r["ok"]
                res.setdefault(key, []).append(r)
            out.append("Unthrottled (%s line), median of %d runs:\n" % (kind, args.runs))
            out.append(table_fast(pairs, big, res, args.runs))
            print("\n".join(out[-2:]) + "\n", flush=True)

    if not args.skip_slow:
        for kind in kinds:
            jobs = []
            for _ in range(args.slow_runs):
                for fkey, (_, path) in small.items():
                    for p in pairs:
                        jobs.append(((p.key, fkey), p, path, args.rate, dict(kind=kind)))
            res = {}
            for key, r in run_batch(args, jobs, args.work, counter, 0.01, args.parallel):
                failed |= not r["ok"]
                res.setdefault(key, []).append(r)
            out.append("\n%d bit/s (%s line, %d runs at a time), median of %d runs:\n"
                       % (args.rate, kind, args.parallel, args.slow_runs))
            out.append(table_slow(pairs, small, res, args.rate))
            print("\n".join(out[-2:]) + "\n", flush=True)

    seeds = [int(x) for x in args.noisy_seeds.split(",") if x]
    if seeds:
        noisy_pairs = [p for p in make_pairs(args.szopts) if p.key in args.noisy_pairs.split(",")]
        path = os.path.join(args.data, "random256k.bin")
        for kind in [k for k in args.noisy_kinds.split(",") if k]:
            jobs = []
            for seed in seeds:
                for p in noisy_pairs:
                    jobs.append(((p.key, seed), p, path, args.rate,
                                 dict(kind=kind, ber="1e-5", seed=seed)))
            res = {}
            for key, r in run_batch(args, jobs, args.work, counter, 0.01, args.parallel):
                failed |= not r["ok"]
                res.setdefault(key, []).append(r)
            out.append("\nNoisy: 256 KiB random at %d bit/s, %s line, bit errors 1e-5 both ways "
                       "(same seed, same damage for the same bytes):\n" % (args.rate, kind))
            out.append(table_noisy(noisy_pairs, path, res, seeds))
            print("\n".join(out[-2:]) + "\n", flush=True)

    print("Benchmark took %.0f s; every received file was compared byte for byte%s."
          % (time.monotonic() - began, "" if not failed else " (SOME DIFFERED OR FAILED)"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
