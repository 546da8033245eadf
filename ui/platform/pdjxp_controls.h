// The themed controls of the windows: group frame, single-line text box, flat speed
// button with a glyph, and push button. Each is a thin class over the Qt widget it
// stands on; positions and sizes are in pixels within the parent.
#pragma once

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

enum class TDragMode {
  dmManual,
  // Pressing the left mouse button on the control's own surface begins a drag at once.
  dmAutomatic,
};

class TPDJXPGroupBox : public QGroupBox {
  Q_OBJECT

 public:
  TPDJXPGroupBox(QWidget* parent, const QString& caption, const QRect& bounds);

  void SetDragMode(TDragMode mode) { drag_mode_ = mode; }
  // A drag begun here is under way: the pointer shows the no-drop cursor until the
  // button is released. Nothing accepts a drop, so the drag ends without effect.
  bool Dragging() const { return dragging_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TDragMode drag_mode_ = TDragMode::dmManual;
  bool dragging_ = false;
};

class TPDJXPEdit : public QLineEdit {
  Q_OBJECT

 public:
  TPDJXPEdit(QWidget* parent, const QRect& bounds);

  QString Text() const { return text(); }
  void SetText(const QString& text) { setText(text); }
  // A read-only box lets the user select and copy its text, not change it.
  void SetReadOnly(bool read_only) { setReadOnly(read_only); }

 signals:
  // The box was double-clicked (after the word under the pointer was selected, as always).
  void DblClick();

 protected:
  bool event(QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class TPDJXPSpeedButton : public QToolButton {
  Q_OBJECT

 public:
  TPDJXPSpeedButton(QWidget* parent, const QString& caption, const QRect& bounds);

  // A 20 by 20 picture drawn left of the caption; its bottom-left pixel's colour is
  // drawn transparent.
  void SetGlyph(const QString& resource);
  // A flat button shows no frame until the pointer is over it or it is pressed.
  void SetFlat(bool flat) { setAutoRaise(flat); }

 protected:
  // The glyph and the caption, 4 pixels apart, are centred together on the button.
  void paintEvent(QPaintEvent* event) override;
};

class TPDJXPButton : public QPushButton {
  Q_OBJECT

 public:
  TPDJXPButton(QWidget* parent, const QString& caption, const QRect& bounds);

 protected:
  // Enter clicks the focused button; Space does when no modifier key is held.
  void keyPressEvent(QKeyEvent* event) override;
  // The button draws no focus rectangle.
  void paintEvent(QPaintEvent* event) override;
};
