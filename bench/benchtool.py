#!/usr/bin/env python3
"""Helpers for bench/run.sh and bench/syscalls.sh: payload generation,
hyperfine medians, counting image writes and system calls in strace logs,
and flopgen's own peak memory."""

import argparse
import glob
import hashlib
import json
import os
import re
import statistics
import subprocess
import sys
import time

CLUSTER = 512
# Cluster space of a 1.44 MB FAT12 diskette is 2847 * 512 bytes; keep each
# disk clearly below it so a correct writer never runs out of room.
DISK_CAP = 1_400_000
DISK_FLOOR = 1_350_000

STEMS = ["SETUP", "INSTALL", "MAIN", "DATA", "HELP", "CONFIG", "DRIVER",
         "FONT", "MODULE", "LIB", "RES", "SOUND", "GRAPH", "PRINT", "UTIL",
         "NET", "LANG", "TOOL", "SAMPLE", "TUTOR", "CORE", "VIEW", "EDIT",
         "PATCH", "INTRO", "MAP", "LEVEL", "TABLE", "INDEX", "KERNEL"]
EXTS = ["EXE", "DLL", "DAT", "TXT", "HLP", "INI", "BIN", "OVL", "CAB",
        "SYS", "FON", "DRV", "CFG", "LST", "PIF", "COM"]
WORDS = ("the disk file copy setup drive label volume install program "
         "manual chapter index table system driver memory option").split()


def clusters(size):
    return (size + CLUSTER - 1) // CLUSTER * CLUSTER


def not_sector_multiple(rng, size):
    # Sizes that end mid-cluster exercise the partial-cluster path.
    while size % CLUSTER == 0:
        size -= rng.randint(1, CLUSTER - 1)
    return size


def plan_disk(rng):
    """Return a list of (name, size, kind) for one disk."""
    count = rng.randint(41, 47)
    zeros = rng.randint(2, 4)
    large = rng.randint(3, 5)
    small = count - zeros - large
    sizes = []
    for _ in range(small):
        # Log-uniform between 1 byte and 30 KB: many tiny files, some bigger.
        size = int(round(2.718281828 ** rng.uniform(0.0, 10.3)))
        sizes.append(not_sector_multiple(rng, max(1, size)))
    target = rng.randint(DISK_FLOOR + 35_000, DISK_CAP - 4_000)
    remaining = target - sum(clusters(s) for s in sizes)
    weights = [rng.uniform(1.0, 3.0) for _ in range(large)]
    for w in weights:
        share = int(remaining * w / sum(weights))
        sizes.append(not_sector_multiple(rng, share - rng.randint(1, 511)))
    sizes += [0] * zeros
    rng.shuffle(sizes)

    names = set()
    plan = []
    for size in sizes:
        while True:
            stem = rng.choice(STEMS)[: rng.randint(3, 6)] + str(rng.randint(0, 99))
            ext = "" if rng.random() < 0.05 else rng.choice(EXTS)
            name = stem[:8] + ("." + ext if ext else "")
            if name not in names:
                break
        names.add(name)
        plan.append((name, size, "text" if rng.random() < 0.4 else "binary"))
    total = sum(clusters(s) for _, s, _ in plan)
    assert DISK_FLOOR <= total <= DISK_CAP, total
    assert len(plan) + 1 <= 224
    return plan


def content(rng, size, kind):
    if kind == "binary":
        return rng.randbytes(size)
    out = bytearray()
    while len(out) < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12)))
        out += line.encode("ascii") + b"\r\n"
    return bytes(out[:size])


def cmd_payload(args):
    import random
    root = args.dest
    os.makedirs(root, exist_ok=False)
    digest = hashlib.sha256()
    total = files = 0
    # FAT keeps local times in 2-second steps from 1980; even seconds in
    # 1985..2019 survive the round trip exactly.
    t_low = 473_385_600   # 1985-01-01 UTC
    t_high = 1_577_836_800  # 2020-01-01 UTC
    for disk in range(1, args.disks + 1):
        rng = random.Random(args.seed * 1000 + disk)
        ddir = os.path.join(root, "DISK%d" % disk)
        os.mkdir(ddir)
        for name, size, kind in plan_disk(rng):
            data = content(rng, size, kind)
            path = os.path.join(ddir, name)
            with open(path, "wb") as f:
                f.write(data)
            mtime = t_low + 2 * rng.randrange((t_high - t_low) // 2)
            os.utime(path, (mtime, mtime))
            digest.update(("%d/%s/%d/" % (disk, name, mtime)).encode())
            digest.update(data)
            total += size
            files += 1
    print("%d %d %s" % (total, files, digest.hexdigest()[:16]))


def cmd_medians(args):
    with open(args.json) as f:
        results = json.load(f)["results"]
    by_name = {}
    for r in results:
        times = r["times"]
        if len(times) < 7:
            sys.exit("benchtool: %s has only %d runs" % (r["command"], len(times)))
        by_name[r["command"]] = (statistics.median(times), len(times))
    num = by_name[args.numerator]
    den = by_name[args.denominator]
    print("%.6f %d %.6f %d %.6f" % (num[0], num[1], den[0], den[1], num[0] / den[0]))


# Syscalls that store bytes into a file; the index is the argument that
# holds the destination descriptor.
WRITE_CALLS = {"write": 0, "pwrite64": 0, "writev": 0, "pwritev": 0,
               "pwritev2": 0, "sendfile": 0, "copy_file_range": 2, "splice": 2}
CALL_RE = re.compile(r"^(?:\d+\s+)?([a-z_0-9]+)\((.*)\)\s+=\s+(-?\d+|0x[0-9a-f]+)")
FD_RE = re.compile(r"\s*-?\d+<([^>]*)>")
EXEC_RE = re.compile(r'^(?:\d+\s+)?execve\("([^"]*)".*\)\s+=\s+0')


def image_writes(prefix, outdir):
    """Yield (program, call, bytes) for each write to an image in OUTDIR
    found in strace -ff -y logs; call "mmap" is a shared writable mapping
    of one, whose stores no log can show."""
    logs = sorted(glob.glob(prefix + ".*"))
    if not logs:
        sys.exit("benchtool: no strace logs at %s.*" % prefix)
    for log in logs:
        prog = "?"
        with open(log, errors="replace") as f:
            for line in f:
                m = EXEC_RE.match(line)
                if m:
                    prog = os.path.basename(m.group(1))
                    continue
                m = CALL_RE.match(line)
                if not m:
                    continue
                call, argtext, ret = m.groups()
                argv = argtext.split(",")
                if call == "mmap":
                    if "MAP_SHARED" in argtext and "PROT_WRITE" in argtext \
                            and len(argv) > 4:
                        fd = FD_RE.match(argv[4])
                        if fd and is_image(fd.group(1), outdir):
                            yield prog, "mmap", 0
                    continue
                if call not in WRITE_CALLS or ret.startswith("-"):
                    continue
                idx = WRITE_CALLS[call]
                if idx >= len(argv):
                    continue
                fd = FD_RE.match(argv[idx])
                if fd and is_image(fd.group(1), outdir):
                    yield prog, call, int(ret, 0)


def counts_text(counts):
    return ",".join("%s=%d" % kv for kv in sorted(counts.items())) or "none=0"


def cmd_writes(args):
    """Sum bytes written to image files, per program, from strace -ff logs."""
    per_prog = {}
    shared_maps = 0
    for prog, call, count in image_writes(args.prefix, args.dir):
        if call == "mmap":
            shared_maps += 1
        else:
            per_prog[prog] = per_prog.get(prog, 0) + count
    total = sum(per_prog.values())
    parts = " ".join("%s=%d" % kv for kv in sorted(per_prog.items()))
    print("%d %d %s" % (total, shared_maps, parts or "none=0"))


def cmd_writecalls(args):
    """Count write calls to image files: total, per program, per call."""
    per_prog = {}
    per_call = {}
    total = shared_maps = 0
    for prog, call, _ in image_writes(args.prefix, args.dir):
        if call == "mmap":
            shared_maps += 1
            continue
        total += 1
        per_prog[prog] = per_prog.get(prog, 0) + 1
        per_call[call] = per_call.get(call, 0) + 1
    print("%d %d %s %s" % (total, shared_maps, counts_text(per_prog),
                           counts_text(per_call)))


SYSCALL_LINE_RE = re.compile(r"^(?:\d+\s+)?[a-z_0-9]+\(")


def cmd_perprogram(args):
    """System calls per program in strace -ff logs (all calls traced). Each
    log is one process, named by the program it executed; the calls it made
    before that exec are the cost of starting it."""
    per_prog = {}
    logs = sorted(glob.glob(args.prefix + ".*"))
    if not logs:
        sys.exit("benchtool: no strace logs at %s.*" % args.prefix)
    for log in logs:
        prog = None
        calls = 0
        with open(log, errors="replace") as f:
            for line in f:
                if SYSCALL_LINE_RE.match(line):
                    calls += 1
                m = EXEC_RE.match(line)
                if m and prog is None:
                    prog = os.path.basename(m.group(1))
        prog = prog or "?"
        per_prog[prog] = per_prog.get(prog, 0) + calls
    print(counts_text(per_prog))


def cmd_calls(args):
    """Total and the most frequent calls from a strace -c summary."""
    rows = []
    total = None
    with open(args.summary) as f:
        for line in f:
            fields = line.split()
            if len(fields) not in (5, 6) or not fields[3].isdigit():
                continue
            errors = int(fields[4]) if len(fields) == 6 else 0
            row = (fields[-1], int(fields[3]), errors)
            if row[0] == "total":
                total = row
            else:
                rows.append(row)
    if total is None:
        sys.exit("benchtool: no total in %s" % args.summary)
    print("%d %d" % (total[1], total[2]))
    rows.sort(key=lambda r: (-r[1], r[0]))
    for name, calls, errors in rows[: args.top]:
        print("%s %d %d" % (name, calls, errors))


# A new image is written under a temporary name beside it, then renamed.
TEMPORARY_RE = re.compile(r"^\..*\.IMG\.FLOPGEN-[0-9A-F]{8}$")


def is_image(path, outdir):
    name = os.path.basename(path).upper()
    return (name.endswith(".IMG") or TEMPORARY_RE.match(name) is not None) and \
        os.path.realpath(os.path.dirname(path)) == os.path.realpath(outdir)


def cmd_peakrss(args):
    """Peak resident set of the traced program alone, without its children.

    rusage folds waited-for children into the maximum, so instead the
    program is held for a moment at exit_group (strace delay injection,
    children untraced) and its VmHWM is read from /proc while it is still
    alive. VmHWM only grows, so the last reading is the peak."""
    if not args.command:
        sys.exit("benchtool: peakrss needs a command")
    cmd = ["strace", "-o", "/dev/null", "-e", "trace=exit_group",
           "-e", "inject=exit_group:delay_enter=400000", "--"] + args.command
    # The program's own output is not wanted; only the figure is printed.
    tracer = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    target = None
    peak = 0
    while tracer.poll() is None:
        if target is None:
            target = find_child(tracer.pid, os.path.basename(args.command[0]))
        if target is not None:
            try:
                with open("/proc/%d/status" % target) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            peak = max(peak, int(line.split()[1]))
            except (FileNotFoundError, ProcessLookupError):
                pass
        time.sleep(0.01)
    if target is None or peak == 0:
        sys.exit("benchtool: could not observe %s" % args.command[0])
    print("%d %d" % (peak, tracer.returncode))


def find_child(pid, name):
    for task in glob.glob("/proc/%d/task/*/children" % pid):
        try:
            with open(task) as f:
                kids = f.read().split()
        except FileNotFoundError:
            continue
        for kid in kids:
            try:
                with open("/proc/%s/comm" % kid) as f:
                    if f.read().strip() == name[:15]:
                        return int(kid)
            except FileNotFoundError:
                pass
    return None


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    a = sub.add_parser("payload")
    a.add_argument("dest")
    a.add_argument("--disks", type=int, default=30)
    a.add_argument("--seed", type=int, default=1987)
    a.set_defaults(func=cmd_payload)
    a = sub.add_parser("medians")
    a.add_argument("json")
    a.add_argument("numerator")
    a.add_argument("denominator")
    a.set_defaults(func=cmd_medians)
    a = sub.add_parser("writes")
    a.add_argument("prefix")
    a.add_argument("dir")
    a.set_defaults(func=cmd_writes)
    a = sub.add_parser("writecalls")
    a.add_argument("prefix")
    a.add_argument("dir")
    a.set_defaults(func=cmd_writecalls)
    a = sub.add_parser("perprogram")
    a.add_argument("prefix")
    a.set_defaults(func=cmd_perprogram)
    a = sub.add_parser("calls")
    a.add_argument("summary")
    a.add_argument("--top", type=int, default=10)
    a.set_defaults(func=cmd_calls)
    a = sub.add_parser("peakrss")
    a.add_argument("command", nargs=argparse.REMAINDER)
    a.set_defaults(func=cmd_peakrss)
    args = p.parse_args()
    args.func(args)


if __name__ == "__main__":
    main()
