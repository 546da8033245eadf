#include "cli/gallery_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/inputs.h"

namespace cli {

std::optional<std::string> RefuseGalleryPath(const std::string& path) {
  if (path.empty()) return "--gallery: the file name is empty";
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return "--gallery: " + path + " exists; it is not replaced";
  return std::nullopt;
}

GalleryFile::GalleryFile(const Options& options, const std::string& started)
    : path_(options.gallery_file) {
  namespace fs = std::filesystem;
  const fs::path page(path_);
  const fs::path folder = page.has_parent_path() ? page.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  temporary_ = (folder / (".korvex-" + std::to_string(::getpid()) + "-gallery.part")).string();
  const int fd =
      ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error_ = "cannot write the gallery " + path_ + ": " + std::strerror(errno);
    temporary_.clear();
    return;
  }
  ::close(fd);
  stream_.open(temporary_, std::ios::binary | std::ios::out | std::ios::trunc);
  writer_.emplace(stream_, path_);
  GalleryRun run;
  run.inputs = options.inputs;
  run.mode = "recipes";
  run.output_folder = options.output_dir;
  run.dry_run = options.dry_run;
  run.verify = options.verify;
  run.started = started;
  writer_->Begin(run);
}

GalleryFile::~GalleryFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void GalleryFile::BeginInput(const std::string& input) {
  if (writer_) writer_->BeginInput(input);
}

void GalleryFile::Image(const FileResult& so_far, const ImageResult& image) {
  if (!writer_) return;
  const carving::ImageRecord& record = image.record;
  const ImageSpan span =
      so_far.dry_run ? ImageSpan{so_far.input, record.offset, record.length}
                     : ImageSpan{JoinPath(so_far.output_folder, record.file), 0, record.length};
  writer_->Tile(MakeTile(record, span, so_far.dry_run ? std::string() : so_far.output_folder,
                         image.sha256, image.check));
}

void GalleryFile::EndInput(const GalleryInputEnd& end) {
  if (writer_) writer_->EndInput(end);
}

std::optional<std::string> GalleryFile::Publish(const GallerySummary& summary) {
  if (!writer_) return error_;
  writer_->Finish(summary);
  stream_.close();
  if (stream_.fail()) return "cannot write the gallery " + path_;
  // A hard link gives the page its name only if the name is still free.
  if (::link(temporary_.c_str(), path_.c_str()) != 0) {
    return "cannot write the gallery " + path_ + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace cli
