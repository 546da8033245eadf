// Draws the program's artwork at build time: the 48 by 48 program icon, the three 20 by
// 20 button glyphs on a white ground, and the 200 by 200 greyscale about picture as a
// baseline JPEG stream. Shapes only, no text, so no font is needed.
//
// Usage: korvex-artwork OUTPUT_FOLDER
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// A page with a folded corner, as the icon and the about picture show a file.
QPainterPath PagePath(const QRectF& r, qreal fold) {
  QPainterPath page;
  page.moveTo(r.topLeft());
  page.lineTo(r.right() - fold, r.top());
  page.lineTo(r.right(), r.top() + fold);
  page.lineTo(r.bottomRight());
  page.lineTo(r.bottomLeft());
  page.closeSubpath();
  return page;
}

// A small landscape: sky, a sun and two hills, inside `r`.
void DrawPhoto(QPainter& p, const QRectF& r, const QColor& sky, const QColor& sun,
               const QColor& near_hill, const QColor& far_hill, const QColor& frame) {
  p.save();
  p.setClipRect(r);
  p.fillRect(r, sky);
  p.setPen(Qt::NoPen);
  p.setBrush(sun);
  const qreal s = r.width() * 0.18;
  p.drawEllipse(QPointF(r.left() + r.width() * 0.72, r.top() + r.height() * 0.30), s, s);
  QPainterPath far;
  far.moveTo(r.left(), r.bottom());
  far.lineTo(r.left() + r.width() * 0.35, r.top() + r.height() * 0.40);
  far.lineTo(r.left() + r.width() * 0.65, r.bottom());
  far.closeSubpath();
  p.setBrush(far_hill);
  p.drawPath(far);
  QPainterPath near;
  near.moveTo(r.left() + r.width() * 0.30, r.bottom());
  near.lineTo(r.left() + r.width() * 0.70, r.top() + r.height() * 0.55);
  near.lineTo(r.right() + 1, r.bottom());
  near.closeSubpath();
  p.setBrush(near_hill);
  p.drawPath(near);
  p.restore();
  p.setPen(QPen(frame, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(r);
}

QImage Icon() {
  QImage image(48, 48, QImage::Format_RGB888);
  image.fill(QColor(0xff, 0xff, 0xff));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient ground(0, 0, 48, 48);
  ground.setColorAt(0, QColor(0x2f, 0x6f, 0xd6));
  ground.setColorAt(1, QColor(0x12, 0x3c, 0x8c));
  p.setPen(Qt::NoPen);
  p.setBrush(ground);
  p.drawRoundedRect(QRectF(1, 1, 46, 46), 8, 8);
  // The document the pictures are found in.
  p.setBrush(QColor(0xf4, 0xf4, 0xf0));
  p.setPen(QPen(QColor(0x20, 0x20, 0x30), 1));
  p.drawPath(PagePath(QRectF(8.5, 6.5, 24, 32), 7));
  p.setPen(QPen(QColor(0x9a, 0xa6, 0xb8), 1.5));
  for (int y = 14; y <= 22; y += 4) p.drawLine(QPointF(12, y), QPointF(24, y));
  // The picture coming out of it.
  p.setRenderHint(QPainter::Antialiasing, false);
  DrawPhoto(p, QRectF(20, 22, 22, 18), QColor(0x9c, 0xd6, 0xff), QColor(0xff, 0xc8, 0x20),
            QColor(0x2e, 0x9a, 0x3c), QColor(0x5f, 0x7f, 0x5a), QColor(0x10, 0x10, 0x10));
  return image;
}

QImage GlyphGround() {
  QImage image(20, 20, QImage::Format_RGB888);
  image.fill(Qt::white);  // the bottom-left pixel: drawn transparent
  return image;
}

QImage OpenGlyph() {
  QImage image = GlyphGround();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x8a, 0x5a, 0x00), 1));
  p.setBrush(QColor(0xf0, 0xc0, 0x40));
  QPainterPath back;
  back.moveTo(2.5, 16.5);
  back.lineTo(2.5, 4.5);
  back.lineTo(7.5, 4.5);
  back.lineTo(9.5, 6.5);
  back.lineTo(16.5, 6.5);
  back.lineTo(16.5, 16.5);
  back.closeSubpath();
  p.drawPath(back);
  p.setBrush(QColor(0xff, 0xdc, 0x70));
  QPainterPath front;
  front.moveTo(2.5, 16.5);
  front.lineTo(5.5, 9.5);
  front.lineTo(18.5, 9.5);
  front.lineTo(16.5, 16.5);
  front.closeSubpath();
  p.drawPath(front);
  return image;
}

QImage AboutGlyph() {
  QImage image = GlyphGround();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x10, 0x3a, 0x80), 1));
  p.setBrush(QColor(0x2f, 0x6f, 0xd6));
  p.drawEllipse(QRectF(1.5, 1.5, 17, 17));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(8.5, 4.5, 3, 3));            // the dot of the "i"
  p.drawRoundedRect(QRectF(8.5, 8.5, 3, 8), 1, 1);  // its stem
  return image;
}

QImage ExitGlyph() {
  QImage image = GlyphGround();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // A door frame and an arrow leaving it.
  p.setPen(QPen(QColor(0x50, 0x30, 0x10), 1));
  p.setBrush(QColor(0xb0, 0x70, 0x30));
  p.drawRect(QRectF(3.5, 2.5, 9, 15));
  p.setBrush(QColor(0x40, 0x40, 0x40));
  p.drawEllipse(QRectF(9.5, 9.5, 1.5, 1.5));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xd0, 0x20, 0x20));
  QPainterPath arrow;
  arrow.moveTo(10, 8.5);
  arrow.lineTo(14, 8.5);
  arrow.lineTo(14, 5.5);
  arrow.lineTo(19, 10);
  arrow.lineTo(14, 14.5);
  arrow.lineTo(14, 11.5);
  arrow.lineTo(10, 11.5);
  arrow.closeSubpath();
  p.drawPath(arrow);
  return image;
}

QImage AboutPicture() {
  QImage image(200, 200, QImage::Format_Grayscale8);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient ground(QPointF(100, 90), 150);
  ground.setColorAt(0, QColor(235, 235, 235));
  ground.setColorAt(1, QColor(90, 90, 90));
  p.fillRect(image.rect(), ground);
  // Rings spreading from the page, as the search spreads through a file.
  p.setBrush(Qt::NoBrush);
  for (int r = 30; r <= 130; r += 20) {
    p.setPen(QPen(QColor(255 - r, 255 - r, 255 - r), 2));
    p.drawEllipse(QPointF(78, 110), r, r);
  }
  // The document, with lines of text as bars.
  p.setPen(QPen(QColor(30, 30, 30), 2));
  p.setBrush(QColor(250, 250, 250));
  p.drawPath(PagePath(QRectF(30, 40, 96, 128), 24));
  p.setPen(QPen(QColor(150, 150, 150), 4, Qt::SolidLine, Qt::RoundCap));
  for (int y = 62; y <= 150; y += 14) p.drawLine(QPointF(44, y), QPointF(y < 100 ? 98 : 70, y));
  // The picture lifted out of it, with a shadow.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 60, 60, 120));
  p.drawRect(QRectF(88, 96, 96, 76));
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(QRectF(80, 88, 96, 76), Qt::white);
  DrawPhoto(p, QRectF(85, 93, 86, 66), QColor(200, 200, 200), QColor(255, 255, 255),
            QColor(70, 70, 70), QColor(130, 130, 130), QColor(20, 20, 20));
  return image;
}

bool Save(const QImage& image, const QString& path, const char* format) {
  QImageWriter writer(path, format);
  if (QByteArray(format) == "jpeg") {
    writer.setQuality(90);
    writer.setProgressiveScanWrite(false);  // baseline
    writer.setOptimizedWrite(false);
  }
  if (writer.write(image)) return true;
  std::fprintf(stderr, "korvex-artwork: cannot write %s: %s\n", qPrintable(path),
               qPrintable(writer.errorString()));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvex-artwork OUTPUT_FOLDER\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.mkpath(QStringLiteral("glyphs"))) {
    std::fprintf(stderr, "korvex-artwork: cannot create %s\n", argv[1]);
    return 1;
  }
  const bool ok = Save(Icon(), out.filePath(QStringLiteral("korvex.png")), "png") &&
                  Save(OpenGlyph(), out.filePath(QStringLiteral("glyphs/open.png")), "png") &&
                  Save(AboutGlyph(), out.filePath(QStringLiteral("glyphs/about.png")), "png") &&
                  Save(ExitGlyph(), out.filePath(QStringLiteral("glyphs/exit.png")), "png") &&
                  Save(AboutPicture(), out.filePath(QStringLiteral("about.jpg")), "jpeg");
  return ok ? 0 : 1;
}
