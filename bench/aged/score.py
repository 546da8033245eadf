#!/usr/bin/env python3
"""Runs carvers on the aged images and scores what they wrote against each image's truth.

For every NAME.img with its NAME.truth (made by build_images.py) and every tool asked for, the
tool writes into a fresh folder; each file written is then one of:
  - a photo, byte for byte, or the photo up to its EOI where the file holds bytes after it
    (a camera's padding, an MPF preview): the photo counts as recovered;
  - a thumbnail: a JPEG embedded in one of the photos (Exif thumbnail, MPF preview), given
    back whole: counted apart, not as a photo;
  - wrong: anything else (a photo's first bytes cut short, or run on, pieces of several files);
    those korvex-cli marked damaged in its --json line are counted among them, and apart.
Photos are counted by the number of pieces the file system gave them (1, 2, 3, 4 or more).
Each run's wall time, cpu time (user + system) and peak resident set are measured with
/usr/bin/time (else wait4).
"""
import argparse
import collections
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

TOOLS = ("recipes", "structure", "structure-verify", "fragments", "fragments-bs", "filesystem", "foremost",
         "photorec", "photorec-bf")
PEERS = ("foremost", "photorec", "photorec-bf")


def command(tool, cli, image, block, out):
    if tool == "recipes":
        return [cli, "-q", "--json", "-o", out, image]
    if tool == "structure":
        return [cli, "-q", "--json", "-m", "structure", "-o", out, image]
    if tool == "structure-verify":
        return [cli, "-q", "--json", "-m", "structure", "--verify", "-o", out, image]
    if tool == "fragments":
        return [cli, "-q", "--json", "--fragments", "-o", out, image]
    if tool == "fragments-bs":
        return [cli, "-q", "--json", "--fragments", "--block-size", str(block), "-o", out, image]
    if tool == "filesystem":
        return [cli, "-q", "--json", "--filesystem", "--fragments", "-o", out, image]
    if tool == "foremost":
        return ["foremost", "-Q", "-t", "jpg", "-i", image, "-o", os.path.join(out, "f")]
    if tool in ("photorec", "photorec-bf"):
        paranoid = "paranoid_bf" if tool == "photorec-bf" else "paranoid"
        return ["photorec", "/d", os.path.join(out, "recup_dir"), "/cmd", image,
                "partition_none,options,%s,fileopt,everything,disable,jpg,enable,search" % paranoid]
    raise ValueError(tool)


def label(tool, block):
    return {"recipes": "korvex (default: recipes)", "structure": "korvex -m structure",
            "structure-verify": "korvex -m structure --verify", "fragments": "korvex --fragments",
            "fragments-bs": "korvex --fragments --block-size %d" % block,
            "filesystem": "korvex --filesystem --fragments",
            "foremost": "foremost -t jpg", "photorec": "PhotoRec (jpg)",
            "photorec-bf": "PhotoRec (jpg, brute force)"}[tool]


def timed(cmd, stdout):
    """Runs cmd, its output into the file stdout; returns (exit status, wall s, cpu s, peak
    resident MiB). /usr/bin/time measures
    where it is installed: a child forked from this process would report this process's own
    peak as its floor."""
    if os.access("/usr/bin/time", os.X_OK):
        with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
            start = time.monotonic()
            status = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%U %S %M"] + cmd,
                                    stdin=subprocess.DEVNULL, stdout=stdout,
                                    stderr=subprocess.DEVNULL).returncode
            wall = time.monotonic() - start
            user, system, peak = report.read().split("\n")[-2].split()
        return status, wall, float(user) + float(system), int(peak) / 1024.0
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    return (os.waitstatus_to_exitcode(status), time.monotonic() - start, usage.ru_utime + usage.ru_stime,
            usage.ru_maxrss / 1024.0)


class Truth:
    def __init__(self, image, truth):
        self.photos = []  # dicts: sha, length, deleted, source, pieces, data
        self.block = 512
        for line in open(truth):
            if line.startswith("#"):
                if " block " in line:
                    self.block = int(line.split(" block ")[1].split()[0])
                continue
            sha, length, deleted, source, pieces = line.rstrip("\n").split("\t")
            pieces = [tuple(map(int, p.split("+"))) for p in pieces.split(",")]
            self.photos.append(dict(sha=sha, length=int(length), deleted=deleted == "1", source=source,
                                    pieces=pieces))
        # The photos' bytes are still in the image (deleting frees their blocks, nothing
        # overwrote them): read them back and check them against the truth.
        with open(image, "rb") as img:
            for p in self.photos:
                data = b""
                for offset, size in p["pieces"]:
                    img.seek(offset)
                    data += img.read(size)
                if hashlib.sha256(data).hexdigest() != p["sha"]:
                    sys.exit("%s: a photo's pieces no longer hold it" % image)
                p["data"] = data
        self.whole, self.cut, self.starts = {}, {}, collections.defaultdict(list)
        for i, p in enumerate(self.photos):
            data = p["data"]
            self.whole[p["sha"]] = i
            # Up to the main picture's EOI (the first after its first scan, found by walking the
            # segments: an Exif thumbnail's own SOS and EOI lie inside APP1) or the last EOI.
            sos = scan_start(data)
            main_eoi = data.find(b"\xff\xd9", sos) + 2 if sos < len(data) else 0
            for end in (main_eoi, data.rfind(b"\xff\xd9") + 2):
                if sos < end < len(data):
                    self.cut.setdefault(hashlib.sha256(data[:end]).digest(), i)
            at = data.find(b"\xff\xd8\xff")
            while at >= 0:
                self.starts[data[at:at + 64]].append((i, at))
                at = data.find(b"\xff\xd8\xff", at + 1)

    def classify(self, blob):
        """("whole" | "cut", photo index) or ("thumbnail", None) or ("wrong", why)."""
        digest = hashlib.sha256(blob)
        if digest.hexdigest() in self.whole:
            return "whole", self.whole[digest.hexdigest()]
        if digest.digest() in self.cut:
            return "cut", self.cut[digest.digest()]
        prefix = False
        for i, at in self.starts.get(blob[:64], ()):
            data = self.photos[i]["data"]
            if data[at:at + len(blob)] == blob:
                if at > 0 and blob.endswith(b"\xff\xd9"):
                    return "thumbnail", None
                prefix = prefix or at == 0
        return "wrong", "cut short" if prefix else "other"


def scan_start(data):
    """Offset of the first SOS marker after the header's segments, or len(data)."""
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        if data[pos + 1] == 0xDA:
            return pos
        pos += 2 + int.from_bytes(data[pos + 2:pos + 4], "big")
    return len(data)


def pieces_class(photo):
    return min(len(photo["pieces"]), 4)


def damaged_files(json_lines):
    """The files korvex-cli marked damaged (its --json lines), by name."""
    names = set()
    for line in json_lines.splitlines():
        try:
            for picture in json.loads(line).get("images", []):
                if picture.get("damaged"):
                    names.add(picture["file"])
        except (ValueError, AttributeError):
            pass
    return names


def score(truth, out, damaged=(), keep_wrong=None):
    found, kinds = {}, collections.Counter()
    for folder, _, files in os.walk(out):
        for name in files:
            path = os.path.join(folder, name)
            if name.endswith((".txt", ".html", ".xml", ".json")) or not os.path.isfile(path):
                continue  # reports of foremost and PhotoRec
            with open(path, "rb") as f:
                blob = f.read()
            kind, what = truth.classify(blob)
            if kind in ("whole", "cut"):
                found[what] = found.get(what) or kind
                kinds[kind] += 1
            elif kind == "thumbnail":
                kinds["thumbnail"] += 1
            else:
                kinds["wrong " + what] += 1
                kinds["wrong marked damaged"] += name in damaged
                if keep_wrong:
                    os.makedirs(keep_wrong, exist_ok=True)
                    shutil.copy(path, os.path.join(keep_wrong, os.path.relpath(path, out).replace("/", "_")))
    return found, kinds


def layout(name, truth):
    """One table row on where the file system put the photos' pieces."""
    seams, header = [], 0
    for p in truth.photos:
        pieces = p["pieces"]
        if len(pieces) < 2:
            continue
        header += pieces[0][1] < scan_start(p["data"])
        seams += [(b[0] - (a[0] + a[1])) // truth.block for a, b in zip(pieces, pieces[1:])]
    split = sum(len(p["pieces"]) > 1 for p in truth.photos)
    print("| %s | %d | %d of %d | %d | %d | %d | %s | %d |" % (
        name, split, sum(g > 0 for g in seams), len(seams), sum(g == 1 for g in seams),
        sum(1 <= abs(g) <= 256 for g in seams), sum(abs(g) > 256 for g in seams),
        sorted(seams)[len(seams) // 2] if seams else "-", header))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--images", default="/tmp/korvex-aged", help="folder of NAME.img and NAME.truth")
    p.add_argument("--cli", default=os.path.join(ROOT, "build", "cli", "korvex-cli"))
    p.add_argument("--tools", default="recipes,structure,structure-verify,fragments,fragments-bs,foremost,photorec",
                   help="comma-separated, of: " + ", ".join(TOOLS))
    p.add_argument("--only", default="", help="comma-separated image names (default: all)")
    p.add_argument("--verbose", action="store_true", help="list the photos each run missed")
    p.add_argument("--keep-wrong", metavar="DIR", help="copy the wrong files into DIR/IMAGE-TOOL/")
    p.add_argument("--layout", action="store_true",
                   help="run nothing: tell where the photos' pieces lie (seams, gaps in blocks)")
    a = p.parse_args()
    names = sorted(f[:-6] for f in os.listdir(a.images) if f.endswith(".truth"))
    if a.only:
        names = [n for n in names if n in a.only.split(",")]
    tools = [t for t in a.tools.split(",") if t]
    for t in tools:
        if t not in TOOLS:
            sys.exit("unknown tool %s" % t)
    if a.layout:
        print("| image | photos in 2+ pieces | seams with the next piece after | gap of 1 block "
              "| gap of 1 to 256 blocks (either way) | gap over 256 | median gap (blocks) "
              "| first piece ends in the header |")
        print("|---|---|---|---|---|---|---|---|")
        for name in names:
            layout(name, Truth(os.path.join(a.images, name + ".img"), os.path.join(a.images, name + ".truth")))
        return
    print("| image | tool | 1 piece | 2 pieces | 3 pieces | 4+ pieces | all (deleted) | cut at EOI "
          "| thumbnails | wrong (cut short, marked damaged) | wall s | cpu s | peak MiB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name in names:
        image = os.path.join(a.images, name + ".img")
        truth = Truth(image, os.path.join(a.images, name + ".truth"))
        totals = collections.Counter(pieces_class(ph) for ph in truth.photos)
        deleted = sum(ph["deleted"] for ph in truth.photos)
        for tool in tools:
            if tool in PEERS and not shutil.which(tool.split("-")[0]):
                print("| %s | %s | not installed |" % (name, tool), flush=True)
                continue
            if tool not in PEERS and not os.access(a.cli, os.X_OK):
                sys.exit("no korvex-cli at %s (build it, or give --cli)" % a.cli)
            out = tempfile.mkdtemp(prefix="korvex-aged-out-")
            try:
                with tempfile.TemporaryFile() as printed:
                    status, wall, cpu, peak = timed(command(tool, a.cli, image, truth.block, out), printed)
                    printed.seek(0)
                    damaged = damaged_files(printed.read().decode(errors="replace"))
                found, kinds = score(truth, out, damaged,
                                     a.keep_wrong and os.path.join(a.keep_wrong, name + "-" + tool))
            finally:
                shutil.rmtree(out, ignore_errors=True)
            got = collections.Counter(pieces_class(truth.photos[i]) for i in found)
            got_deleted = sum(truth.photos[i]["deleted"] for i in found)
            wrong = kinds["wrong cut short"] + kinds["wrong other"]
            cells = ["%d/%d" % (got[k], totals[k]) for k in (1, 2, 3, 4)]
            print("| %s | %s%s | %s | %d/%d (%d/%d) | %d | %d | %d (%d, %d) | %.2f | %.2f | %.0f |" % (
                name, label(tool, truth.block), "" if status == 0 else " (exit %d)" % status,
                " | ".join(cells), len(found), len(truth.photos), got_deleted, deleted,
                sum(1 for k in found.values() if k == "cut"), kinds["thumbnail"], wrong,
                kinds["wrong cut short"], kinds["wrong marked damaged"], wall, cpu, peak), flush=True)
            if a.verbose:
                for i, ph in enumerate(truth.photos):
                    if i not in found:
                        print("    missed %s (%d bytes, %d pieces: %s)" % (
                            ph["source"], ph["length"], len(ph["pieces"]),
                            " ".join("%d+%d" % x for x in ph["pieces"][:6])), file=sys.stderr)


if __name__ == "__main__":
    main()
