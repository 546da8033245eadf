#include <QGuiApplication>
#include <QScreen>

#include "url_recorder.h"
#include "windows_fixture.h"

using AboutWindow = Windows;

TEST_F(AboutWindow, IsLaidOutAsDesigned) {
  EXPECT_EQ(Form2->Caption(), Form1->Caption());
  EXPECT_EQ(Form2->Client()->size(), QSize(341, 370));
  EXPECT_EQ(Form2->minimumSize(), Form2->maximumSize());
  EXPECT_EQ(Form2->windowType(), Qt::Dialog);
  EXPECT_EQ(Form2->parentWidget(), nullptr);  // a window of its own beside the main one
  EXPECT_FALSE(Form2->isVisible());           // hidden until shown

  EXPECT_EQ(Form2->PDJXPGroupBox1->geometry(), QRect(4, 4, 335, 363));
  EXPECT_EQ(Form2->PDJXPGroupBox2->geometry(), QRect(58, 22, 217, 219));
  EXPECT_EQ(Form2->Image1->geometry(), QRect(8, 10, 201, 201));
  EXPECT_EQ(Form2->PDJXPButton1->geometry(), QRect(136, 316, 75, 25));
  EXPECT_EQ(Form2->PDJXPButton1->text(), QString::fromUtf8("&关闭"));

  // The labels keep their top-left corner and size themselves to their text.
  EXPECT_EQ(Form2->RxLabel1->pos(), QPoint(45, 254));
  EXPECT_EQ(Form2->RxLabel1->Caption(), QStringLiteral("Korvex 2.0 by " KORVEX_CREDIT));
  EXPECT_EQ(Form2->RxLabel1->size(), Form2->RxLabel1->sizeHint());
  EXPECT_EQ(Form2->RxLabel1->font().pixelSize(), 19);
  EXPECT_EQ(Form2->RxLabel2->pos(), QPoint(112, 290));
  EXPECT_EQ(Form2->RxLabel2->Caption(), QStringLiteral(KORVEX_WEB_HOST));
  EXPECT_EQ(Form2->RxLabel2->size(), Form2->RxLabel2->sizeHint());
  EXPECT_EQ(Form2->RxLabel2->FontColor(), QColor(Qt::blue));
  EXPECT_FALSE(Form2->RxLabel2->font().underline());
  EXPECT_EQ(Form2->RxLabel2->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(AboutWindow, ShowsTheGreyscalePictureAtItsOwnSizeFromTheTopLeft) {
  const QImage& picture = Form2->Image1->Picture();
  EXPECT_EQ(picture.size(), QSize(200, 200));
  EXPECT_TRUE(picture.isGrayscale());
  Form2->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form2));
  const QImage drawn = Form2->Image1->grab().toImage();
  for (const QPoint p : {QPoint(0, 0), QPoint(199, 199), QPoint(57, 131), QPoint(150, 20)}) {
    EXPECT_EQ(drawn.pixel(p), picture.pixel(p)) << p.x() << "," << p.y();
  }
  // Not stretched: the control's last row and column hold no picture.
  EXPECT_EQ(drawn.pixelColor(200, 200), Form2->Image1->palette().color(QPalette::Window));
}

TEST_F(AboutWindow, ShowingTwiceKeepsOneWindowAtTheFrontCentredTheFirstTime) {
  Form2->Show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QSize size = Form2->frameGeometry().size();
  EXPECT_EQ(Form2->pos(), QPoint(std::max(0, (screen.width() - size.width()) / 2),
                                 std::max(0, (screen.height() - size.height()) / 2)));
  Activate(Form1);
  Form2->Show();
  EXPECT_TRUE(QTest::qWaitForWindowActive(Form2));
  EXPECT_TRUE(Form2->PDJXPButton1->hasFocus());
}

TEST_F(AboutWindow, MovedClosedAndShownAgainItKeepsItsPlace) {
  Form2->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form2));
  Form2->move(37, 41);
  QTest::mouseClick(Form2->PDJXPButton1, Qt::LeftButton);
  EXPECT_FALSE(Form2->isVisible());
  Form2->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form2));
  EXPECT_EQ(Form2->pos(), QPoint(37, 41));
}

TEST_F(AboutWindow, EnterAndSpaceCloseItEscapeDoesNot) {
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool closes;
  } cases[] = {
      {"Enter", Qt::Key_Return, Qt::NoModifier, true},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
      {"Space", Qt::Key_Space, Qt::NoModifier, true},
      {"Escape", Qt::Key_Escape, Qt::NoModifier, false},
      {"Shift+Enter", Qt::Key_Return, Qt::ShiftModifier, false},
      {"Ctrl+Space", Qt::Key_Space, Qt::ControlModifier, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Form2->Show();
    Activate(Form2);
    ASSERT_TRUE(Form2->PDJXPButton1->hasFocus());
    QTest::keyClick(Form2->PDJXPButton1, c.key, c.modifiers);
    EXPECT_EQ(Form2->isVisible(), !c.closes);
  }
}

TEST_F(AboutWindow, EachClickOnTheLinkOpensTheWebPageOnce) {
  UrlRecorder browser;
  Form2->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form2));
  QTest::mouseClick(Form2->RxLabel2, Qt::LeftButton);
  QTest::mouseClick(Form2->RxLabel2, Qt::LeftButton);
  ASSERT_EQ(browser.urls.size(), 2);
  for (const QUrl& url : browser.urls) {
    EXPECT_EQ(url.toString(),
              QStringLiteral("http://" KORVEX_WEB_HOST "/programmy/korvex-english"));
  }
  EXPECT_TRUE(Form2->isVisible());  // the window does not change
  QTest::mouseClick(Form2->RxLabel1, Qt::LeftButton);
  EXPECT_EQ(browser.urls.size(), 2);  // the title label is no link
}
