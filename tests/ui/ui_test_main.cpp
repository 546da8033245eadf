// One application object for the whole run, on the offscreen platform unless told
// otherwise, so that listing the tests needs no display.
#include <gtest/gtest.h>

#include <QStandardPaths>

#include "carving/texts.h"
#include "ui/platform/application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Settings (the 结构模式 item) of a test run of their own, never the user's.
  QStandardPaths::setTestModeEnabled(true);
  TApplication application(argc, argv);
  Application->SetTitle(QString::fromUtf8(carving::texts::kApplicationTitle.data(),
                                          carving::texts::kApplicationTitle.size()));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
