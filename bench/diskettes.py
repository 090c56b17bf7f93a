#!/usr/bin/env python3
"""The diskette workloads of bench/diskettes.sh, and the judging of their runs.

    diskettes.py list
        One line per workload: NAME DISKS MODEL_OPTIONS LIMIT_0MS LIMIT_5MS
        (MODEL_OPTIONS the drive's geometry for fsim, comma-separated).
    diskettes.py make WORK NAME BENCHTOOL
        WORK/NAME/layout/DISKS/ENG/DISK1.. (the disk folders) and
        WORK/NAME/media/medium-K.img (the diskettes as they come), from
        fixed seeds, so two runs get the same bytes.
    diskettes.py check IMG DISK_FOLDER
        Prints nothing when the diskette passes fsck.fat -n, carries the
        label ZU_OR in its root and boot sector, and holds exactly the disk
        folder's files with their bytes and dates; else one line per finding.
    diskettes.py sysarea IMG
        The sectors before the data area (boot sector, FATs, root).
    diskettes.py musts IMG
        The reads no wipe of IMG can do without, as fsim request lines: its
        system area in one request, then every sector of its subdirectories
        once, ascending, one request per run of adjacent sectors.
    diskettes.py report WORK
        The table of every workload's runs; exit 1 when a ratio is over its
        limit or a diskette fails its checks.
"""
import filecmp
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

# Even seconds from 1985 to 2019: FAT keeps local time in 2-second steps,
# and with TZ=UTC0 these come back exactly.
T_LOW, T_HIGH = 473_385_600, 1_577_836_800
# mtools gives long names in the locale's charset: UTF-8, or every letter
# outside ASCII would come back as "_".
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", TZ="UTC0", LC_ALL="C.UTF-8")

# name, disks, model options, limit at 0 ms, limit at 5 ms
WORKLOADS = [
    ("standard", 3, "", 1.05, 1.10),
    ("small-files", 1, "", 1.10, 1.10),
    ("long-names", 1, "", 1.10, 1.10),
    ("one-full-file", 1, "", 1.10, 1.10),
    ("used-fragmented", 1, "", 1.10, 1.10),
    ("old-tree", 1, "", 1.10, 1.10),
    ("720k", 1, "--spt=9", 1.10, 1.10),
    ("2880k", 1, "--spt=36", 1.10, 1.10),
    ("mixed-three", 3, "", 1.10, 1.10),
]
FORMATS = {"": "1440", "--spt=9": "720", "--spt=36": "2880"}


def mtools(*args):
    subprocess.run(list(args), check=True, env=ENV, stdout=subprocess.DEVNULL)


def put_file(path, rng, size):
    # Half the files text-like, half random: neither helps nor hurts a FAT
    # writer, but a byte slipped or lost shows either way.
    if rng.random() < 0.5:
        data = rng.randbytes(size)
    else:
        words = [b"diskette", b"release", b"setup", b"readme", b"\r\n", b"driver", b"ZU_OR"]
        out = bytearray()
        while len(out) < size:
            out += rng.choice(words) + b" "
        data = bytes(out[:size])
    with open(path, "wb") as f:
        f.write(data)
    when = T_LOW + 2 * rng.randrange((T_HIGH - T_LOW) // 2)
    os.utime(path, (when, when))


def short_name(rng, used):
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"
    while True:
        base = "".join(rng.choice(letters) for _ in range(rng.randint(1, 8)))
        name = base + rng.choice(["", "." + "".join(rng.choice(letters) for _ in range(rng.randint(1, 3)))])
        if name not in used:
            used.add(name)
            return name


def long_name(rng, used):
    words = ["Release", "notes", "for the", "Setup", "Program", "version", "2024", "readme first",
             "Installation guide", "drivers", "Übersicht", "español", "a+b", "read me", "final"]
    while True:
        name = " ".join(rng.choice(words) for _ in range(rng.randint(2, 4)))[:38].strip()
        name += rng.choice([".txt", ".Doc", ".html", ".data", ""])
        if name.upper() not in {u.upper() for u in used}:
            used.add(name)
            return name


def fill_folder(folder, rng, sizes, namer=short_name):
    os.makedirs(folder)
    used = set()
    for size in sizes:
        put_file(os.path.join(folder, namer(rng, used)), rng, size)


def formatted(path, fmt):
    if os.path.exists(path):
        os.remove(path)
    mtools("mformat", "-C", "-f", fmt, "-i", path, "::")


def sysarea(img):
    with open(img, "rb") as f:
        b = f.read(512)
    le = lambda o, n: int.from_bytes(b[o:o + n], "little")
    bps, reserved, fats, roots, spf = le(11, 2), le(14, 2), b[16], le(17, 2), le(22, 2)
    return reserved + fats * spf + (roots * 32 + bps - 1) // bps


def directory_sectors(img):
    """Every sector of every subdirectory, found by walking the tree from
    the root through the FAT (FAT12 and FAT16)."""
    with open(img, "rb") as f:
        data = f.read()
    le = lambda o, n: int.from_bytes(data[o:o + n], "little")
    bps, spc, reserved, fats, roots, spf = le(11, 2), data[13], le(14, 2), data[16], le(17, 2), le(22, 2)
    total = le(19, 2) or le(32, 4)
    root_first = reserved + fats * spf
    data_first = root_first + (roots * 32 + bps - 1) // bps
    clusters = (total - data_first) // spc
    fat = data[reserved * bps:(reserved + spf) * bps]
    twelve = clusters < 4085

    def next_of(c):
        if twelve:
            v = int.from_bytes(fat[c * 3 // 2:c * 3 // 2 + 2], "little")
            v = v >> 4 if c & 1 else v & 0xFFF
            return v if v < 0xFF7 else None
        v = int.from_bytes(fat[c * 2:c * 2 + 2], "little")
        return v if v < 0xFFF7 else None

    def subdirectories(first, count):
        for i in range(count * bps // 32):
            e = data[first * bps + i * 32:first * bps + i * 32 + 32]
            if e[0] == 0:
                return
            if e[0] != 0xE5 and e[11] & 0x10 and e[11] != 0x0F and e[:2] not in (b". ", b".."):
                yield le(first * bps + i * 32 + 26, 2)

    found, todo, seen = [], list(subdirectories(root_first, data_first - root_first)), set()
    while todo:
        c = todo.pop()
        while c is not None and 2 <= c < clusters + 2 and c not in seen:
            seen.add(c)
            first = data_first + (c - 2) * spc
            found.extend(range(first, first + spc))
            todo.extend(subdirectories(first, spc))
            c = next_of(c)
    return sorted(found), data_first


def musts(img):
    with open(img, "rb") as f:
        boot = f.read(512)
    bps = int.from_bytes(boot[11:13], "little")
    if bps == 0 or boot[13] == 0 or boot[16] == 0:
        return []  # no volume: nothing on it to read
    sectors, data_first = directory_sectors(img)
    lines = ["R 0 %d" % (data_first * bps)]
    run = []
    for s in sectors + [None]:
        if run and (s is None or s != run[-1] + 1):
            lines.append("R %d %d" % (run[0] * bps, len(run) * bps))
            run = []
        if s is not None:
            run.append(s)
    return lines


def data_clusters(img):
    with open(img, "rb") as f:
        b = f.read(512)
    le = lambda o, n: int.from_bytes(b[o:o + n], "little")
    total = le(19, 2) or le(32, 4)
    return (total - sysarea(img)) // b[13], b[13] * le(11, 2)


def used_medium(path, rng, tmp, fragmented):
    """A diskette a previous release left: a label, files in the root and in
    folders, read-only, hidden and system ones; fragmented, its files are
    laid in the gaps of deleted ones."""
    formatted(path, "1440")
    mtools("mlabel", "-i", path, "::OLDREL")
    old = os.path.join(tmp, "old-%d" % rng.randrange(1 << 30))
    fill_folder(old, rng, [rng.randint(2_000, 40_000) for _ in range(44)])
    names = sorted(os.listdir(old))
    mtools("mmd", "-i", path, "::OLDDIR", "::OLDDIR/SUB")
    mtools("mcopy", "-m", "-i", path, *[os.path.join(old, n) for n in names[:30]], "::")
    mtools("mcopy", "-m", "-i", path, *[os.path.join(old, n) for n in names[30:38]], "::OLDDIR")
    mtools("mcopy", "-m", "-i", path, *[os.path.join(old, n) for n in names[38:]], "::OLDDIR/SUB")
    if fragmented:
        mtools("mdel", "-i", path, *["::" + n for n in names[0:30:2]])
        big = os.path.join(tmp, "big-%d" % rng.randrange(1 << 30))
        fill_folder(big, rng, [rng.randint(30_000, 90_000) for _ in range(12)])
        mtools("mcopy", "-m", "-i", path, *[os.path.join(big, n) for n in sorted(os.listdir(big))], "::OLDDIR")
    mtools("mattrib", "-i", path, "+r", "::" + names[1])
    mtools("mattrib", "-i", path, "+h", "+s", "::" + names[3])
    mtools("mattrib", "-i", path, "+r", "::OLDDIR/SUB/" + names[39])


def old_tree_medium(path, rng, tmp):
    """A diskette holding an old tree: 8 folders of 4 subfolders each (40
    folders), a couple of small files in every one."""
    formatted(path, "1440")
    mtools("mlabel", "-i", path, "::OLDTREE")
    src = os.path.join(tmp, "tree")
    os.makedirs(src)
    for top in range(8):
        t = os.path.join(src, "TOP%d" % top)
        fill_folder(t, rng, [rng.randint(100, 6_000) for _ in range(2)])
        for sub in range(4):
            fill_folder(os.path.join(t, "SUB%d" % sub), rng, [rng.randint(100, 6_000) for _ in range(2)])
    mtools("mcopy", "-s", "-m", "-i", path, *[os.path.join(src, n) for n in sorted(os.listdir(src))], "::")


def make(work, name, benchtool):
    rng = random.Random("flopgen-diskettes-" + name)
    base = os.path.join(work, name)
    eng = os.path.join(base, "layout", "DISKS", "ENG")
    media = os.path.join(base, "media")
    os.makedirs(media)
    os.makedirs(os.path.dirname(eng))
    disk1 = os.path.join(eng, "DISK1")
    m1 = os.path.join(media, "medium-1.img")
    with tempfile.TemporaryDirectory() as tmp:
        if name in ("standard", "mixed-three"):
            # the standard one is measure.sh's payload: benchtool's own seed
            seed = "1987" if name == "standard" else "5"
            subprocess.run([sys.executable, benchtool, "payload", eng, "--disks", "3", "--seed", seed],
                           check=True, stdout=subprocess.DEVNULL)
            for k in (1, 2, 3):
                formatted(os.path.join(media, "medium-%d.img" % k), "1440")
            if name == "mixed-three":
                used_medium(os.path.join(media, "medium-2.img"), rng, tmp, fragmented=True)
                with open(os.path.join(media, "medium-3.img"), "wb") as f:
                    f.write(bytes(1_474_560))
        elif name == "small-files":
            fill_folder(disk1, rng, [rng.randint(0, 3_000) for _ in range(220)])
            formatted(m1, "1440")
        elif name == "long-names":
            fill_folder(disk1, rng, [rng.randint(1_000, 30_000) for _ in range(36)], long_name)
            formatted(m1, "1440")
        elif name == "one-full-file":
            formatted(m1, "1440")
            clusters, cluster_bytes = data_clusters(m1)
            os.makedirs(disk1)
            put_file(os.path.join(disk1, "WHOLE.BIN"), rng, clusters * cluster_bytes - 37)
        elif name == "used-fragmented":
            fill_folder(disk1, rng, [rng.randint(5_000, 45_000) for _ in range(30)])
            used_medium(m1, rng, tmp, fragmented=True)
        elif name == "old-tree":
            fill_folder(disk1, rng, [rng.randint(5_000, 40_000) for _ in range(20)])
            old_tree_medium(m1, rng, tmp)
        elif name in ("720k", "2880k"):
            fmt = "720" if name == "720k" else "2880"
            formatted(m1, fmt)
            clusters, cluster_bytes = data_clusters(m1)
            # Most of the diskette, in files of a few tens of KB.
            budget, sizes = clusters * cluster_bytes * 9 // 10, []
            while True:
                s = rng.randint(4_000, 90_000)
                if sum(-(-x // cluster_bytes) * cluster_bytes for x in sizes + [s]) > budget:
                    break
                sizes.append(s)
            fill_folder(disk1, rng, sizes)
        else:
            sys.exit("diskettes.py: no workload %s" % name)
    for img in os.listdir(media):
        if not img.startswith("medium-3") or name != "mixed-three":
            subprocess.run(["fsck.fat", "-n", os.path.join(media, img)], check=True, stdout=subprocess.DEVNULL)


def fsck_findings(img):
    r = subprocess.run(["fsck.fat", "-n", img], capture_output=True, text=True)
    lines = [l for l in (r.stdout + r.stderr).splitlines()
             if l and not re.match(r"^fsck\.fat [0-9]", l) and not re.match(r"^.+: \d+ files, \d+/\d+ clusters$", l)]
    if r.returncode != 0 or lines:
        return ["fsck.fat -n exit %d: %s" % (r.returncode, " / ".join(lines[:3]))]
    return []


def check(img, folder):
    found = fsck_findings(img)
    r = subprocess.run(["mlabel", "-s", "-i", img, "::"], capture_output=True, text=True, env=ENV)
    if r.stdout.strip() != "Volume label is ZU_OR":
        found.append("label in the root: %r" % r.stdout.strip())
    with open(img, "rb") as f:
        boot = f.read(64)
    if boot[43:54] != b"ZU_OR      ":
        found.append("label in the boot sector: %r" % boot[43:54])
    with tempfile.TemporaryDirectory() as t:
        r = subprocess.run(["mcopy", "-s", "-n", "-m", "-i", img, "::*", t], capture_output=True, text=True, env=ENV)
        if r.returncode != 0:
            found.append("mcopy back: %s" % r.stderr.strip()[:120])
        got, want = sorted(os.listdir(t)), sorted(os.listdir(folder))
        if got != want:
            found.append("names: extra %s, missing %s" % (sorted(set(got) - set(want))[:2],
                                                          sorted(set(want) - set(got))[:2]))
        for n in sorted(set(got) & set(want)):
            a, b = os.path.join(folder, n), os.path.join(t, n)
            if os.path.isdir(b) or not filecmp.cmp(a, b, shallow=False):
                found.append("%s: bytes differ" % n)
            elif int(os.stat(a).st_mtime) != int(os.stat(b).st_mtime):
                found.append("%s: date %d, not %d" % (n, os.stat(b).st_mtime, os.stat(a).st_mtime))
    return found


def modeled(path):
    """The modeled seconds of each medium in an fsim stats file (key=value
    words, a new medium at each medium=)."""
    out = []
    for word in open(path).read().split():
        k, _, v = word.partition("=")
        if k == "medium":
            out.append(None)
        elif k == "modeled_s" and out:
            out[-1] = float(v)
    return [x for x in out if x is not None]


def report(work):
    print("# flopgen on the simulated drive: modeled seconds against the floor\n")
    print("The floor: each sector that differs between the diskette as it came and as the run")
    print("left it, written once (the cheapest of one request per track, per cylinder or per")
    print("run); verify on against the verified floor. Totals over the workload's diskettes;")
    print("medians over the runs, the range when they differ.\n")
    print("Reads: the reads no wipe can do without (the system area once, every old folder's")
    print("sectors once, ascending), modeled apart; × floor+reads sets the run against both.\n")
    print("| workload | verify | modeled s | floor s | × floor | limit | at 5 ms s | floor 5 ms s | × floor 5 ms "
          "| limit | ratios | reads s (5 ms) | × floor+reads (5 ms) | checks |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    bad = 0
    for name, disks, _opts, limit0, limit5 in WORKLOADS:
        wdir = os.path.join(work, name, "runs")
        if not os.path.isdir(wdir):
            continue
        reads = [0.0, 0.0]
        for line in open(os.path.join(work, name, "musts.txt")):
            words = dict(w.split("=") for w in line.split())
            reads[0] += float(words["ms0"])
            reads[1] += float(words["ms5"])
        for v in ("off", "on"):
            runs = sorted(d for d in os.listdir(wdir) if d.startswith(v + "-r"))
            if not runs:
                continue
            t0, t5, f0, f5, findings = [], [], [], [], []
            for r in runs:
                d = os.path.join(wdir, r)
                rc = open(os.path.join(d, "rc")).read().strip() if os.path.exists(os.path.join(d, "rc")) else "?"
                if rc != "0":
                    findings.append("%s: exit %s" % (r, rc))
                got = [modeled(os.path.join(d, f)) for f in ("stats.txt", "stats-5ms.txt", "floor.txt", "floor-5ms.txt")]
                if any(len(g) != disks for g in got):
                    findings.append("%s: figures for %s of %d diskettes" % (r, [len(g) for g in got], disks))
                    continue
                for acc, g in zip((t0, t5, f0, f5), got):
                    acc.append(sum(g))
                for line in open(os.path.join(d, "checks.txt")):
                    findings.append("%s: %s" % (r, line.strip()))
            if not t0:
                print("| %s | %s | | | | | | | | | FAIL | | | %s |" % (name, v, "; ".join(findings[:3])))
                bad += 1
                continue
            # nothing to write and nothing spent is at the floor; time spent
            # on a diskette left as it came is not
            ratio = lambda a, b: a / b if b > 0 else (1.0 if a == 0 else float("inf"))
            r0 = [ratio(a, b) for a, b in zip(t0, f0)]
            r5 = [ratio(a, b) for a, b in zip(t5, f5)]
            ok = max(r0) <= limit0 and max(r5) <= limit5
            bad += (not ok) + bool(findings)
            fmt = lambda xs, p="%.1f": (p % statistics.median(xs)) if max(xs) - min(xs) < 0.0005 else \
                (p + " (" + p + "–" + p + ")") % (statistics.median(xs), min(xs), max(xs))
            w0 = [ratio(a, b + reads[0]) for a, b in zip(t0, f0)]
            w5 = [ratio(a, b + reads[1]) for a, b in zip(t5, f5)]
            print("| %s | %s | %s | %s | %s | %.2f | %s | %s | %s | %.2f | %s | %.1f (%.1f) | %s (%s) | %s |" % (
                name, v, fmt(t0), fmt(f0), fmt(r0, "%.3f"), limit0, fmt(t5), fmt(f5), fmt(r5, "%.3f"), limit5,
                "PASS" if ok else "FAIL", reads[0], reads[1], fmt(w0, "%.3f"), fmt(w5, "%.3f"),
                "ok (%d runs)" % len(runs) if not findings else
                "FAIL (%d) %s" % (len(findings), findings[0])))
    print()
    print("RESULT: %s" % ("PASS" if not bad else "FAIL (%d)" % bad))
    return 1 if bad else 0


def main():
    a = sys.argv[1:]
    if a == ["list"]:
        for name, disks, opts, limit0, limit5 in WORKLOADS:
            print(name, disks, opts or "-", limit0, limit5)
    elif len(a) == 4 and a[0] == "make":
        make(a[1], a[2], a[3])
    elif len(a) == 3 and a[0] == "check":
        for line in check(a[1], a[2]):
            print(line)
    elif len(a) == 2 and a[0] == "musts":
        print("\n".join(musts(a[1])))
    elif len(a) == 2 and a[0] == "sysarea":
        print(sysarea(a[1]))
    elif len(a) == 2 and a[0] == "report":
        sys.exit(report(a[1]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
