#!/bin/bash
# The structure mode against the recipes mode and two general carvers, foremost and
# recoverjpeg, on the same real-JPEG corpora in one run: time (wall and CPU) and how many
# planted pictures each gives back byte for byte (recall), and how many files it writes
# that are none of them (junk).
# Then the adversarial inputs, both modes: 64 MiB of FF D8 FF DB every 16 bytes (the
# recipes' own), 64 MiB of SOI + APP0 segments each ending on the next one's APP0, and
# 64 MiB of SOI + APP1 segments each hopping 64 KiB onto a later one's APP1.
# Usage: bench/structure.sh [CORPUS_DIR]   (default /tmp/korvex-structure-bench; made with
#        bench/make_real_corpus.sh when missing). KORVEX_CLI=path overrides the program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
corpus=${1:-/tmp/korvex-structure-bench}
cli=${KORVEX_CLI:-$root/build/cli/korvex-cli}
[ -x "$cli" ] || { echo "build korvex-cli first (or set KORVEX_CLI)" >&2; exit 1; }
for tool in foremost recoverjpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || apt-get install -y --no-install-recommends foremost recoverjpeg time >/dev/null
done
[ -f "$corpus/pictures.sha256" ] || "$here/make_real_corpus.sh" "$corpus"
# mixed-1g.bin: 1 GiB of random bytes, zeros and text with 2,000 of the pictures planted
# (each picture of the corpus several times), for speed where start-up does not count.
[ -f "$corpus/mixed-1g.bin" ] || /usr/bin/python3 - "$corpus" <<'PY'
import os, random, sys
corpus = sys.argv[1]
rng = random.Random(1216)
# The corpus's pictures, as pictures.sha256 lists them (not the thumbnail they were made with).
names = sorted({line.split()[1].split("#")[0] for line in open(os.path.join(corpus, "pictures.sha256"))})
blobs = [open(os.path.join(corpus, "pictures", n), "rb").read() for n in names]
size, count = 1 << 30, 2000
planted = [blobs[k % len(blobs)] for k in range(count)]
gap = (size - sum(map(len, planted))) // count
text = b"The quick brown fox jumps over the lazy dog. 0123456789\n" * 64
with open(os.path.join(corpus, "mixed-1g.bin.part"), "wb") as f:
    for blob in planted:
        kind = rng.randrange(3)
        if kind == 0:
            f.write(rng.randbytes(gap))
        elif kind == 1:
            f.write(bytes(gap))
        else:
            f.write((text * (gap // len(text) + 1))[:gap])
        f.write(blob)
    f.truncate(size)
os.rename(os.path.join(corpus, "mixed-1g.bin.part"), os.path.join(corpus, "mixed-1g.bin"))
PY
/usr/bin/python3 - "$corpus" "$cli" <<'PY'
import hashlib, os, shutil, subprocess, sys, tempfile
corpus, cli = sys.argv[1], sys.argv[2]
expected = {}
for line in open(os.path.join(corpus, "pictures.sha256")):
    digest, name = line.split()
    expected[digest] = name
pictures = {}
for name in sorted(os.listdir(os.path.join(corpus, "pictures"))):
    if name.endswith((".jpg", ".mpo")):
        pictures[name] = open(os.path.join(corpus, "pictures", name), "rb").read()

def planted_in(data):
    # The pictures whose bytes the input holds whole (mixed-1g holds every one).
    if len(data) >= 1 << 30:
        return set(expected)
    have = set()
    for line in open(os.path.join(corpus, "pictures.sha256")):
        digest, name = line.split()
        base = name.split("#")[0]
        if pictures[base] in data:
            have.add(digest)
    return have

tools = {
    "recipes": lambda f, o: [cli, "-q", "-o", o, f],
    "structure": lambda f, o: [cli, "-q", "-m", "structure", "-o", o, f],
    "foremost": lambda f, o: ["foremost", "-Q", "-t", "jpg", "-i", f, "-o", o],
    "recoverjpeg": lambda f, o: ["recoverjpeg", "-q", "-b", "1", "-o", o, f],
}
print("| input | tool | wall s | cpu s | recall | junk |")
print("|---|---|---|---|---|---|")
for input_name in ["planted.bin", "concat.bin", "pictures.pdf", "stored.zip", "pictures.tar",
                   "mixed-1g.bin"]:
    path = os.path.join(corpus, input_name)
    data = open(path, "rb").read()
    want = planted_in(data)
    del data
    for tool, command in tools.items():
        out = tempfile.mkdtemp(prefix="korvex-structure-")
        if tool == "foremost":
            os.rmdir(out)
        timing = out + ".time"
        subprocess.run(["/usr/bin/time", "-f", "%e %U %S", "-o", timing] + command(path, out),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall, user, system = map(float, open(timing).read().split()[-3:])
        got = set()
        junk = 0
        for folder, _, files in os.walk(out):
            for f in files:
                if not f.lower().endswith(".jpg"):
                    continue
                digest = hashlib.sha256(open(os.path.join(folder, f), "rb").read()).hexdigest()
                if digest in want:
                    got.add(digest)
                else:
                    junk += 1
        shutil.rmtree(out, ignore_errors=True)
        os.remove(timing)
        print("| %s | %s | %.2f | %.2f | %d/%d | %d |" % (input_name, tool, wall, user + system,
                                                         len(got), len(want), junk))
PY

for kind in dense chained hopping; do
  file=$corpus/adversarial-$kind.bin
  [ -f "$file" ] || /usr/bin/python3 - "$kind" "$file" <<'PY'
import sys
kind, path = sys.argv[1], sys.argv[2]
blocks = {
    "dense": b"\xff\xd8\xff\xdb" + bytes(range(0x20, 0x2c)),
    # each SOI + APP0 ends on the next one's APP0: one run through the whole input
    "chained": b"\xff\xd8\xff\xe0\x00\x04",
    # each APP1 hops 64 KiB onto a later candidate's APP1: 4,096 runs side by side
    "hopping": b"\xff\xd8\xff\xe1\xff\xfe" + bytes(range(0x20, 0x2a)),
}
block = blocks[kind]
size = 64 << 20
open(path, "wb").write((block * (size // len(block) + 1))[:size])
PY
  for mode in recipes structure; do
    out=$(mktemp -d)
    /usr/bin/time -f "adversarial-$kind $mode: %e s wall, %U+%S s cpu" "$cli" -q -m "$mode" -o "$out" "$file"
    rm -rf "$out"
  done
done
