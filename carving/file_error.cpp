#include "carving/file_error.h"

#include <cerrno>

#include "carving/texts.h"

namespace carving {

std::string FileErrorMessage(int error_code) {
  switch (error_code) {
    case ENOENT:
      return std::string(texts::kFileNotFound);
    case kPathNotFound:
    case ENOTDIR:
    case ENAMETOOLONG:
      return std::string(texts::kInvalidFilename);
    case EMFILE:
    case ENFILE:
      return std::string(texts::kTooManyOpenFiles);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return std::string(texts::kFileAccessDenied);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return std::string(texts::kDiskFull);
    case kNotRegularFile:
      return std::string(texts::kNotRegularFile);
    case kFileReplaced:
      return std::string(texts::kFileReplaced);
    default:
      return texts::IoError(error_code);
  }
}

void ThrowFileError(int error_code) { throw FileError(FileErrorMessage(error_code)); }

}  // namespace carving
