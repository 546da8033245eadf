/*
 * Turns a JPEG, from a span or from memory, into a small JPEG for preview. The span form reads the
 * bytes and hands them to the memory form, or reads just the start of an overlong picture to learn
 * its size. The memory form parses the header, applies the size limits, decodes at a reduced
 * scale, averages down to the final size and encodes again. A failure comes back as a note with no
 * JPEG, beside the width and height if the header gave them.
 */
#include "cli/thumbnail.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "carving_jpeg/decode_budget.h"
#include "cli/numbers.h"

namespace cli {

namespace {

constexpr int kQuality = 60;
// Enough for any header before the frame: a few APPn segments of at most 64 KiB each.
constexpr size_t kHeaderBytes = size_t{1} << 20;

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Rows run without padding and channels are interleaved: channel c of pixel (x, y) is at (y *
// width + x) * channels + c. Shrink and the pitch of 0 given to TurboJPEG both rely on this.
struct Pixels {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 (grey) or 3 (RGB)
  std::vector<unsigned char> data;
};

// The smallest decode that still gives at least kThumbnailSide pixels on the longer side
// (1/8 for photographs); a small image decodes whole.
tjscalingfactor ChooseScale(int width, int height) {
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  // Full size is the fallback, when the list is null or each reduction would fall below
  // kThumbnailSide. Were that limit 256, a 4000-pixel side would take 1/8, which gives 500.
  tjscalingfactor best{1, 1};
  int best_side = std::max(width, height);
  for (int i = 0; factors != nullptr && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num > f.denom) continue;
    const int side = TJSCALED(std::max(width, height), f);
    if (side >= kThumbnailSide && side < best_side) {
      best = f;
      best_side = side;
    }
  }
  return best;
}

// Adobe's CMYK is stored inverted, as nearly every CMYK JPEG is.
void CmykToRgb(const std::vector<unsigned char>& cmyk, std::vector<unsigned char>& rgb) {
  rgb.resize(cmyk.size() / 4 * 3);
  for (size_t i = 0, o = 0; i + 3 < cmyk.size(); i += 4, o += 3) {
    const unsigned k = cmyk[i + 3];
    // Stored values are inverted, so 255 means no ink and a plain product gives the light left:
    // 200 with k at 128 becomes 200 * 128 / 255 = 100.
    for (size_t c = 0; c < 3; ++c) rgb[o + c] = static_cast<unsigned char>(cmyk[i + c] * k / 255);
  }
}

// Averages boxes of source pixels into a picture whose longer side is at most
// kThumbnailSide.
Pixels Shrink(const Pixels& source) {
  const int longer = std::max(source.width, source.height);
  if (longer <= kThumbnailSide) return source;
  Pixels out;
  out.channels = source.channels;
  // The product is taken in 64 bits so that a large side cannot overflow. The floor of 1 matters
  // for thin pictures: with a limit of 256, 10000 by 3 would otherwise get a height of 3 * 256 /
  // 10000 = 0.
  out.width = std::max(1, static_cast<int>(int64_t{source.width} * kThumbnailSide / longer));
  out.height = std::max(1, static_cast<int>(int64_t{source.height} * kThumbnailSide / longer));
  const size_t channels = static_cast<size_t>(source.channels);
  out.data.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * channels);
  for (int y = 0; y < out.height; ++y) {
    // Each box ends where the next begins, so every source row is used once: 10 rows into 4 give
    // 0-2, 2-5, 5-7 and 7-10, the end excluded. Holding y1 above y0 keeps the divisor n from being
    // zero.
    const int y0 = static_cast<int>(int64_t{y} * source.height / out.height);
    const int y1 = std::max(y0 + 1, static_cast<int>(int64_t{y + 1} * source.height / out.height));
    for (int x = 0; x < out.width; ++x) {
      const int x0 = static_cast<int>(int64_t{x} * source.width / out.width);
      const int x1 = std::max(x0 + 1, static_cast<int>(int64_t{x + 1} * source.width / out.width));
      for (size_t c = 0; c < channels; ++c) {
        uint64_t sum = 0;
        for (int sy = y0; sy < y1; ++sy) {
          const size_t row = static_cast<size_t>(sy) * static_cast<size_t>(source.width);
          for (int sx = x0; sx < x1; ++sx) {
            sum += source.data[(row + static_cast<size_t>(sx)) * channels + c];
          }
        }
        const uint64_t n = static_cast<uint64_t>(y1 - y0) * static_cast<uint64_t>(x1 - x0);
        out.data[(static_cast<size_t>(y) * static_cast<size_t>(out.width) +
                  static_cast<size_t>(x)) *
                     channels +
                 c] = static_cast<unsigned char>(sum / n);
      }
    }
  }
  return out;
}

std::string Encode(const Pixels& pixels, std::string* error) {
  Handle handle(tjInitCompress());
  if (!handle) {
    *error = "no encoder";
    return {};
  }
  // A null buffer makes TurboJPEG allocate the output itself, so it has to be released with
  // tjFree, on failure too. An empty return value tells the caller that encoding failed.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool grey = pixels.channels == 1;
  const int status = tjCompress2(handle.get(), pixels.data.data(), pixels.width, 0, pixels.height,
                                 grey ? TJPF_GRAY : TJPF_RGB, &buffer, &size,
                                 grey ? TJSAMP_GRAY : TJSAMP_420, kQuality, TJFLAG_FASTDCT);
  std::string jpeg;
  if (status == 0) {
    jpeg.assign(reinterpret_cast<const char*>(buffer), size);
  } else {
    *error = tjGetErrorStr2(handle.get());
  }
  tjFree(buffer);
  return jpeg;
}

}  // namespace

Thumbnail MakeThumbnail(const unsigned char* data, size_t size) {
  Thumbnail thumb;
  Handle handle(tjInitDecompress());
  if (!handle) {
    thumb.note = "no decoder";
    return thumb;
  }
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &width, &height,
                          &subsampling, &colorspace) != 0) {
    thumb.note = std::string("no frame header (") + tjGetErrorStr2(handle.get()) + ")";
    return thumb;
  }
  // Set before the limits are checked, so that a picture refused below still reports its
  // dimensions.
  thumb.width = width;
  thumb.height = height;
  const int64_t pixels = int64_t{width} * height;
  // Both limits come before any pixel buffer is allocated, since the header alone decides how
  // large that would be. The second ties the declared area to the file's length, so a tiny file
  // cannot claim a huge picture.
  if (pixels > kMaxPixels || pixels > kMaxPixelsPerByte * static_cast<int64_t>(size)) {
    thumb.note = "suspect: declares " + std::to_string(width) + "\u00d7" + std::to_string(height) +
                 " in " + WithThousands(static_cast<int64_t>(size)) + " bytes";
    return thumb;
  }

  // TurboJPEG cannot be capped: a picture of several scans whose coefficients, beside its
  // bytes, exceed the budget is not decoded.
  if (const int64_t needed =
          carving::WholeCoefficientBytes(data, size) + static_cast<int64_t>(size);
      needed > carving::kDecodeMemoryBudget) {
    thumb.note = "too large to preview (" + carving::BudgetText(needed) + ")";
    return thumb;
  }
  const tjscalingfactor scale = ChooseScale(width, height);
  Pixels decoded;
  // TJSCALED rounds up, so 1001 at 1/8 gives 126. The buffer and the decode call must use these
  // same sizes, as TurboJPEG picks its scale from them.
  decoded.width = TJSCALED(width, scale);
  decoded.height = TJSCALED(height, scale);
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const bool grey = colorspace == TJCS_GRAY;
  // TurboJPEG does not convert CMYK or YCCK to RGB, so these decode to four bytes a pixel. The
  // channel count of 3 below describes the data after CmykToRgb.
  const int format = cmyk ? TJPF_CMYK : grey ? TJPF_GRAY : TJPF_RGB;
  decoded.channels = grey ? 1 : 3;
  std::vector<unsigned char> raw(static_cast<size_t>(decoded.width) *
                                 static_cast<size_t>(decoded.height) *
                                 static_cast<size_t>(tjPixelSize[format]));
  // TJFLAG_LIMITSCANS makes the decoder give up on a progressive picture with an excessive number
  // of scans, which could otherwise take very long.
  const int status = tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), raw.data(),
                                   decoded.width, 0, decoded.height, format,
                                   TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE | TJFLAG_LIMITSCANS);
  if (status != 0) {
    // A warning leaves a whole picture behind (what could not be decoded is grey); an
    // error may leave nothing usable.
    if (tjGetErrorCode(handle.get()) != TJERR_WARNING) {
      thumb.note = std::string("cannot be decoded (") + tjGetErrorStr2(handle.get()) + ")";
      return thumb;
    }
    thumb.partial = true;
  }
  if (cmyk) {
    CmykToRgb(raw, decoded.data);
  } else {
    decoded.data = std::move(raw);
  }
  std::string error;
  // The scaled decode may still be larger than wanted; Shrink brings it down to the exact limit.
  thumb.jpeg = Encode(Shrink(decoded), &error);
  if (thumb.jpeg.empty()) thumb.note = "cannot be encoded (" + error + ")";
  return thumb;
}

Thumbnail MakeThumbnail(const ImageSpan& span) {
  SpanReader reader(span);
  if (!reader.ok()) {
    Thumbnail thumb;
    thumb.note = "cannot be read (" + reader.error() + ")";
    return thumb;
  }
  const bool too_long = span.length > kMaxPreviewBytes;
  // A negative length counts as zero, as the cast to size_t would otherwise turn it into an
  // enormous allocation.
  const size_t wanted =
      too_long ? kHeaderBytes : static_cast<size_t>(std::max<int64_t>(span.length, 0));
  std::vector<unsigned char> bytes(wanted);
  size_t got = 0;
  // A read may return less than asked for, so it repeats until the buffer is full or nothing more
  // comes. Zero can mean the end or a failure, which the error text tells apart afterwards.
  while (got < wanted) {
    const size_t n = reader.Read(bytes.data() + got, wanted - got);
    if (n == 0) break;
    got += n;
  }
  if (!reader.error().empty()) {
    Thumbnail thumb;
    thumb.note = "cannot be read (" + reader.error() + ")";
    return thumb;
  }
  // Passes the count really read, which is below the span's length when the data ends early.
  if (!too_long) return MakeThumbnail(bytes.data(), got);
  // Only the header was read: the size is known, the picture is not previewed.
  Thumbnail thumb;
  Handle handle(tjInitDecompress());
  int subsampling = 0, colorspace = 0;
  if (handle && tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(got),
                                    &thumb.width, &thumb.height, &subsampling, &colorspace) != 0) {
    // A failed parse may have left values behind; zero says the size is unknown.
    thumb.width = thumb.height = 0;
  }
  thumb.note = "too long to preview (" + WithThousands(span.length) + " bytes)";
  return thumb;
}

}  // namespace cli
