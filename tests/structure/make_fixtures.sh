#!/bin/bash
# Writes the real encoder outputs that the structure tests carve, into fixtures/ beside
# this script. They are checked in; run this only to make them anew (Debian 12 packages:
# libjpeg-turbo-progs, imagemagick, python3-pil, libimage-exiftool-perl).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/fixtures
im=/usr/bin/convert  # ImageMagick itself, whatever else is first on PATH
py=/usr/bin/python3  # the Debian Python that python3-pil serves
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/*.jpg "$out"/*.mpo

"$im" rose: "$work/rose.ppm"                      # 70x46, built into ImageMagick
"$im" rose: -resize 40x26 "$work/small.ppm"

cjpeg -quality 85 "$work/rose.ppm" >"$out/cjpeg-baseline.jpg"
cjpeg -progressive "$work/rose.ppm" >"$out/cjpeg-progressive.jpg"
cjpeg -arithmetic "$work/rose.ppm" >"$out/cjpeg-arithmetic.jpg"
cjpeg -restart 1 "$work/rose.ppm" >"$out/cjpeg-restart.jpg"
cjpeg -grayscale "$work/rose.ppm" >"$out/cjpeg-grey.jpg"
cjpeg -sample 1x1 "$work/rose.ppm" >"$out/cjpeg-444.jpg"
cjpeg -sample 2x1 "$work/rose.ppm" >"$out/cjpeg-422.jpg"
cjpeg -sample 2x2 -optimize "$work/rose.ppm" >"$out/cjpeg-420-optimized.jpg"
cjpeg -quality 100 -dct float -smooth 10 "$work/rose.ppm" >"$out/cjpeg-q100.jpg"
jpegtran -progressive -copy all "$out/cjpeg-baseline.jpg" >"$out/jpegtran-progressive.jpg"
jpegtran -rotate 90 -trim "$out/cjpeg-444.jpg" >"$out/jpegtran-rotated.jpg"

"$im" rose: -colorspace CMYK -quality 80 "$out/imagemagick-cmyk.jpg"   # APP14 Adobe first
"$im" rose: -quality 70 -interlace JPEG "$out/imagemagick-progressive.jpg"

"$py" - "$work" "$out" <<'PY'
import io, struct, sys
from PIL import Image, ImageCms
work, out = sys.argv[1], sys.argv[2]
rose = Image.open(work + "/rose.ppm")
rose.save(out + "/pillow-default.jpg")
rose.save(out + "/pillow-q95-444.jpg", quality=95, subsampling=0)
# An MPO: two pictures, the first with the MP index in APP2.
left = rose
right = rose.transpose(Image.FLIP_LEFT_RIGHT)
left.save(out + "/pillow-stereo.mpo", format="MPO", save_all=True, append_images=[right])
# An sRGB profile for exiftool to embed.
ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
open(work + "/srgb.icc", "wb").write(ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes())

# A Motion-JPEG-style frame: the standard tables are left out (cjpeg without -optimize
# codes with them), an AVI1 APP0 leads.
def segments(data):
    p, segs = 2, []
    while True:
        code = data[p + 1]
        if code == 0xDA:
            segs.append((code, data[p:]))
            return segs
        n = struct.unpack(">H", data[p + 2:p + 4])[0]
        segs.append((code, data[p:p + 2 + n]))
        p += 2 + n
src = open(out + "/cjpeg-baseline.jpg", "rb").read()
avi1 = b"\xff\xe0" + struct.pack(">H", 16) + b"AVI1" + bytes(10)
body = b"".join(s for c, s in segments(src) if c not in (0xC4, 0xE0))
open(out + "/mjpeg-frame-no-dht.jpg", "wb").write(b"\xff\xd8" + avi1 + body)
PY

# Camera style: Exif (with a JPEG thumbnail) first, no JFIF; then the same with the JFIF
# header kept, where the thumbnail's EOI comes before the picture's.
cjpeg -quality 60 "$work/small.ppm" >"$work/thumb.jpg"
cp "$out/cjpeg-420-optimized.jpg" "$out/exif-camera.jpg"
exiftool -q -overwrite_original -JFIF:all= -Make=Korvex -Model=Fixture \
  -DateTimeOriginal="2026:12:16 03:00:00" "-ThumbnailImage<=$work/thumb.jpg" "$out/exif-camera.jpg"
cp "$out/cjpeg-baseline.jpg" "$out/jfif-exif-thumbnail.jpg"
exiftool -q -overwrite_original -Make=Korvex "-ThumbnailImage<=$work/thumb.jpg" \
  "$out/jfif-exif-thumbnail.jpg"
# Everything at once: Exif thumbnail, XMP, ICC profile, IPTC (Photoshop APP13), a comment.
cp "$out/cjpeg-progressive.jpg" "$out/exiftool-all.jpg"
exiftool -q -overwrite_original -Make=Korvex "-ThumbnailImage<=$work/thumb.jpg" \
  -XMP:Title="A rose" -IPTC:Keywords=rose -IPTC:City=Nowhere "-ICC_Profile<=$work/srgb.icc" \
  -Comment="carved by structure" "$out/exiftool-all.jpg"
# APP1 then COM, no JFIF.
cp "$out/cjpeg-grey.jpg" "$out/exif-comment.jpg"
exiftool -q -overwrite_original -JFIF:all= -Make=Korvex -Comment="a comment" "$out/exif-comment.jpg"

ls -l "$out"
