/*
 * Builds the demo input in one growing buffer: filler, then each picture followed by more filler,
 * so no two pictures touch. A picture's record takes the buffer's size as its offset, so it must
 * be made before the picture is appended.
 */
#include "samples/demo.h"

namespace korvex::samples {

Demo BuildDemo() {
  Demo demo;
  // The fixed seed, here and in each spec, is what makes the bytes repeat.
  Filler filler(0x4B6F72766578ull);
  auto add_filler = [&](size_t n, bool text) {
    const size_t at = demo.bytes.size();
    demo.bytes.resize(at + n);
    if (text) {
      filler.Text(demo.bytes.data() + at, n);
    } else {
      filler.Random(demo.bytes.data() + at, n);
    }
    // Never let filler touch a picture with an FF: it could join the picture's markers.
    demo.bytes[at] = 0x00;
    demo.bytes[at + n - 1] = 0x00;
  };

  add_filler(1500, true);
  for (size_t i = 0; i < kDemoRecipes.size(); ++i) {
    PictureSpec spec;
    spec.width = 40 + 8 * static_cast<int>(i % 5);
    spec.height = 32 + 8 * static_cast<int>(i % 3);
    spec.quality = 70 + 2 * static_cast<int>(i);
    spec.seed = 1000 + i;
    spec.noise = i % 2 == 0 ? 0 : 12;
    const Bytes image = WithLayout(EncodePicture(spec), kDemoRecipes[i]);
    demo.images.push_back({static_cast<int64_t>(demo.bytes.size()),
                           static_cast<int64_t>(image.size()), kDemoRecipes[i]});
    demo.bytes.insert(demo.bytes.end(), image.begin(), image.end());
    add_filler(700 + 300 * (i % 4), i % 2 == 1);
  }
  return demo;
}

}  // namespace korvex::samples
