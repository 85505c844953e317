#!/usr/bin/env python3
"""Terminal benchmarks: idle CPU, and draining a fast line of ANSI text.

Each terminal program runs in its own tmux server at 80 x 25 with a pseudo-terminal
as its serial line; this script holds the line's other end.

  idle:  term with the line open and nothing arriving; its CPU time over a period.
  drain: N MiB of BBS-like ANSI text (colours, cursor moves, CR LF lines) written
         into the line as fast as it takes it, then an end mark; the time until the
         mark is on the screen (capture-pane, polled every 20 ms) and the program's
         CPU time (user + system, from /proc), for term, minicom and picocom.

  bench/term_drain.py --term build/term/term [--mib 16] [--runs 3] [--idle-seconds 30]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

END_MARK = "DRAIN-END-MARK"


def ansi_text(size):
    """BBS-like ANSI: coloured words, box lines, cursor saves and moves."""
    rnd = random.Random(7)
    words = ["Welcome", "to", "the", "board", "files", "messages", "sysop", "node",
             "download", "ZMODEM", "caller", "bulletin", "new", "scan", "quit"]
    parts = []
    total = 0
    line = 0
    while total < size:
        line += 1
        fg = 30 + rnd.randrange(8)
        bg = 40 + rnd.randrange(8)
        text = "\x1b[%d;%d;%dm" % (rnd.randrange(2), fg, bg)
        width = 0
        while width < 70:
            w = rnd.choice(words)
            text += w + " "
            width += len(w) + 1
            if rnd.random() < 0.2:
                text += "\x1b[%dm" % (30 + rnd.randrange(8))
        if line % 25 == 0:
            text += "\x1b[s\x1b[1;60H\x1b[1;33m[%06d]\x1b[u" % line
        if line % 40 == 0:
            text += "\x1b[0m" + "\xc4" * 20
        text += "\x1b[0m\r\n"
        data = text.encode("latin-1")
        parts.append(data)
        total += len(data)
    return b"".join(parts)[:size] + ("\x1b[0m\r\n" + END_MARK + "\r\n").encode()


class Tmux:
    count = 0

    def __init__(self, name):
        # A fresh server name each time: tmux may refuse a name just killed.
        Tmux.count += 1
        self.name = "%s-%d" % (name, Tmux.count)

    def run(self, *args, check=True):
        return subprocess.run(["tmux", "-u", "-L", self.name] + list(args), check=check,
                              capture_output=True, text=True)

    def screen(self):
        return self.run("capture-pane", "-p", "-t", "b", check=False).stdout

    def kill(self):
        self.run("kill-server", check=False)
        socket = "/tmp/tmux-%d/%s" % (os.getuid(), self.name)
        if os.path.exists(socket):
            os.unlink(socket)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def find_pid(name_part, tmux, timeout=10):
    """The pane's foreground program (the pane runs it with exec)."""
    end = time.time() + timeout
    while time.time() < end:
        out = tmux.run("list-panes", "-t", "b", "-F", "#{pane_pid}", check=False).stdout.strip()
        if out:
            pid = int(out.split()[0])
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if name_part.encode() in f.read():
                        return pid
            except OSError:
                pass
        time.sleep(0.05)
    raise RuntimeError("%s did not start" % name_part)


def open_line():
    master, slave = os.openpty()
    name = os.ttyname(slave)
    os.close(slave)  # the program under test opens it by name
    return master, name


def start(program, command, work, tmux):
    tmux.run("-f", os.path.join(work, "tmux.conf"), "new-session", "-d", "-x", "80", "-y",
             "25", "-s", "b", "cd %s && exec %s" % (work, command))
    return find_pid(program, tmux)


def drain_master(master, seconds):
    """Reads what the program sends (init strings, replies) for a while."""
    end = time.time() + seconds
    import select
    while time.time() < end:
        r, _, _ = select.select([master], [], [], 0.05)
        if r:
            try:
                os.read(master, 4096)
            except OSError:
                return


def run_drain(label, program, command_for, data, work):
    master, device = open_line()
    tmux = Tmux("drain-%d" % os.getpid())
    try:
        pid = start(program, command_for(device), work, tmux)
        drain_master(master, 2.0)  # let it settle (init strings, welcome screens)
        cpu0 = cpu_seconds(pid)
        t0 = time.time()
        view = memoryview(data)
        done = 0
        import select
        while done < len(data):
            r, w, _ = select.select([master], [master], [], 1.0)
            if r:
                try:
                    os.read(master, 65536)
                except OSError:
                    pass
            if w:
                done += os.write(master, view[done:done + 65536])
        while END_MARK not in tmux.screen():
            if time.time() - t0 > 600:
                raise RuntimeError("%s did not finish in 10 minutes" % label)
            time.sleep(0.02)
        elapsed = time.time() - t0
        cpu = cpu_seconds(pid) - cpu0
        return elapsed, cpu
    finally:
        tmux.kill()
        os.close(master)


def run_idle(term, work, seconds):
    master, device = open_line()
    link = os.path.join(work, "COM1")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(device, link)
    tmux = Tmux("idle-%d" % os.getpid())
    try:
        pid = start("term", term, work, tmux)
        drain_master(master, 2.0)
        cpu0 = cpu_seconds(pid)
        drain_master(master, seconds)
        return (cpu_seconds(pid) - cpu0) / seconds
    finally:
        tmux.kill()
        os.close(master)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--term", required=True)
    ap.add_argument("--mib", type=int, default=16)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--idle-seconds", type=float, default=30)
    ap.add_argument("--programs", default="term,minicom,picocom")
    args = ap.parse_args()
    for tool in ["tmux"] + [p for p in args.programs.split(",") if p != "term"]:
        if not shutil.which(tool):
            sys.exit("term_drain.py: %s is needed" % tool)

    work = tempfile.mkdtemp(prefix="term-bench-")
    try:
        with open(os.path.join(work, "tmux.conf"), "w") as f:
            f.write("set -g status off\n")
        with open(os.path.join(work, "Term.Cfg"), "w") as f:
            f.write("1\n38400\n\nxfer\n/P%h /B%b /SZ\n/P%h /B%b /RZ\n.\n1\n14\n15\n11\n7\n1\n")
        term = os.path.abspath(args.term)

        if args.idle_seconds > 0:
            share = run_idle(term, work, args.idle_seconds)
            print("Idle term (line open, nothing arriving), %.0f s: %.3f %% of a core"
                  % (args.idle_seconds, share * 100))
            print()

        data = ansi_text(args.mib * 1024 * 1024)

        def term_command(device):
            link = os.path.join(work, "COM1")
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(device, link)
            return term

        commands = {
            "term": ("term", term_command),
            "minicom": ("minicom", lambda d: "minicom -o -b 38400 -D %s" % d),
            "picocom": ("picocom", lambda d: "picocom -q -b 38400 %s" % d),
        }
        print("Draining %d MiB of ANSI text at 80 x 25 in tmux (median of %d runs):"
              % (args.mib, args.runs))
        print()
        print("| program | seconds | MiB/s | CPU s | CPU ms/MiB |")
        print("|---|---:|---:|---:|---:|")
        for name in args.programs.split(","):
            program, command_for = commands[name]
            results = sorted(run_drain(name, program, command_for, data, work)
                             for _ in range(args.runs))
            elapsed, cpu = results[len(results) // 2]
            print("| %s | %.2f | %.2f | %.2f | %.1f |"
                  % (name, elapsed, args.mib / elapsed, cpu, cpu * 1000 / args.mib))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
