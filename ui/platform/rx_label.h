// TRxLabel: a label that sizes itself to its text and draws it with a one-pixel shadow
// in the highlight colour, up and to the left, over its parent's colour.
#pragma once

#include <QColor>
#include <QWidget>

class TRxLabel : public QWidget {
  Q_OBJECT

 public:
  TRxLabel(QWidget* parent, const QString& caption, const QPoint& position);

  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  void SetLabelFont(const QFont& font, const QColor& color);
  QColor FontColor() const { return color_; }

  QSize sizeHint() const override;

 signals:
  // A click with the left button, released over the label.
  void Click();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void AutoSize();

  QString caption_;
  QColor color_ = Qt::black;
  bool pressed_ = false;
};
