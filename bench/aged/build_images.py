#!/usr/bin/env python3
"""Builds aged file-system images holding camera photos, most of them deleted, with their truth.

Each image is made and filled by the file system's own tools, never by a mount: FAT32 with
mkfs.fat and mtools, ext2/ext3/ext4 with mke2fs and debugfs, NTFS with mkntfs and a small
helper on libntfs-3g (ntfs_tool.c, built on first use). Aging first: rounds of writes of small
and medium files, each round followed by the deletion of a share of them, so that free space
ends up in holes of every size. Then photos are copied in until the volume is nearly full (a
photo used again is transformed without loss by jpegtran, so every copy is a distinct picture
with coded data of its own), their pieces are read back from the file system's records (the FAT
chain with mshowfat, the block map with debugfs `stat`, the runlist with libntfs-3g) and checked
against the image, and most of them are deleted.

For each image NAME.img the truth NAME.truth holds one line per photo:
    sha256  length  deleted(0/1)  source-file  pieces
pieces being "offset+length,offset+length,..." in the image, in file order (adjacent blocks
merged). Lines starting with '#' describe the image. The same seed gives the same layout.
"""
import argparse
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# name: (kind, block or cluster size, smallest image the tools accept in MiB)
FILE_SYSTEMS = {
    "fat32-4k": ("fat32", 4096, 272),  # FAT32 needs 65,525 clusters at least
    "fat32-512": ("fat32", 512, 40),
    "ext2-1k": ("ext2", 1024, 8),
    "ext3-1k": ("ext3", 1024, 8),
    "ext4": ("ext4", 4096, 8),
    "ntfs": ("ntfs", 4096, 8),
    "exfat": ("exfat", 4096, 8),
}


def run(cmd, **kw):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if done.returncode:
        sys.exit("%s failed (exit %d): %s" % (cmd[0], done.returncode, done.stderr.decode()[-2000:]))
    return done


# ---- content ------------------------------------------------------------------------------

WORDS = (b"the of and to in is was for on that with as by at from this file data table "
         b"record value index page section report total number system user").split()


def filler(rng, size):
    """Bytes of an everyday file: mostly compressed-looking (random), some text, some zeros."""
    kind = rng.random()
    if kind < 0.7:
        return rng.randbytes(size)
    if kind < 0.85:
        out = bytearray()
        while len(out) < size:
            out += b" ".join(rng.choice(WORDS) for _ in range(12)) + b".\n"
        return bytes(out[:size])
    block = bytes(rng.randrange(4) for _ in range(64))
    return (block * (size // 64 + 1))[:size]


def aging_size(rng):
    if rng.random() < 0.65:
        return rng.randint(200, 32 * 1024)  # small
    return rng.randint(32 * 1024, 1024 * 1024)  # medium


def header_end(data):
    """Offset after the SOI and the APPn segments that follow it."""
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF and 0xE0 <= data[pos + 1] <= 0xEF:
        pos += 2 + struct.unpack(">H", data[pos + 2:pos + 4])[0]
    return pos


# Lossless transforms of a copy's coded data, so that no two copies of a photo share it: copies
# with the same coefficients could be pieced together from each other and still decode as the
# same picture, which no real card holds.
TRANSFORMS = [t + o for o in ([], ["-optimize"]) for t in (
    [], ["-flip", "horizontal"], ["-flip", "vertical"], ["-rotate", "180"], ["-transpose"],
    ["-transverse"], ["-rotate", "90"], ["-rotate", "270"])][1:]


def main_eoi_end(data):
    """Offset after the main picture's EOI: the first EOI after its first SOS."""
    at = data.find(b"\xff\xd9", scan_start(data))
    return at + 2 if at >= 0 else len(data)


def photo_copy(data, n, how):
    """The n-th copy of a photo: the original for n = 0. Else (how = "jpegtran") the photo
    transformed without loss by jpegtran (its markers kept, the camera's bytes after the EOI put
    back), a different transform for each copy; past the transforms, or with how = "com", the
    same picture with a COM segment after its APPn segments that names the copy."""
    if n == 0:
        return data
    if how == "jpegtran" and n <= len(TRANSFORMS):
        done = subprocess.run(["jpegtran", "-copy", "all", "-trim"] + TRANSFORMS[n - 1], input=data,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if done.returncode == 0 and done.stdout[:3] == b"\xff\xd8\xff":
            return done.stdout + data[main_eoi_end(data):]
    text = b"aged bench copy %d" % n
    at = header_end(data)
    return data[:at] + b"\xff\xfe" + struct.pack(">H", len(text) + 2) + text + data[at:]


def scan_start(data):
    """Offset of the first SOS marker (the end of the header), or len(data)."""
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        if data[pos + 1] == 0xDA:
            return pos
        pos += 2 + struct.unpack(">H", data[pos + 2:pos + 4])[0]
    return len(data)


def without_zero_blocks(data, block):
    """debugfs leaves a block of zeros out of the file it writes (a hole), which no file system
    writing a photo would do: a block of zeros in the header or after the last EOI gets one
    space byte instead. None where such a block lies in the coded data."""
    out = None
    header, tail = scan_start(data), data.rfind(b"\xff\xd9") + 2
    zeros = bytes(block)
    for at in range(0, len(data) - block + 1, block):
        if data[at:at + block] == zeros:
            if at >= header and at + block <= tail:
                return None
            out = out or bytearray(data)
            out[at + block // 2] = 0x20
    return bytes(out) if out else data


def load_photos(folder):
    names = sorted(f for f in os.listdir(folder) if f.lower().endswith((".jpg", ".jpeg")))
    photos = []
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        if data[:3] == b"\xff\xd8\xff":
            photos.append((name, data))
    if not photos:
        sys.exit("no JPEG photos in %s" % folder)
    return photos


# ---- file systems -------------------------------------------------------------------------

class Volume:
    """A file system in an image file, written only through the file system's own tools."""

    sparse_writes = False  # whether a block of zeros is left out of a file written

    def __init__(self, path, block):
        self.path, self.block = path, block

    def footprint(self, length):
        return (length + self.block - 1) // self.block * self.block


class Fat32(Volume):
    def create(self, size_mib):
        with open(self.path, "wb") as f:
            f.truncate(size_mib << 20)
        run(["mkfs.fat", "-F", "32", "-S", "512", "-s", str(self.block // 512), "-i", "4b425831",
             "-n", "AGED", self.path])
        run(["mmd", "-i", self.path, "::/AGE", "::/DCIM"])
        boot = open(self.path, "rb").read(512)
        sector, per_cluster, reserved, fats = struct.unpack_from("<HBHB", boot, 11)
        fat_sectors = struct.unpack_from("<I", boot, 36)[0]
        self.data_start = (reserved + fats * fat_sectors) * sector
        self.cluster = sector * per_cluster

    def name(self, folder, index, ext):
        return "%s/%c%07d.%s" % ("AGE" if folder == "age" else "DCIM", folder[0].upper(), index, ext)

    def write(self, files):
        """files: [(local path, volume path)], written in order."""
        for start in range(0, len(files), 500):
            batch = files[start:start + 500]
            # Local files carry the target's name, so one mcopy writes a batch in order.
            folder = os.path.dirname(batch[0][1])
            assert all(os.path.basename(l) == os.path.basename(t) and os.path.dirname(t) == folder
                       for l, t in batch)
            subprocess.run(["mcopy", "-i", self.path] + [l for l, _ in batch] + ["::/" + folder + "/"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def delete(self, targets):
        for start in range(0, len(targets), 500):
            run(["mdel", "-i", self.path] + ["::/" + t for t in targets[start:start + 500]])

    def free(self):
        out = run(["mdir", "-i", self.path, "::/"]).stdout.decode()
        return int(re.search(r"([\d ]+) bytes free", out).group(1).replace(" ", ""))

    def pieces(self, targets):
        found = {}
        for start in range(0, len(targets), 200):
            batch = targets[start:start + 200]
            out = subprocess.run(["mshowfat", "-i", self.path] + ["::/" + t for t in batch],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
            for line in out.splitlines():
                name, _, runs = line.partition(" ")
                runs_ = []
                for a, b in re.findall(r"<(\d+)(?:-(\d+))?>", runs):
                    first, last = int(a), int(b or a)
                    runs_.append((self.data_start + (first - 2) * self.cluster,
                                  (last - first + 1) * self.cluster))
                found[name[3:].upper()] = runs_
        return {t: found.get(t.upper()) for t in targets}


class Ext(Volume):
    sparse_writes = True
    def __init__(self, path, block, kind):
        super().__init__(path, block)
        self.kind = kind

    def create(self, size_mib):
        with open(self.path, "wb") as f:
            f.truncate(size_mib << 20)
        run(["mke2fs", "-q", "-F", "-t", self.kind, "-b", str(self.block), "-m", "0",
             "-U", "4b425831-0000-4000-8000-000000000000", "-E", "hash_seed=4b425831-0000-4000-8000-000000000001",
             self.path], env=dict(os.environ, E2FSPROGS_FAKE_TIME="1798761600"))
        self.debugfs(["mkdir /age", "mkdir /dcim"])

    def debugfs(self, commands, write=True):
        with tempfile.NamedTemporaryFile("w", suffix=".debugfs", delete=False) as f:
            f.write("\n".join(commands) + "\n")
        try:
            return subprocess.run(["debugfs"] + (["-w"] if write else []) + ["-f", f.name, self.path],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=dict(os.environ, E2FSPROGS_FAKE_TIME="1798761600",
                                           DEBUGFS_PAGER="__none__")).stdout.decode()
        finally:
            os.unlink(f.name)

    def name(self, folder, index, ext):
        return "%s/%c%07d.%s" % (folder, folder[0], index, ext.lower())

    def write(self, files):
        self.debugfs(['write "%s" "/%s"' % (local, target) for local, target in files])

    def delete(self, targets):
        self.debugfs(['rm "/%s"' % t for t in targets])

    def free(self):
        out = self.debugfs(["stats"], write=False)
        return int(re.search(r"Free blocks:\s+(\d+)", out).group(1)) * self.block

    def pieces(self, targets):
        # `stat` maps the file's logical blocks to the volume's, the indirect and extent-tree
        # blocks named apart ("(IND):877"); `blocks` would list those among the data.
        out = self.debugfs(['stat "/%s"' % t for t in targets], write=False)
        found = {}
        for chunk in out.split("debugfs: stat ")[1:]:
            name = chunk.split("\n", 1)[0].strip().strip('"').lstrip("/")
            parts = re.split(r"\n(?:BLOCKS|EXTENTS):", chunk)
            if len(parts) < 2:
                continue
            mapping = parts[-1].partition("TOTAL:")[0]
            runs = []
            for first, last, start, end in re.findall(r"\((\d+)(?:-(\d+))?\):(\d+)(?:-(\d+))?", mapping):
                count = int(last or first) - int(first) + 1
                if int(end or start) - int(start) + 1 != count:
                    sys.exit("unexpected block map for %s: %s" % (name, mapping))
                runs.append((int(first), int(start) * self.block, count * self.block))
            runs.sort()
            expected = 0
            for logical, _, size in runs:
                if logical * self.block != expected:
                    sys.exit("%s has a hole at block %d" % (name, expected // self.block))
                expected += size
            found[name] = [(offset, size) for _, offset, size in runs]
        return {t: found.get(t) or None for t in targets}


class Ntfs(Volume):
    """Written through libntfs-3g (the driver's own library) by ntfs_tool, without a mount."""

    def create(self, size_mib):
        self.tool = ntfs_tool()
        with open(self.path, "wb") as f:
            f.truncate(size_mib << 20)
        run(["mkntfs", "-F", "-Q", "-q", "-c", str(self.block), "-s", "512", "-p", "0", "-H", "0", "-S", "0",
             "-L", "AGED", self.path])
        self.call("mkdir age\nmkdir dcim\n")

    def call(self, script):
        return run([self.tool, self.path], input=script.encode()).stdout.decode()

    def name(self, folder, index, ext):
        return "%s/%c%07d.%s" % (folder, folder[0], index, ext.lower())

    def write(self, files):
        self.call("".join("write %s %s\n" % (target, local) for local, target in files))

    def delete(self, targets):
        self.call("".join("rm %s\n" % t for t in targets))

    def free(self):
        return int(self.call("free\n").split()[0])

    def pieces(self, targets):
        found = {}
        for line in self.call("".join("runs %s\n" % t for t in targets)).splitlines():
            name, *runs = line.split()
            found[name] = [(int(lcn) * self.block, int(n) * self.block)
                           for lcn, n in (r.split("+") for r in runs)] or None
        return {t: found.get(t) for t in targets}


def ntfs_tool():
    out = os.path.join(tempfile.gettempdir(), "korvex-aged-ntfs-tool")
    src = os.path.join(HERE, "ntfs_tool.c")
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(src):
        run(["cc", "-O2", "-o", out, src, "-lntfs-3g"])
    return out


# ---- building -----------------------------------------------------------------------------

def merge(runs, length):
    """Adjacent runs joined, the last cut to the file's length."""
    merged = []
    for offset, size in runs:
        if merged and merged[-1][0] + merged[-1][1] == offset:
            merged[-1][1] += size
        else:
            merged.append([offset, size])
    left, out = length, []
    for offset, size in merged:
        if left <= 0:
            break
        out.append((offset, min(size, left)))
        left -= size
    return out


def build(name, out_dir, size_mib, photos, seed, rounds, keep_share, max_photos, copies_how, log):
    kind, block, smallest = FILE_SYSTEMS[name]
    if size_mib < smallest:
        log("%s: %d MiB is below the %d MiB the file system needs at this cluster size; using %d"
            % (name, size_mib, smallest, smallest))
        size_mib = smallest
    image = os.path.join(out_dir, name + ".img")
    if kind == "exfat":
        log("exfat: skipped: no Debian tool writes files into an exFAT image without mounting it "
            "(exfatprogs formats and checks only); building it needs root and a mount")
        return None
    vol = {"fat32": lambda: Fat32(image, block), "ntfs": lambda: Ntfs(image, block)}.get(
        kind, lambda: Ext(image, block, kind))()
    vol.create(size_mib)
    rng = random.Random("%s:%d" % (name, seed))
    work = tempfile.mkdtemp(prefix="korvex-aged-")
    try:
        capacity = vol.free()
        live, counter = [], 0
        for r in range(rounds):
            # Fill up to a high-water mark that moves between rounds, then delete a share.
            mark = capacity * rng.uniform(0.6, 0.9)
            used = capacity - vol.free()
            batch = []
            while used < mark:
                size = aging_size(rng)
                counter += 1
                target = vol.name("age", counter, "BIN")
                local = os.path.join(work, os.path.basename(target))
                with open(local, "wb") as f:
                    f.write(filler(rng, size))
                batch.append((local, target))
                used += vol.footprint(size)
            vol.write(batch)
            for local, _ in batch:
                os.unlink(local)
            live += [t for _, t in batch]
            rng.shuffle(live)
            cut = int(len(live) * rng.uniform(0.35, 0.6))
            vol.delete(sorted(live[:cut]))
            live = live[cut:]
        # Photos until the volume is nearly full, each copy a distinct picture.
        budget = vol.free() * 0.97
        order = list(range(len(photos)))
        rng.shuffle(order)
        planned, copies, spent, i = [], {}, 0, 0
        made, seen = {}, set()
        misses = 0
        while order and misses < len(order) and len(planned) < max_photos:
            src = order[i % len(order)]
            i += 1
            # The next copy of this photo unlike every photo written so far (a transform can
            # give back the same bytes: flipping a picture that is symmetric, for one).
            n = copies.get(src, 0)
            while True:
                if (src, n) not in made:
                    data = photo_copy(photos[src][1], n, copies_how)
                    made[(src, n)] = without_zero_blocks(data, block) if vol.sparse_writes else data
                data = made[(src, n)]
                if data is None and n < len(TRANSFORMS):
                    n += 1  # a block of zeros in this transform's coded data: the next one
                    continue
                if data is None or hashlib.sha256(data).digest() not in seen:
                    break
                n += 1
            if data is None:
                log("%s: %s left out: a block of zeros in its coded data would be a hole"
                    % (name, photos[src][0]))
                order.remove(src)
                continue
            if spent + vol.footprint(len(data)) + 4 * block > budget:
                misses += 1
                continue
            misses = 0
            copies[src] = n + 1
            seen.add(hashlib.sha256(data).digest())
            target = vol.name("dcim", len(planned) + 1, "JPG")
            local = os.path.join(work, os.path.basename(target))
            with open(local, "wb") as f:
                f.write(data)
            planned.append((local, target, photos[src][0], data))
            spent += vol.footprint(len(data)) + 2 * block
        vol.write([(local, target) for local, target, _, _ in planned])
        where = vol.pieces([target for _, target, _, _ in planned])
        # Check every photo's pieces against the image before anything is deleted.
        truth, unwritten = [], 0
        with open(image, "rb") as img:
            for local, target, source, data in planned:
                runs = where.get(target)
                if not runs:
                    unwritten += 1  # the volume had no room left for it
                    continue
                pieces = merge(runs, len(data))
                got = b""
                for offset, size in pieces:
                    img.seek(offset)
                    got += img.read(size)
                if got != data:
                    sys.exit("%s: %s: the pieces read back do not hold the photo" % (name, target))
                truth.append([hashlib.sha256(data).hexdigest(), len(data), 0, source, pieces, target])
        if unwritten:
            log("%s: %d of the %d photos planned found no room and were left out" % (name, unwritten, len(planned)))
        doomed = rng.sample(range(len(truth)), len(truth) - int(round(len(truth) * keep_share)))
        for k in doomed:
            truth[k][2] = 1
        vol.delete(sorted(truth[k][5] for k in doomed))
        with open(os.path.join(out_dir, name + ".truth"), "w") as f:
            f.write("# image %s.img  file-system %s  block %d  size %d MiB  seed %d  rounds %d\n"
                    % (name, kind, block, size_mib, seed, rounds))
            f.write("# sha256 length deleted source pieces(offset+length,...)\n")
            for digest, length, deleted, source, pieces, _ in truth:
                f.write("%s\t%d\t%d\t%s\t%s\n" % (digest, length, deleted, source,
                                                  ",".join("%d+%d" % p for p in pieces)))
        counts = [0, 0, 0, 0]
        for t in truth:
            counts[min(len(t[4]), 4) - 1] += 1
        log("%s: %d MiB, %d photos (%d deleted), in 1/2/3/4+ pieces: %s"
            % (name, size_mib, len(truth), len(doomed), "/".join(map(str, counts))))
        return image
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    # mkfs.fat, mke2fs, debugfs and mkntfs live in the system folders, off a user's PATH.
    os.environ["PATH"] += os.pathsep + os.pathsep.join(("/usr/sbin", "/sbin"))
    root = subprocess.run(["git", "-C", HERE, "rev-parse", "--show-toplevel"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode().strip() or os.path.join(HERE, "../..")
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--photos", default=os.path.join(root, "..", "shared", "cameras"),
                   help="folder of JPEG photos (default: ../shared/cameras beside the checkout)")
    p.add_argument("--out", default="/tmp/korvex-aged", help="folder the images go to, outside the repository")
    p.add_argument("--size", type=int, default=128, help="image size in MiB (default 128)")
    p.add_argument("--seed", type=int, default=1, help="the same seed gives the same layout")
    p.add_argument("--rounds", type=int, default=6, help="aging rounds of writes and deletions")
    p.add_argument("--keep", type=float, default=0.2, help="share of the photos left undeleted")
    p.add_argument("--copies", choices=("jpegtran", "com"), default="jpegtran",
                   help="how a photo used again is made distinct: a lossless transform (default) "
                        "or a COM segment alone (copies then share their coded data)")
    p.add_argument("--max-photos", type=int, default=1 << 30, help="photos per image at most")
    p.add_argument("--fs", default=",".join(FILE_SYSTEMS), help="comma-separated: " + ", ".join(FILE_SYSTEMS))
    a = p.parse_args()
    if not os.path.isdir(a.photos):
        sys.exit("no photos at %s (give --photos DIR)" % a.photos)
    out = os.path.abspath(a.out)
    if os.path.realpath(out).startswith(os.path.realpath(root) + os.sep):
        sys.exit("write the images outside the repository")
    os.makedirs(out, exist_ok=True)
    if a.copies == "jpegtran" and not shutil.which("jpegtran"):
        sys.exit("jpegtran is needed for the copies (package libjpeg-turbo-progs), or give --copies com")
    photos = load_photos(a.photos)
    for name in a.fs.split(","):
        if name not in FILE_SYSTEMS:
            sys.exit("unknown file system %s" % name)
        build(name, out, a.size, photos, a.seed, a.rounds, a.keep, a.max_photos, a.copies, lambda m: print(m, flush=True))


if __name__ == "__main__":
    main()
