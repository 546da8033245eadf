#include "ui/platform/gauge.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "paint_recorder.h"

namespace {

// A shown gauge of the main window's size, settled at 0 with nothing left to paint.
struct ShownGauge {
  ShownGauge() {
    gauge.setGeometry(100, 100, 513, 21);
    gauge.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&gauge));
    QCoreApplication::processEvents();
  }
  TGauge gauge;
};

int BlackPixelsInRow(const QImage& image, int y) {
  int count = 0;
  for (int x = 1; x < image.width() - 1; ++x) count += image.pixelColor(x, y) == Qt::black;
  return count;
}

}  // namespace

TEST(Gauge, ClampsToItsRangeAndRepaintsOnlyWhenThePercentageChanges) {
  struct Case {
    int set;
    int stored;
    int percent;
    bool repaints;
  };
  // Applied in order to one gauge, as a pass and its user would.
  const Case cases[] = {
      {150, 100, 100, true},                     // above the range: stored and shown as the maximum
      {150, 100, 100, false},                    // the same again: nothing happens
      {100, 100, 100, false}, {-5, 0, 0, true},  // below the range
      {0, 0, 0, false},       {37, 37, 37, true},
      {37, 37, 37, false},  // setting a value twice repaints once
  };
  ShownGauge shown;
  PaintRecorder paints(&shown.gauge, [&] { return shown.gauge.PercentDone(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const size_t before = paints.values.size();
    shown.gauge.SetProgress(c.set);
    // The repaint is immediate: no event loop ran.
    EXPECT_EQ(shown.gauge.Progress(), c.stored);
    EXPECT_EQ(shown.gauge.PercentDone(), c.percent);
    EXPECT_EQ(paints.values.size() - before, c.repaints ? 1u : 0u);
  }
}

TEST(Gauge, PercentageFollowsTheRangeAndALowerMaximumLowersProgress) {
  ShownGauge shown;
  shown.gauge.SetMaxValue(200);
  shown.gauge.SetProgress(199);
  EXPECT_EQ(shown.gauge.PercentDone(), 99);  // truncated, not rounded
  PaintRecorder paints(&shown.gauge, [&] { return shown.gauge.Progress(); });
  shown.gauge.SetProgress(198);  // still 99 per cent: stored without a repaint
  EXPECT_EQ(shown.gauge.Progress(), 198);
  EXPECT_TRUE(paints.values.empty());

  shown.gauge.SetMaxValue(50);
  EXPECT_EQ(shown.gauge.Progress(), 50);
  EXPECT_EQ(shown.gauge.PercentDone(), 100);
  EXPECT_EQ(paints.values.size(), 1u);
  shown.gauge.SetMaxValue(50);  // unchanged: nothing happens
  EXPECT_EQ(paints.values.size(), 1u);

  shown.gauge.SetMinValue(50);  // an empty range shows 0 per cent
  EXPECT_EQ(shown.gauge.PercentDone(), 0);
}

TEST(Gauge, DrawsABlackBarOnWhiteWithThePercentageInvertedOverIt) {
  ShownGauge shown;
  shown.gauge.SetProgress(50);
  const QImage image = shown.gauge.grab().toImage();
  // Inside the one-pixel frame, a row clear of the text is half black.
  const int inner_width = image.width() - 2;
  EXPECT_EQ(BlackPixelsInRow(image, 2), inner_width / 2);
  EXPECT_EQ(image.pixelColor(0, 10), Qt::black);                 // the frame
  EXPECT_EQ(image.pixelColor(image.width() - 3, 2), Qt::white);  // the empty part

  // The text "50%" straddles the bar's edge: white glyph pixels on the bar, black ones
  // on the empty part.
  const int middle = image.width() / 2;
  int white_on_bar = 0, black_on_empty = 0;
  for (int y = 4; y < image.height() - 4; ++y) {
    for (int x = middle - 20; x < middle + 20; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (x < 1 + inner_width / 2 && c.lightness() > 128) ++white_on_bar;
      if (x > 1 + inner_width / 2 && c.lightness() < 128) ++black_on_empty;
    }
  }
  EXPECT_GT(white_on_bar, 5);
  EXPECT_GT(black_on_empty, 5);
}
