// One application object for the whole run, on the offscreen platform unless told
// otherwise, so that listing the tests needs no display.
#include <gtest/gtest.h>

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "carving/texts.h"
#include "ui/platform/application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Settings (the 结构模式 item) of a test run of their own, never the user's. ctest runs
  // the tests as separate processes side by side, so each process keeps its settings in a
  // folder of its own: a test that turns the item on must not turn it on for another.
  QStandardPaths::setTestModeEnabled(true);
  const QTemporaryDir settings_folder;
  if (!settings_folder.isValid()) return 1;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_folder.path());
  TApplication application(argc, argv);
  Application->SetTitle(QString::fromUtf8(carving::texts::kApplicationTitle.data(),
                                          carving::texts::kApplicationTitle.size()));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
