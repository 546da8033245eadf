// Runs one pass over each file as the command line does and prints one JSON object per
// file, so the benchmark can time the engine even where korvex-cli is not built.
//   korvex-bench-carve OUTPUT_DIR FILE...
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "carving/extraction_pass.h"
#include "carving/file_error.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: korvex-bench-carve OUTPUT_DIR FILE...\n";
    return 2;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    carving::NullProgress progress;
    carving::ExtractionPass pass(carving::RealFileSystem(), progress, {.output_folder = argv[1]});
    try {
      pass.Run(argv[i]);
    } catch (const carving::FileError& e) {
      std::cerr << argv[i] << ": " << e.what() << "\n";
      status = 1;
      continue;
    }
    nlohmann::json images = nlohmann::json::array();
    for (const carving::ImageRecord& r : pass.Images()) {
      images.push_back({{"number", r.number},
                        {"file", r.file},
                        {"offset", r.offset},
                        {"length", r.length},
                        {"recipe", r.recipe}});
    }
    const nlohmann::json line = {{"input", argv[i]},
                                 {"size", pass.InputSize()},
                                 {"count", pass.ImagesWritten()},
                                 {"images", images}};
    std::cout << line.dump() << "\n";
  }
  return status;
}
