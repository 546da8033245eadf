// TImage: a picture drawn at its own size from the top-left corner, neither stretched
// nor centred.
#pragma once

#include <QImage>
#include <QWidget>

class TImage : public QWidget {
  Q_OBJECT

 public:
  TImage(QWidget* parent, const QRect& bounds);

  // Decodes the picture (a JPEG stream, say) from a file or a resource. False when
  // it cannot be read; the control then stays empty.
  bool LoadPicture(const QString& path);
  const QImage& Picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
};
