#include "cli/gallery_file.h"

#include "cli/inputs.h"
#include "cli/report_file.h"

namespace cli {

std::streambuf::int_type GalleryFile::SpoolBuffer::overflow(int_type ch) {
  sync();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int GalleryFile::SpoolBuffer::sync() {
  if (pptr() > pbase())
    spool_.Append(std::string_view(pbase(), static_cast<size_t>(pptr() - pbase())));
  setp(block_, block_ + sizeof block_);
  return 0;
}

GalleryFile::GalleryFile(const Options& options, const std::string& started)
    : path_(options.gallery_file), writer_(stream_, options.gallery_file, kSpoolName) {
  // A failed write to the spool must reach the batch as it is, not as a stream state.
  stream_.exceptions(std::ios::badbit);
  GalleryRun run;
  run.inputs = options.inputs;
  run.mode = options.structure ? "structure" : "recipes";
  run.output_folder = options.output_dir;
  run.dry_run = options.dry_run;
  run.verify = options.verify;
  run.started = started;
  writer_.Begin(run);
}

void GalleryFile::BeginInput(const std::string& input) { writer_.BeginInput(input); }

void GalleryFile::Image(const FileResult& so_far, const ImageResult& image, const ImageSpan& span) {
  const carving::ImageRecord& record = image.record;
  GalleryTile tile = MakeTile(record, span, so_far.dry_run ? std::string() : so_far.output_folder,
                              image.sha256, image.check);
  // A picture written from a file system's record has no recipe or layout: its tile names
  // the file it was.
  if (image.recorded != nullptr) {
    tile.kind = "file " + image.recorded->path + (image.recorded->deleted ? " (deleted)" : "");
  }
  writer_.Tile(std::move(tile));
}

void GalleryFile::EndInput(const GalleryInputEnd& end) { writer_.EndInput(end); }

std::optional<std::string> GalleryFile::Publish(const GallerySummary& summary,
                                                carving::FileSystem& fs) {
  writer_.Finish(summary);
  stream_.flush();
  return PublishOutput({path_, "--gallery", "the gallery"}, fs,
                       [&](const auto& sink) { spool_.Drain(sink); });
}

}  // namespace cli
