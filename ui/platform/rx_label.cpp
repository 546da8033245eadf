/*
 * Draws a caption in two passes and turns a left press and release into a Click signal. Caption
 * and font changes both run through AutoSize, which takes its size from sizeHint, and then ask for
 * a repaint.
 */
#include "ui/platform/rx_label.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic;
constexpr int kShadow = 1;
}  // namespace

TRxLabel::TRxLabel(QWidget* parent, const QString& caption, const QPoint& position)
    : QWidget(parent), caption_(caption) {
  setFocusPolicy(Qt::NoFocus);
  move(position);
  AutoSize();
}

void TRxLabel::SetCaption(const QString& caption) {
  caption_ = caption;
  AutoSize();
  update();
}

void TRxLabel::SetLabelFont(const QFont& font, const QColor& color) {
  // The font must be set before AutoSize, which measures with the widget's current font metrics.
  setFont(font);
  color_ = color;
  AutoSize();
  update();
}

QSize TRxLabel::sizeHint() const {
  const QRect text = fontMetrics().boundingRect(QRect(), kTextFlags, caption_);
  // Leaves room for the offset copy: text measuring 50 by 12 gives a label of 51 by 13.
  return text.size() + QSize(kShadow, kShadow);
}

void TRxLabel::AutoSize() {
  // The left and top edges stay put; width and height follow the text.
  resize(sizeHint());
}

void TRxLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect text_area = rect().adjusted(kShadow, kShadow, 0, 0);
  painter.setPen(palette().color(QPalette::Light));
  // The highlight goes first, at (0, 0), so that the main text at (1, 1) covers it where they
  // overlap.
  painter.drawText(text_area.translated(-kShadow, -kShadow), kTextFlags, caption_);
  painter.setPen(color_);
  painter.drawText(text_area, kTextFlags, caption_);
}

void TRxLabel::mousePressEvent(QMouseEvent* event) {
  // Pressing another button meanwhile cancels a pending click.
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void TRxLabel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (click) emit Click();
}
