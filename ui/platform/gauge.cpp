/*
 * Draws a percentage bar and decides when a change is worth painting. The setters store the range
 * and the progress, PercentDone reduces them to a whole percentage, and paintEvent draws both bar
 * and text from that one number. Repainting is immediate, so the bar moves even while a long
 * handler keeps the message loop waiting.
 */
#include "ui/platform/gauge.h"

#include <QPainter>
#include <algorithm>

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  // Every pixel is painted here, so nothing beneath needs drawing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

int TGauge::PercentDone() const {
  if (max_value_ == min_value_) return 0;
  // Multiplying as double keeps large values from overflowing int: 50,000,000 times 100 would not
  // fit. One of three gives 33.3, cut to 33.
  return static_cast<int>(static_cast<double>(progress_ - min_value_) * 100.0 /
                          static_cast<double>(max_value_ - min_value_));
}

void TGauge::SetProgress(int value) {
  // std::clamp needs its lower bound not to exceed the upper; with an inverted range both become
  // the minimum.
  value = std::clamp(value, min_value_, std::max(min_value_, max_value_));
  if (value == progress_) return;
  const int before = PercentDone();
  progress_ = value;
  if (PercentDone() != before) repaint();
}

void TGauge::SetMaxValue(int value) {
  if (value == max_value_) return;
  max_value_ = value;
  if (progress_ > max_value_) progress_ = max_value_;
  repaint();
}

void TGauge::SetMinValue(int value) {
  if (value == min_value_) return;
  min_value_ = value;
  if (progress_ < min_value_) progress_ = min_value_;
  repaint();
}

void TGauge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect outer = rect();
  const QRect inner = outer.adjusted(1, 1, -1, -1);
  painter.fillRect(outer, Qt::black);  // the single frame
  painter.fillRect(inner, Qt::white);
  const int percent = PercentDone();
  // At 33 percent, an inner width of 200 gives a bar of 66 pixels, and a digit crossing that
  // column changes colour there.
  const int filled_width = inner.width() * std::clamp(percent, 0, 100) / 100;
  const QRect filled(inner.left(), inner.top(), filled_width, inner.height());
  painter.fillRect(filled, Qt::black);

  // The text in black over the empty part and in white over the bar, so that it
  // reads on both.
  const QString text = QString::asprintf("%d%%", percent);
  painter.setFont(font());
  painter.save();
  painter.setClipRect(inner.adjusted(filled_width, 0, 0, 0));
  painter.setPen(Qt::black);
  painter.drawText(inner, Qt::AlignCenter, text);
  painter.restore();
  if (filled_width > 0) {
    painter.setClipRect(filled);
    painter.setPen(Qt::white);
    painter.drawText(inner, Qt::AlignCenter, text);
  }
}
