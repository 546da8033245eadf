/*
 * Decodes a picture once and draws it on each paint event; a failed read replaces any earlier
 * picture with a null image, which painting skips.
 */
#include "ui/platform/image.h"

#include <QImageReader>
#include <QPainter>

TImage::TImage(QWidget* parent, const QRect& bounds) : QWidget(parent) {
  setGeometry(bounds);
  setFocusPolicy(Qt::NoFocus);
}

bool TImage::LoadPicture(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(false);
  picture_ = reader.read();
  update();
  return !picture_.isNull();
}

void TImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), picture_);
}
