#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <functional>

#include "carving/texts.h"
#include "paint_recorder.h"
#include "url_recorder.h"
#include "windows_fixture.h"

namespace {

// 1000 bytes with two images: at 100 (26 bytes) and at 600 (26 bytes).
QByteArray TwoImageInput(QByteArray* first, QByteArray* second) {
  QByteArray bytes(1000, '\0');
  *first = Windows::Jpeg('\x11');
  *second = Windows::Jpeg('\x22');
  bytes.replace(100, first->size(), *first);
  bytes.replace(600, second->size(), *second);
  return bytes;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> values;
  for (int v = from; v <= to; ++v) values.push_back(v);
  return values;
}

QStringList ImagesIn(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("image*")}, QDir::Files, QDir::Name);
}

}  // namespace

class MainWindow : public Windows {
 protected:
  void SetUp() override {
    Windows::SetUp();
    input_ = Scratch(QStringLiteral("input.bin"));
    WriteFile(input_, TwoImageInput(&first_, &second_));
  }

  // Opens File and clicks 选择文件 with the mouse.
  void ClickAnalyseInTheMenu() {
    QMenuBar* bar = Form1->MainMenu1;
    QTest::mouseClick(bar, Qt::LeftButton, {},
                      bar->actionGeometry(Form1->File1->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->File1->isVisible(); }));
    QTest::mouseClick(Form1->File1, Qt::LeftButton, {},
                      Form1->File1->actionGeometry(Form1->Analyse1).center());
  }

  QString input_;
  QByteArray first_, second_;
};

TEST_F(MainWindow, IsLaidOutAsDesigned) {
  EXPECT_EQ(Form1->Caption(), QString::fromUtf8("文档内置图片提取工具 Korvex 2.0 by ") +
                                  QStringLiteral(KORVEX_CREDIT));
  EXPECT_EQ(Form1->Client()->size(), QSize(704, 186));
  EXPECT_EQ(Form1->minimumSize(), Form1->maximumSize());  // the frame cannot be resized
  EXPECT_FALSE(Form1->windowFlags() &
               (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(Form1->windowIcon().availableSizes(), QList<QSize>{QSize(48, 48)});

  const struct {
    QWidget* control;
    QRect bounds;
    const char* caption;
  } controls[] = {
      {Form1->PDJXPGroupBox1, {2, 0, 699, 183}, ""},
      {Form1->PDJXPGroupBox5, {6, 10, 135, 163}, " 控制 "},
      {Form1->PDJXPSpeedButton1, {12, 18, 111, 22}, "&选择文件"},
      {Form1->PDJXPSpeedButton3, {12, 74, 111, 22}, "关于"},
      {Form1->PDJXPSpeedButton2, {12, 128, 111, 22}, "退出"},
      {Form1->PDJXPGroupBox2, {146, 10, 535, 50}, " 文件 "},
      {Form1->PDJXPEdit1, {10, 18, 513, 21}, ""},
      {Form1->PDJXPGroupBox3, {146, 65, 537, 50}, " 进度 "},
      {Form1->Gauge1, {10, 18, 513, 21}, nullptr},
      {Form1->PDJXPGroupBox4, {146, 120, 539, 53}, " 结果 "},
      {Form1->PDJXPEdit3, {10, 18, 513, 21}, ""},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.control->metaObject()->className());
    EXPECT_EQ(c.control->geometry(), c.bounds);
    if (auto* box = qobject_cast<QGroupBox*>(c.control)) {
      EXPECT_EQ(box->title(), QString::fromUtf8(c.caption));
    }
    if (auto* button = qobject_cast<QToolButton*>(c.control)) {
      EXPECT_EQ(button->text(), QString::fromUtf8(c.caption));
      EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
      EXPECT_TRUE(button->autoRaise());
      EXPECT_FALSE(button->icon().isNull());
    }
  }
  EXPECT_TRUE(Form1->PDJXPEdit1->isReadOnly());
  EXPECT_FALSE(Form1->PDJXPEdit3->isReadOnly());
  EXPECT_EQ(Form1->Gauge1->MinValue(), 0);
  EXPECT_EQ(Form1->Gauge1->MaxValue(), 100);
  EXPECT_EQ(Form1->Gauge1->Progress(), 0);

  EXPECT_EQ(Form1->File1->title(), QString::fromUtf8("&文件"));
  EXPECT_EQ(Form1->Analyse1->text(), QString::fromUtf8("&选择文件"));
  EXPECT_EQ(Form1->Analyse1->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
  EXPECT_EQ(Form1->Exit1->text(), QString::fromUtf8("&退出"));
  EXPECT_EQ(Form1->Exit1->shortcut(), QKeySequence(QStringLiteral("Ctrl+X")));
  EXPECT_EQ(Form1->About1->text(), QString::fromUtf8("&关于"));
  EXPECT_EQ(Form1->About1->menu(), nullptr);  // a command, no drop-down
}

TEST_F(MainWindow, TabMovesBetweenTheTwoTextBoxesOnly) {
  Form1->PDJXPEdit1->setFocus();
  ASSERT_TRUE(Form1->PDJXPEdit1->hasFocus());
  QTest::keyClick(Form1, Qt::Key_Tab);
  EXPECT_TRUE(Form1->PDJXPEdit3->hasFocus());
  QTest::keyClick(Form1, Qt::Key_Tab);
  EXPECT_TRUE(Form1->PDJXPEdit1->hasFocus());
}

TEST_F(MainWindow, SelectFileButtonCarvesTheChosenFileBesideIt) {
  ModalDriver driver;
  driver.ChooseFile(input_);
  PaintRecorder paints(Form1->Gauge1, [] { return Form1->Gauge1->Progress(); });
  QTest::mouseClick(Form1->PDJXPSpeedButton1, Qt::LeftButton);

  ASSERT_TRUE(driver.Done());
  EXPECT_TRUE(driver.unexpected.empty());
  ASSERT_EQ(driver.dialogs.size(), 1u);
  EXPECT_EQ(driver.dialogs[0].title, QStringLiteral("Choose file to Korvex it ;)"));
  EXPECT_EQ(driver.dialogs[0].directory, QDir::homePath());
  EXPECT_EQ(driver.dialogs[0].name_filter, QStringLiteral("All types (*.*)"));

  EXPECT_EQ(Form1->PDJXPEdit1->Text(), input_);
  EXPECT_EQ(Form1->PDJXPEdit3->Text(), QStringLiteral("Extracted 2 jpegs total"));
  EXPECT_EQ(QDir::currentPath(), scratch_.path());
  EXPECT_EQ(ImagesIn(scratch_.path()), (QStringList{"image1.jpg", "image2.jpg"}));
  EXPECT_EQ(ReadFile(Scratch("image1.jpg")), first_);
  EXPECT_EQ(ReadFile(Scratch("image2.jpg")), second_);

  // One immediate repaint per new percentage while the walk ran; the spans of the two
  // images (ending at 124 and 625 of 1000 bytes) were jumped over.
  std::vector<int> expected = Range(1, 10);
  for (int v : Range(12, 60)) expected.push_back(v);
  for (int v : Range(62, 100)) expected.push_back(v);
  std::vector<int> seen;
  for (int v : paints.values) {
    if (v != 0 && (seen.empty() || seen.back() != v)) seen.push_back(v);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Form1->Gauge1->Progress(), 100);
}

TEST_F(MainWindow, TheResultBoxOpensTheImagesFolderOnceAPassHasWrittenSome) {
  UrlRecorder file_manager(QStringLiteral("file"));
  TPDJXPEdit* box = Form1->PDJXPEdit3;
  const auto use_the_box = [box] {
    Activate(Form1);
    QTest::mouseDClick(box, Qt::LeftButton);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Enter);  // the keypad's
    QTest::keyClick(box, Qt::Key_A);      // other keys only type
  };
  const auto carve = [](const QString& file) {
    ModalDriver driver;
    driver.ChooseFile(file);
    QTest::mouseClick(Form1->PDJXPSpeedButton1, Qt::LeftButton);
    ASSERT_TRUE(driver.Done());
  };

  use_the_box();  // no pass yet
  EXPECT_TRUE(file_manager.urls.empty());

  carve(input_);
  ASSERT_EQ(box->Text(), QStringLiteral("Extracted 2 jpegs total"));
  use_the_box();
  ASSERT_EQ(file_manager.urls.size(), 3);
  for (const QUrl& url : file_manager.urls) EXPECT_EQ(url, QUrl::fromLocalFile(scratch_.path()));
  EXPECT_EQ(ImagesIn(scratch_.path()), (QStringList{"image1.jpg", "image2.jpg"}));
  EXPECT_TRUE(Form1->isActiveWindow());

  // A pass that writes nothing leaves nothing to open, though the earlier images remain.
  const QString empty = Scratch(QStringLiteral("empty.bin"));
  WriteFile(empty, QByteArray(100, '\0'));
  carve(empty);
  ASSERT_EQ(box->Text(), QStringLiteral("Extracted 0 jpegs total"));
  use_the_box();
  EXPECT_EQ(file_manager.urls.size(), 3);
}

TEST_F(MainWindow, CtrlOTheMenuItemAndTheAboutWindowStartTheSamePass) {
  const std::pair<const char*, std::function<void()>> triggers[] = {
      {"Ctrl+O", [] { QTest::keyClick(Form1, Qt::Key_O, Qt::ControlModifier); }},
      {"File menu", [this] { ClickAnalyseInTheMenu(); }},
      {"Ctrl+O in the about window",
       [] {
         Form2->Show();
         Activate(Form2);
         QTest::keyClick(Form2, Qt::Key_O, Qt::ControlModifier);
       }},
  };
  // Folder names with a blank and with Chinese characters reach the engine intact.
  const QString folders[] = {QStringLiteral("one"), QStringLiteral("two words"),
                             QString::fromUtf8("图片 三")};
  int pass = 0;
  for (const auto& [name, trigger] : triggers) {
    SCOPED_TRACE(name);
    const QString folder = Scratch(folders[pass++]);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString input = folder + QStringLiteral("/input.bin");
    ASSERT_TRUE(QFile::copy(input_, input));
    Activate(Form1);
    ModalDriver driver;
    driver.ChooseFile(input);
    trigger();
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(Form1->PDJXPEdit1->Text(), input);
    EXPECT_EQ(Form1->PDJXPEdit3->Text(), QStringLiteral("Extracted 2 jpegs total"));
    EXPECT_EQ(ImagesIn(folder).size(), 2);
  }
}

TEST_F(MainWindow, CancellingTheDialogEndsThePassQuietly) {
  Form1->PDJXPEdit1->SetText(QStringLiteral("earlier.bin"));
  Form1->PDJXPEdit3->SetText(QStringLiteral("Extracted 9 jpegs total"));
  Form1->Gauge1->SetProgress(40);
  ModalDriver driver;
  driver.Cancel();
  QTest::mouseClick(Form1->PDJXPSpeedButton1, Qt::LeftButton);

  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(driver.boxes.empty());
  EXPECT_TRUE(driver.unexpected.empty());  // no error box
  EXPECT_EQ(Form1->PDJXPEdit1->Text(), QString());
  EXPECT_EQ(Form1->PDJXPEdit3->Text(), QString());
  EXPECT_EQ(Form1->Gauge1->Progress(), 0);
  EXPECT_EQ(Form1->OpenDialog1->FileName, QString());
  EXPECT_EQ(QDir::currentPath(), saved_cwd_);
  EXPECT_TRUE(ImagesIn(scratch_.path()).isEmpty());
}

TEST_F(MainWindow, AFailingPassShowsTheErrorBoxAndTheWindowGoesOn) {
  // A name typed for a file that does not exist is taken as the choice; the pass then
  // cannot open it.
  ModalDriver driver;
  driver.ChooseFile(Scratch(QStringLiteral("missing.bin")));
  driver.PressOk();
  driver.ChooseFile(input_);
  QTest::mouseClick(Form1->PDJXPSpeedButton1, Qt::LeftButton);

  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].title, QStringLiteral("Korvex 2.0"));
  EXPECT_EQ(driver.boxes[0].text, QStringLiteral("File not found."));
  EXPECT_EQ(driver.boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(driver.boxes[0].buttons, 1);
  // The size query failed before the file box was written.
  EXPECT_EQ(Form1->PDJXPEdit1->Text(), QString());
  EXPECT_EQ(Form1->PDJXPEdit3->Text(), QString());
  EXPECT_TRUE(ImagesIn(scratch_.path()).isEmpty());

  QTest::mouseClick(Form1->PDJXPSpeedButton1, Qt::LeftButton);
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(Form1->PDJXPEdit3->Text(), QStringLiteral("Extracted 2 jpegs total"));
}

TEST_F(MainWindow, TheDialogRemembersTheFilterEntryOfAConfirmedChoiceOnly) {
  ModalDriver driver;
  driver.ChooseFile(input_, QStringLiteral("EXE files"));
  driver.Cancel(QStringLiteral("Word files"));
  driver.Cancel();
  for (int i = 0; i < 3; ++i) {
    Activate(Form1);
    QTest::keyClick(Form1, Qt::Key_O, Qt::ControlModifier);
  }
  ASSERT_TRUE(driver.Done());
  ASSERT_EQ(driver.dialogs.size(), 3u);
  EXPECT_EQ(driver.dialogs[0].name_filter, QStringLiteral("All types (*.*)"));
  EXPECT_EQ(driver.dialogs[1].name_filter, QStringLiteral("EXE files (*.exe)"));
  EXPECT_EQ(driver.dialogs[2].name_filter, QStringLiteral("EXE files (*.exe)"));
  EXPECT_EQ(Form1->OpenDialog1->FilterIndex, 2);
}

TEST_F(MainWindow, ExitButtonMenuCtrlXAndTheCloseBoxEndTheApplication) {
  const std::pair<const char*, std::function<void()>> triggers[] = {
      {"exit button", [] { QTest::mouseClick(Form1->PDJXPSpeedButton2, Qt::LeftButton); }},
      {"File menu", [] { Form1->Exit1->trigger(); }},
      {"Ctrl+X in the result box",
       [] {
         Form1->PDJXPEdit3->SetText(QStringLiteral("typed"));
         Form1->PDJXPEdit3->selectAll();
         Form1->PDJXPEdit3->setFocus();
         QTest::keyClick(Form1->PDJXPEdit3, Qt::Key_X, Qt::ControlModifier);
         // Not taken as a cut.
         EXPECT_EQ(Form1->PDJXPEdit3->Text(), QStringLiteral("typed"));
       }},
      {"Ctrl+X in the about window",
       [] {
         Form2->Show();
         Activate(Form2);
         QTest::keyClick(Form2, Qt::Key_X, Qt::ControlModifier);
       }},
      {"close box", [] { Form1->close(); }},
  };
  for (const auto& [name, trigger] : triggers) {
    SCOPED_TRACE(name);
    Form1->Show();
    Activate(Form1);
    QSignalSpy terminate(Application, &TApplication::TerminateRequested);
    trigger();
    EXPECT_EQ(terminate.count(), 1);
  }
  // Closing the about window only hides it.
  QSignalSpy terminate(Application, &TApplication::TerminateRequested);
  Form2->Show();
  Form2->close();
  EXPECT_FALSE(Form2->isVisible());
  EXPECT_EQ(terminate.count(), 0);
}

TEST_F(MainWindow, AboutButtonAndMenuShowOneAboutWindow) {
  QTest::mouseClick(Form1->PDJXPSpeedButton3, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
  Activate(Form1);
  Form1->About1->trigger();
  EXPECT_TRUE(QTest::qWaitForWindowActive(Form2));
  int about_windows = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    about_windows += qobject_cast<TForm2*>(w) != nullptr;
  EXPECT_EQ(about_windows, 1);
  EXPECT_TRUE(Form2->isVisible());
  EXPECT_TRUE(Form1->isVisible());  // modeless: both shown
}

TEST_F(MainWindow, PressingTheOuterFramesMarginDragsWithTheNoDropCursorAndDoesNothing) {
  QWidget* frame = Form1->PDJXPGroupBox1;
  const QPoint margin(2, 178);  // below the control frame, left of the others
  ASSERT_EQ(frame->childAt(margin), nullptr);
  QTest::mousePress(frame, Qt::LeftButton, {}, margin);
  EXPECT_TRUE(Form1->PDJXPGroupBox1->Dragging());
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ForbiddenCursor);
  QTest::mouseRelease(frame, Qt::LeftButton, {}, margin);
  EXPECT_FALSE(Form1->PDJXPGroupBox1->Dragging());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // A press on a frame inside it starts nothing.
  QTest::mousePress(Form1->PDJXPGroupBox5, Qt::LeftButton, {}, QPoint(60, 160));
  EXPECT_FALSE(Form1->PDJXPGroupBox1->Dragging());
  QTest::mouseRelease(Form1->PDJXPGroupBox5, Qt::LeftButton, {}, QPoint(60, 160));
  EXPECT_EQ(Form1->PDJXPEdit1->Text(), QString());
  EXPECT_EQ(Form1->PDJXPEdit3->Text(), QString());
}
