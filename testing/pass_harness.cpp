#include "testing/pass_harness.h"

#include "carving/file_error.h"

namespace carving::testing {

PassRun CarvePass(FileSystem& fs, const std::string& input, PassOptions options,
                  PassObserver* observer) {
  RecordingProgress progress;
  PassRun run;
  ExtractionPass pass(fs, progress, std::move(options), observer);
  try {
    pass.Run(input);
    run.result_text = pass.ResultText();
  } catch (const FileError& e) {
    run.error = e.what();
  }
  run.written = pass.ImagesWritten();
  run.stopped = pass.Stopped();
  run.stop_offset = pass.StopOffset();
  run.records = pass.Images();
  for (const ImageRecord& r : run.records) run.images.push_back({r.offset, r.length, r.recipe});
  run.gauge = progress.values;
  run.walk_steps = pass.WalkSteps();
  return run;
}

PassRun RunPass(MemoryFileSystem& fs, const Bytes& input, PassOptions options) {
  fs.AddFile("in.bin", input);
  fs.AddFolder("out");
  options.output_folder = "out";
  return CarvePass(fs, "in.bin", std::move(options));
}

PassRun RunPass(const Bytes& input, PassOptions options) {
  MemoryFileSystem fs;
  return RunPass(fs, input, std::move(options));
}

}  // namespace carving::testing
