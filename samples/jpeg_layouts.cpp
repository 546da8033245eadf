/*
 * Makes the JPEG samples and the filler they are planted in. EncodePicture draws a picture from a
 * seed and compresses it; WithLayout cuts such a stream into parts with Split and joins them again
 * in the marker order of a recipe, adding small hand-written segments. Decodes tells whether a
 * result is still a readable JPEG. Filler supplies both the picture's random numbers and the bytes
 * for around it, and its random bytes are scrubbed so that they do not look like the start of an
 * image.
 */
#include "samples/jpeg_layouts.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "carving/markers.h"
#include "testing/builders.h"
#include "testing/recipe_layouts.h"

namespace korvex::samples {

namespace {

// Owns a TurboJPEG handle and destroys it on the way out, exceptions included. Copying is off
// because two owners would destroy one handle twice.
struct TjHandle {
  explicit TjHandle(tjhandle h) : handle(h) {}
  ~TjHandle() {
    if (handle != nullptr) tjDestroy(handle);
  }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
  tjhandle handle;
};

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A segment with the given content (testing/builders.h says how one is laid out).
Bytes Segment(uint8_t code, std::string_view content) {
  return carving::testing::Segment(code, Bytes(content.begin(), content.end()));
}

using namespace std::string_view_literals;

// The extra segments that real cameras and editors write. None holds an FF byte.
Bytes ExifApp1() {  // "Exif", then a little-endian TIFF header with one empty directory
  // The sv suffix keeps the literal's full length, zeros included; taken as a plain C string, the
  // content would end after Exif.
  return Segment(carving::kApp1, "Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0"sv);
}
Bytes XmpApp1() {
  return Segment(carving::kApp1,
                 "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"sv);
}
Bytes IccApp2() {  // the first of one chunk; the profile itself is left out
  return Segment(carving::kApp2, "ICC_PROFILE\0\x01\x01"sv);
}
Bytes DuckyApp12() { return Segment(carving::kApp12, "Ducky\0\x01\0\x04\0\0\0\x3C\0\0"sv); }
Bytes PhotoshopApp13() {
  // The literal is split after \x00 because a hex escape takes all the hex digits that follow it,
  // and would swallow the 8 and B of 8BIM.
  return Segment(carving::kApp13,
                 "Photoshop 3.0\x00"
                 "8BIM\x04\x04\0\0\0\0\0\0"sv);
}
Bytes AdobeApp14() {  // version 100, no flags, transform 1 (YCbCr)
  return Segment(carving::kApp14, "Adobe\0\x64\0\0\0\0\x01"sv);
}
Bytes Comment() { return Segment(carving::kCom, "made by the Korvex sample generator"sv); }

// The encoder's stream, taken apart.
struct Parts {
  Bytes app0;  // JFIF, length 16
  Bytes dqt;   // every DQT segment, in order
  Bytes sof0;
  Bytes tail;  // DHT segments, SOS, the scan and EOI
};

// Walks the segments from just after SOI to the first DHT or SOS, and throws on a segment it does
// not know, so that no part of the header is dropped silently.
Parts Split(const Bytes& jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != carving::kMarkerPrefix || jpeg[1] != carving::kSoi) {
    throw std::runtime_error("not a JPEG stream");
  }
  Parts parts;
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != carving::kMarkerPrefix)
      throw std::runtime_error("unexpected byte between segments");
    const uint8_t code = jpeg[at + 1];
    if (code == carving::kDht || code == carving::kSos) {  // the rest stays as it is
      parts.tail.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
      break;
    }
    // The length field counts its own two bytes but not the marker's two, so an APP0 of length 16
    // takes up 18 bytes, the size asked for below.
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    const auto begin = jpeg.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = begin + static_cast<std::ptrdiff_t>(length + 2);
    switch (code) {
      case carving::kApp0:
        parts.app0.assign(begin, end);
        break;
      case carving::kDqt:
        parts.dqt.insert(parts.dqt.end(), begin, end);
        break;
      case carving::kSof0:
        parts.sof0.assign(begin, end);
        break;
      default:
        throw std::runtime_error("unexpected segment in the encoder's stream");
    }
    at += length + 2;
  }
  if (parts.app0.size() != 18 || parts.dqt.empty() || parts.sof0.empty() || parts.tail.empty()) {
    throw std::runtime_error("the encoder's stream lacks a part");
  }
  return parts;
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

Bytes EncodePicture(const PictureSpec& spec) {
  const int w = spec.width, h = spec.height;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  // The draws come from one sequence, so adding, removing or reordering one changes the picture
  // that a seed gives.
  Filler random(spec.seed);
  const int hue = static_cast<int>(random.Next() % 256);
  const int cx = static_cast<int>(random.Next() % static_cast<uint64_t>(w));
  const int cy = static_cast<int>(random.Next() % static_cast<uint64_t>(h));
  // For 40 by 32 pixels the remainder is 0 to 16, and the radius 4 to 20.
  const int radius =
      4 + static_cast<int>(random.Next() % static_cast<uint64_t>(1 + std::min(w, h) / 2));
  const int stripe = 4 + static_cast<int>(random.Next() % 16);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p =
          &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
      const bool in_disc = (x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius;
      const bool in_stripe = ((x + y) / stripe) % 2 == 0;
      int r = (x * 255) / std::max(1, w - 1);
      int g = (y * 255) / std::max(1, h - 1);
      int b = hue;
      if (in_disc) r = 255 - r, g = hue, b = 255 - b;
      if (in_stripe) b = (b + 64) % 256;
      if (spec.noise > 0) {
        // One draw serves three channels from different bits. With noise 12, span is 25 and each
        // channel moves by -12 to 12, which can leave 0 to 255 and is why the values are clamped.
        const uint64_t n = random.Next();
        const auto span = static_cast<uint64_t>(2 * spec.noise + 1);
        r += static_cast<int>(n % span) - spec.noise;
        g += static_cast<int>((n >> 16) % span) - spec.noise;
        b += static_cast<int>((n >> 32) % span) - spec.noise;
      }
      p[0] = Clamp(r), p[1] = Clamp(g), p[2] = Clamp(b);
    }
  }

  TjHandle tj(tjInitCompress());
  if (tj.handle == nullptr) throw std::runtime_error("cannot start the JPEG encoder");
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  // A null out asks the library to allocate the buffer, which tjFree releases on both paths. The
  // pitch of 0 means rows without padding.
  if (tjCompress2(tj.handle, rgb.data(), w, 0, h, TJPF_RGB, &out, &out_size, TJSAMP_420,
                  spec.quality, 0) != 0) {
    const std::string message = tjGetErrorStr2(tj.handle);
    tjFree(out);
    throw std::runtime_error("JPEG encoder: " + message);
  }
  Bytes jpeg(out, out + out_size);
  tjFree(out);
  return jpeg;
}

// Every layout ends with the encoder's DHT, SOS, scan and EOI. The encoder's own APP0,
// DQT and SOF0 stand where the layout names them; the other segments are the ones that
// real cameras and editors write (the first APP1 of a layout is Exif, a second one XMP).
Bytes WithLayout(const Bytes& jpeg, int recipe) {
  const std::span<const uint8_t> layout = carving::testing::LayoutOf(recipe);
  if (layout.empty()) throw std::runtime_error("no layout for recipe " + std::to_string(recipe));
  const Parts p = Split(jpeg);
  Bytes out;
  out.reserve(jpeg.size() + 512);
  out.push_back(carving::kMarkerPrefix);
  out.push_back(carving::kSoi);
  int app1_seen = 0;
  for (uint8_t code : layout) {
    switch (code) {
      case carving::kApp0:
        Append(out, p.app0);
        break;
      case carving::kDqt:
        Append(out, p.dqt);
        break;
      case carving::kSof0:
        Append(out, p.sof0);
        break;
      case carving::kApp1:
        Append(out, app1_seen++ == 0 ? ExifApp1() : XmpApp1());
        break;
      case carving::kApp2:
        Append(out, IccApp2());
        break;
      case carving::kApp12:
        Append(out, DuckyApp12());
        break;
      case carving::kApp13:
        Append(out, PhotoshopApp13());
        break;
      case carving::kApp14:
        Append(out, AdobeApp14());
        break;
      case carving::kCom:
        Append(out, Comment());
        break;
      default:
        throw std::runtime_error("no sample segment for a layout's marker");
    }
  }
  Append(out, p.tail);
  return out;
}

// The header is read first because its width and height fix the size of the pixel buffer. The
// output pointers may be null, and are written only when the whole stream decodes.
bool Decodes(std::span<const uint8_t> jpeg, int* width, int* height) {
  TjHandle tj(tjInitDecompress());
  if (tj.handle == nullptr) return false;
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.handle, jpeg.data(), jpeg.size(), &w, &h, &subsamp, &colorspace) !=
      0) {
    return false;
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  if (tjDecompress2(tj.handle, jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0) != 0) {
    return false;  // warnings count as failures too: a damaged stream must not pass
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return true;
}

void ScrubCandidates(uint8_t* bytes, size_t n) {
  // The test adds to i because n - 2 would wrap for n below 2. A cleared byte is neither FF nor
  // D8, so it cannot make a new candidate, and one walk is enough.
  for (size_t i = 0; i + 2 < n; ++i) {
    if (bytes[i] == carving::kMarkerPrefix && bytes[i + 1] == carving::kSoi &&
        bytes[i + 2] == carving::kMarkerPrefix)
      bytes[i + 2] = 0x00;
  }
}

void Filler::Random(uint8_t* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t v = Next();
    std::memcpy(out + i, &v, 8);
  }
  if (i < n) {
    const uint64_t v = Next();
    std::memcpy(out + i, &v, n - i);
  }
  // Comes last and covers the whole range, since a candidate can straddle two 8-byte words. It
  // sees just this call's bytes, so a caller must guard the edges.
  ScrubCandidates(out, n);
}

void Filler::Text(uint8_t* out, size_t n) {
  static constexpr char kAlphabet[] = "etaoinshrdlu cmfwypvbgkqjxz ETAOIN 0123456789 .,;\n";
  constexpr uint64_t kLetters = sizeof kAlphabet - 1;
  uint64_t bits = 0;
  for (size_t i = 0; i < n; ++i) {
    // One draw gives four letters, 16 bits each, and is renewed before the fifth. The alphabet is
    // plain ASCII, so the text holds no FF and needs no scrubbing.
    if (i % 4 == 0) bits = Next();
    out[i] = static_cast<uint8_t>(kAlphabet[(bits & 0xFFFF) % kLetters]);
    bits >>= 16;
  }
}

}  // namespace korvex::samples
