#include "ui/platform/forms.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <algorithm>

#include "ui/platform/application.h"

TForm::TForm(QWidget* parent) : QMainWindow(parent), client_(new QWidget(this)) {
  setCentralWidget(client_);
  setFont(WindowFont());
  // The button-face colour of the system palette.
  setBackgroundRole(QPalette::Button);
  client_->setBackgroundRole(QPalette::Button);
  client_->setAutoFillBackground(true);
}

QFont TForm::WindowFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"),
                    QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(11);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  // A tool-window flag would drop the task-bar entry and make the window a utility
  // window of another; the main window keeps a normal frame with the close box only.
  flags |= style == TFormBorderStyle::bsDialog ? Qt::Dialog : Qt::Window;
  setWindowFlags(flags);
}

void TForm::SetClientSize(int width, int height) {
  client_->setFixedSize(width, height);
  FixSize();
}

void TForm::FixSize() {
  // The frame cannot be resized: the window is exactly the menu bar and the client.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
}

void TForm::Show() {
  const bool first = !shown_before_;
  shown_before_ = true;
  if (first) {
    FixSize();
    if (position_ == TPosition::poScreenCenter) CentreOnScreen();
  }
  show();
  // The frame's size is known only once the window is on the screen: centre again
  // with it, so that the whole window, frame included, sits in the middle.
  if (first && position_ == TPosition::poScreenCenter) CentreOnScreen();
  raise();
  activateWindow();
}

void TForm::CentreOnScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  const QSize size = frameGeometry().size();
  move(area.x() + std::max(0, (area.width() - size.width()) / 2),
       area.y() + std::max(0, (area.height() - size.height()) / 2));
}

void TForm::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  if (event->isAccepted() && Application != nullptr && Application->MainForm() == this) {
    Application->Terminate();
  }
}
