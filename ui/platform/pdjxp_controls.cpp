/*
 * Adapts the input and painting of standard Qt widgets for a themed look. Constructors fix the
 * geometry and keep keyboard focus to the text box and the push button. The input handlers deal
 * with a few special cases and pass the rest to the Qt base class, while the two paint handlers
 * draw through the current style. A group box drag spans two events, tied together by dragging_:
 * the press sets it and the release clears it.
 */
#include "ui/platform/pdjxp_controls.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include "ui/platform/application.h"

namespace {

// The control pack's blue scheme, kept light.
constexpr char kGroupBoxStyle[] =
    "QGroupBox { border: 1px solid #7f9db9; border-radius: 3px; margin-top: 6px; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
    " left: 8px; padding: 0px; color: #0046d5; }";

}  // namespace

TPDJXPGroupBox::TPDJXPGroupBox(QWidget* parent, const QString& caption, const QRect& bounds)
    : QGroupBox(caption, parent) {
  setGeometry(bounds);
  setFocusPolicy(Qt::NoFocus);
  setStyleSheet(QString::fromLatin1(kGroupBoxStyle));
}

void TPDJXPGroupBox::mousePressEvent(QMouseEvent* event) {
  // Override cursors form a stack in Qt, so each push needs one restore; the !dragging_ test keeps
  // a second press from pushing another.
  if (drag_mode_ == TDragMode::dmAutomatic && event->button() == Qt::LeftButton && !dragging_) {
    dragging_ = true;
    QGuiApplication::setOverrideCursor(Qt::ForbiddenCursor);
    event->accept();
    return;
  }
  QGroupBox::mousePressEvent(event);
  // A press on a frame inside the dragging one stays there.
  event->accept();
}

void TPDJXPGroupBox::mouseReleaseEvent(QMouseEvent* event) {
  // Tests dragging_ rather than the drag mode, so a mode changed in mid-drag still gets the cursor
  // restored.
  if (dragging_ && event->button() == Qt::LeftButton) {
    dragging_ = false;
    QGuiApplication::restoreOverrideCursor();
    event->accept();
    return;
  }
  QGroupBox::mouseReleaseEvent(event);
}

TPDJXPEdit::TPDJXPEdit(QWidget* parent, const QRect& bounds) : QLineEdit(parent) {
  setGeometry(bounds);
  setFocusPolicy(Qt::StrongFocus);
}

bool TPDJXPEdit::event(QEvent* event) {
  // The box would claim Ctrl+X (cut) and others for itself; the main menu's
  // shortcuts come first.
  if (event->type() == QEvent::ShortcutOverride && Application != nullptr) {
    // An accepted ShortcutOverride would reach the box as an ordinary key press. Ignoring it and
    // skipping the base handler lets the menu shortcut fire.
    auto* key = static_cast<QKeyEvent*>(event);
    if (Application->IsMenuShortcut(QKeySequence(key->keyCombination()))) {
      event->ignore();
      return true;
    }
  }
  return QLineEdit::event(event);
}

void TPDJXPEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  QLineEdit::mouseDoubleClickEvent(event);
  emit DblClick();
}

TPDJXPSpeedButton::TPDJXPSpeedButton(QWidget* parent, const QString& caption, const QRect& bounds)
    : QToolButton(parent) {
  setText(caption);
  setGeometry(bounds);
  setFocusPolicy(Qt::NoFocus);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setIconSize(QSize(20, 20));
}

void TPDJXPSpeedButton::SetGlyph(const QString& resource) {
  QPixmap glyph(resource);
  // A picture that fails to load leaves the present icon in place.
  if (glyph.isNull()) return;
  const QImage image = glyph.toImage();
  // In a picture 20 pixels high this reads row 19. Every pixel of exactly that colour is masked
  // out, not just the background around the corner.
  const QColor transparent = image.pixelColor(0, image.height() - 1);
  glyph.setMask(glyph.createMaskFromColor(transparent, Qt::MaskInColor));
  setIcon(QIcon(glyph));
}

void TPDJXPSpeedButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  // The frame, which a flat button shows only under the pointer or while pressed.
  const bool raised = !autoRaise() || isDown() || underMouse();
  if (raised) {
    painter.drawPrimitive(QStyle::PE_PanelButtonTool, option);
  }

  constexpr int kGap = 4;
  const QPixmap glyph = icon().pixmap(iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
  const int glyph_width = glyph.isNull() ? 0 : iconSize().width();
  const int text_width = fontMetrics().boundingRect(QRect(), Qt::TextShowMnemonic, text()).width();
  // With a 20-pixel glyph and a 40-pixel caption, total is 64; on a button 100 wide the glyph
  // starts at x = 18 and the caption at 42. Without a glyph the gap is dropped too, so the caption
  // alone is centred.
  const int total = glyph_width + (glyph_width > 0 ? kGap : 0) + text_width;
  int x = (width() - total) / 2;
  // Glyph and caption both move one pixel right and down while the button is held.
  const int shift = isDown() ? 1 : 0;
  if (!glyph.isNull()) {
    painter.drawPixmap(x + shift, (height() - iconSize().height()) / 2 + shift, glyph);
    x += glyph_width + kGap;
  }
  const QRect text_area(x + shift, shift, text_width, height());
  painter.drawItemText(text_area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                       palette(), isEnabled(), text(), QPalette::ButtonText);
}

TPDJXPButton::TPDJXPButton(QWidget* parent, const QString& caption, const QRect& bounds)
    : QPushButton(caption, parent) {
  setGeometry(bounds);
  setFocusPolicy(Qt::StrongFocus);
  // Otherwise a button in a QDialog could become its default and be clicked by Enter pressed in
  // another field.
  setAutoDefault(false);
}

void TPDJXPButton::keyPressEvent(QKeyEvent* event) {
  // Enter on the numeric keypad carries KeypadModifier, so it counts as unmodified.
  const bool plain =
      event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Holding Enter down clicks once, since repeats are left out here.
    if (plain && !event->isAutoRepeat()) {
      click();
      return;
    }
  }
  if (event->key() == Qt::Key_Space && !plain) {
    event->ignore();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void TPDJXPButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // Only the drawn state changes; the button keeps the keyboard focus.
  option.state &= ~QStyle::State_HasFocus;
  painter.drawControl(QStyle::CE_PushButton, option);
}
