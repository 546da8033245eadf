// TGauge: a horizontal bar filling from the left, black on white, with a one-pixel frame
// and its percentage written in the middle, inverted against what lies beneath.
//
// Setting Progress clamps the value to [MinValue, MaxValue], does nothing when the value
// is unchanged, and repaints at once (without the message loop) only when the percentage
// shown changes. A pass sets it only when its percentage changes, but other callers may
// set it as often as they like, so an unchanged value costs no more than a comparison.
#pragma once

#include <QWidget>

class TGauge : public QWidget {
  Q_OBJECT

 public:
  explicit TGauge(QWidget* parent = nullptr);

  int MinValue() const { return min_value_; }
  int MaxValue() const { return max_value_; }
  int Progress() const { return progress_; }
  void SetMinValue(int value);
  void SetMaxValue(int value);
  void SetProgress(int value);

  // (Progress - MinValue) * 100 / (MaxValue - MinValue), truncated; 0 for an empty range.
  int PercentDone() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int min_value_ = 0;
  int max_value_ = 100;
  int progress_ = 0;
};
