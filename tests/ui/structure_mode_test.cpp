// The 结构模式 item of the 文件 menu: off by default, remembered between runs, and when on
// the window carves by structure (a CMYK picture, which no header recipe accepts, comes out).
#include <QMenu>
#include <QSettings>
#include <QStandardPaths>

#include "windows_fixture.h"

namespace {

QSettings Settings() { return QSettings(QStringLiteral("Korvex"), QStringLiteral("korvex")); }

class StructureModeItem : public Windows {
 protected:
  void SetUp() override {
    // Settings of a test run of their own, not the user's; each test starts from none.
    QStandardPaths::setTestModeEnabled(true);
    Settings().remove(QStringLiteral("structure_mode"));
    Windows::SetUp();
  }
  void TearDown() override {
    Windows::TearDown();
    Settings().remove(QStringLiteral("structure_mode"));
  }

  // Chooses `path` through the dialog and runs the pass.
  static void Carve(const QString& path) {
    ModalDriver driver;
    driver.ChooseFile(path);
    QTest::mouseClick(Form1->PDJXPSpeedButton1, Qt::LeftButton);
    ASSERT_TRUE(driver.Done());
  }
};

TEST_F(StructureModeItem, IsOffByDefaultAndRememberedBetweenRuns) {
  QAction* item = Form1->StructureMode1;
  EXPECT_EQ(item->text(), QString::fromUtf8("&结构模式"));
  EXPECT_TRUE(item->isCheckable());
  EXPECT_FALSE(item->isChecked());
  EXPECT_EQ(Form1->File1->actions().indexOf(item),
            Form1->File1->actions().indexOf(Form1->Analyse1) + 1);

  item->trigger();
  EXPECT_TRUE(item->isChecked());
  // The program started again: the new window finds the item as it was left.
  Windows::TearDown();
  Windows::SetUp();
  EXPECT_TRUE(Form1->StructureMode1->isChecked());
  Form1->StructureMode1->trigger();
  Windows::TearDown();
  Windows::SetUp();
  EXPECT_FALSE(Form1->StructureMode1->isChecked());
}

TEST_F(StructureModeItem, WhenOnThePassWalksTheStructure) {
  QFile fixture(QStringLiteral(KORVEX_STRUCTURE_FIXTURES "/imagemagick-cmyk.jpg"));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const QByteArray cmyk = fixture.readAll();
  const QString input = Scratch(QStringLiteral("input.bin"));
  WriteFile(input, QByteArray(300, '\0') + cmyk + QByteArray(300, '\0'));

  Carve(input);  // off: the recipes know no layout that starts with APP14
  EXPECT_EQ(Form1->PDJXPEdit3->Text(), QStringLiteral("Extracted 0 jpegs total"));

  Form1->StructureMode1->trigger();
  Activate(Form1);
  Carve(input);
  EXPECT_EQ(Form1->PDJXPEdit3->Text(), QStringLiteral("Extracted 1 jpegs total"));
  EXPECT_EQ(ReadFile(Scratch(QStringLiteral("image1.jpg"))), cmyk);
}

}  // namespace
