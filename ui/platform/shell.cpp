#include "ui/platform/shell.h"

#include <cstring>

#include <QDesktopServices>
#include <QUrl>

bool ShellExecuteA(QWidget*, const char* operation, const char* file, const char*,
                   const char*, int) {
  if (file == nullptr) return false;
  if (operation != nullptr && std::strcmp(operation, "open") != 0) return false;
  return QDesktopServices::openUrl(QUrl(QString::fromUtf8(file), QUrl::StrictMode));
}
