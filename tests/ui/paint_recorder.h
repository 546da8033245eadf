// Records each paint a widget receives, with a value read at that moment.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <functional>
#include <vector>

class PaintRecorder : public QObject {
 public:
  PaintRecorder(QWidget* widget, std::function<int()> read) : read_(std::move(read)) {
    widget->installEventFilter(this);
  }
  std::vector<int> values;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) values.push_back(read_());
    return false;
  }

 private:
  std::function<int()> read_;
};
