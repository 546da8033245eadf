// Writes the demo input and lists what is planted in it:
//   korvex-make-demo FILE
#include <cstdio>
#include <fstream>
#include <iostream>

#include "samples/demo.h"
#include "testing/recipe_layouts.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: korvex-make-demo FILE\n";
    return 2;
  }
  using namespace korvex::samples;
  try {
    const Demo demo = BuildDemo();
    for (const PlantedImage& image : demo.images) {
      if (!Decodes({demo.bytes.data() + image.offset, static_cast<size_t>(image.length)})) {
        std::cerr << "picture at " << image.offset << " does not decode\n";
        return 1;
      }
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(demo.bytes.data()),
              static_cast<std::streamsize>(demo.bytes.size()));
    out.close();
    if (!out) {
      std::cerr << "cannot write " << argv[1] << "\n";
      return 1;
    }
    std::printf("%s: %zu bytes, %zu pictures\n", argv[1], demo.bytes.size(), demo.images.size());
    for (const PlantedImage& image : demo.images) {
      std::printf("  offset %7lld  length %6lld  recipe %2d  %s\n",
                  static_cast<long long>(image.offset), static_cast<long long>(image.length),
                  image.recipe, carving::testing::LayoutName(image.recipe).c_str());
    }
  } catch (const std::exception& e) {
    std::cerr << "korvex-make-demo: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
