#!/bin/bash
# Writes corpora of real JPEGs for the structure benchmark (bench/structure.sh) into DIR:
# pictures from Debian's encoders (cjpeg baseline, progressive, arithmetic, restart
# intervals, greyscale, 4:4:4/4:2:2/4:2:0; jpegtran; ImageMagick including CMYK; Pillow
# including MPO; exiftool adding Exif with a thumbnail, XMP, ICC and IPTC), then
#   planted.bin   the pictures in random filler, at random gaps
#   concat.bin    the pictures back to back
#   pictures.pdf  the JPEGs inside a PDF (img2pdf keeps their bytes)
#   stored.zip    a zip archive that stores them
#   pictures.tar  a tar archive
# and pictures.sha256: one line per picture (an MPO gives one per picture in it), its
# SHA-256 and name: the pictures a carver should give back, byte for byte.
# Usage: bench/make_real_corpus.sh DIR [COUNT]    (default COUNT 240; deterministic)
set -euo pipefail
dir=${1:?usage: make_real_corpus.sh DIR [COUNT]}
count=${2:-240}
need=(cjpeg jpegtran exiftool img2pdf zip)
missing=()
for tool in "${need[@]}"; do command -v "$tool" >/dev/null || missing+=("$tool"); done
[ -x /usr/bin/convert ] || missing+=(convert)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || missing+=(PIL)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get install -y --no-install-recommends libjpeg-turbo-progs libimage-exiftool-perl \
    imagemagick python3-pil img2pdf zip >/dev/null
fi
mkdir -p "$dir/pictures"
/usr/bin/python3 - "$dir" "$count" <<'PY'
import hashlib, os, random, struct, subprocess, sys, tarfile
from PIL import Image, ImageCms
out, count = sys.argv[1], int(sys.argv[2])
pics = os.path.join(out, "pictures")
rng = random.Random(1216)
im = "/usr/bin/convert"
sources = ["rose:", "logo:", "wizard:", "granite:", "netscape:"]

def run(*args, **kw):
    subprocess.run(args, check=True, **kw)

def ppm(k):
    path = os.path.join(pics, "src-%d.ppm" % k)
    w = rng.randrange(120, 900)
    run(im, rng.choice(sources), "-resize", "%dx%d!" % (w, w * 3 // 4), path)
    return path

srgb = os.path.join(pics, "srgb.icc")
open(srgb, "wb").write(ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes())
thumb = os.path.join(pics, "thumb.jpg")
run(im, "rose:", thumb)

kinds = ["baseline", "progressive", "arithmetic", "restart", "grey", "444", "422", "optimized",
         "jpegtran", "cmyk", "magick", "pillow", "mpo", "exif-thumb", "exif-all", "camera"]
names = []
for k in range(count):
    kind = kinds[k % len(kinds)]
    src = ppm(k)
    dst = os.path.join(pics, "%04d-%s.%s" % (k, kind, "mpo" if kind == "mpo" else "jpg"))
    q = str(rng.randrange(50, 96))
    cj = {"baseline": [], "progressive": ["-progressive"], "arithmetic": ["-arithmetic"],
          "restart": ["-restart", "2"], "grey": ["-grayscale"], "444": ["-sample", "1x1"],
          "422": ["-sample", "2x1"], "optimized": ["-optimize"]}
    if kind in cj:
        with open(dst, "wb") as f:
            run("cjpeg", "-quality", q, *cj[kind], src, stdout=f)
    elif kind == "jpegtran":
        tmp = dst + ".tmp"
        with open(tmp, "wb") as f:
            run("cjpeg", "-quality", q, src, stdout=f)
        with open(dst, "wb") as f:
            run("jpegtran", "-progressive", "-rotate", "90", tmp, stdout=f)
        os.remove(tmp)
    elif kind == "cmyk":
        run(im, src, "-colorspace", "CMYK", "-quality", q, dst)
    elif kind == "magick":
        run(im, src, "-quality", q, "-interlace", "JPEG", dst)
    elif kind in ("pillow", "mpo"):
        img = Image.open(src)
        if kind == "pillow":
            img.save(dst, quality=int(q))
        else:
            img.save(dst, format="MPO", save_all=True,
                     append_images=[img.transpose(Image.FLIP_LEFT_RIGHT)], quality=int(q))
    else:
        with open(dst, "wb") as f:
            run("cjpeg", "-quality", q, *(["-progressive"] if kind == "exif-all" else []), src, stdout=f)
        args = ["-Make=Korvex", "-thumbnailimage<=" + thumb]
        if kind == "exif-all":
            args += ["-XMP:Title=bench", "-IPTC:Keywords=bench", "-ICC_Profile<=" + srgb, "-Comment=bench"]
        if kind == "camera":
            args += ["-JFIF:all=", "-Model=Camera", "-DateTimeOriginal=2026:12:16 03:00:00"]
        run("exiftool", "-q", "-overwrite_original", *args, dst)
    os.remove(src)
    names.append(dst)

def pictures_in(data):
    # An MPO holds pictures back to back; each SOI at the top level starts one.
    parts, p = [], 0
    while p < len(data):
        q = 2
        start = p
        p += 2
        while True:
            code = data[p + 1]
            if code == 0xD9:
                p += 2
                break
            n = struct.unpack(">H", data[p + 2:p + 4])[0]
            p += 2 + n
            if code == 0xDA:
                while not (data[p] == 0xFF and data[p + 1] not in (0, 0xFF) and not 0xD0 <= data[p + 1] <= 0xD7):
                    p += 1
        parts.append(data[start:p])
    return parts

blobs = [open(n, "rb").read() for n in names]
with open(os.path.join(out, "pictures.sha256"), "w") as f:
    for n, b in zip(names, blobs):
        for i, part in enumerate(pictures_in(b)):
            f.write("%s  %s#%d\n" % (hashlib.sha256(part).hexdigest(), os.path.basename(n), i))

def filler(n):
    return bytes(rng.randrange(0, 255) for _ in range(n))  # no FF: no false candidate

with open(os.path.join(out, "planted.bin"), "wb") as f:
    for b in blobs:
        f.write(os.urandom(0) + filler(rng.randrange(0, 5000)))
        f.write(b)
    f.write(filler(1000))
with open(os.path.join(out, "concat.bin"), "wb") as f:
    for b in blobs:
        f.write(b)
jpegs = [n for n in names if not n.endswith(".mpo")]
run("img2pdf", "-o", os.path.join(out, "pictures.pdf"), *jpegs)
zpath = os.path.join(out, "stored.zip")
if os.path.exists(zpath):
    os.remove(zpath)
run("zip", "-q", "-0", "-j", zpath, *names)
with tarfile.open(os.path.join(out, "pictures.tar"), "w") as t:
    for n in names:
        t.add(n, arcname=os.path.basename(n))
print("%d pictures in %s" % (len(names), out))
PY
