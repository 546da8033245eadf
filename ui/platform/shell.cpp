#include "ui/platform/shell.h"

#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <cstring>

bool ShellExecuteA(QWidget*, const char* operation, const char* file, const char*, const char*,
                   int) {
  if (file == nullptr) return false;
  if (operation != nullptr && std::strcmp(operation, "open") != 0) return false;
  // A local path (a folder, say) is handed over as a file: address, byte for byte.
  if (file[0] == '/') {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(file)));
  }
  return QDesktopServices::openUrl(QUrl(QString::fromUtf8(file), QUrl::StrictMode));
}
