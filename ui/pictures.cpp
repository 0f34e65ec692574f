/*
 * Paints the program's pictures with QPainter instead of loading image files. paintMark draws the
 * speech-bubble mark scaled to any rectangle, and the logo, banner and icon all reuse it. canvas
 * makes a pixmap whose device pixel ratio lets every drawing call below use window-pixel
 * coordinates while the pixmap itself holds ratio times as many pixels.
 */
#include "pictures.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {

const QColor kOrange(0xF2, 0x7A, 0x1A);
const QColor kYellow(0xFF, 0xE0, 0x3A);
const QColor kBlue(0x31, 0x6A, 0xC5);

// The mark: a speech bubble with three lines of "text" in it.
void paintMark(QPainter& p, const QRectF& r) {
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath bubble;
  // The bubble's body takes the top 78% of the rectangle and the tail fills the rest; for the
  // logo's 44 px high mark the body is about 34.3 px high.
  QRectF body(r.left(), r.top(), r.width(), r.height() * 0.78);
  bubble.addRoundedRect(body, r.width() * 0.18, r.height() * 0.18);
  QPolygonF tail;
  // The tail starts 1 px above the body's bottom edge so the two shapes overlap and leave no seam
  // where they join.
  tail << QPointF(r.left() + r.width() * 0.22, body.bottom() - 1) << QPointF(r.left() + r.width() * 0.18, r.bottom())
       << QPointF(r.left() + r.width() * 0.45, body.bottom() - 1);
  bubble.addPolygon(tail);
  // Winding fill and simplified() merge the rounded body and the tail into a single outline, so
  // the gradient fills them as one shape.
  bubble.setFillRule(Qt::WindingFill);
  QLinearGradient fill(r.topLeft(), r.bottomRight());
  fill.setColorAt(0, kYellow);
  fill.setColorAt(1, kOrange);
  p.fillPath(bubble.simplified(), fill);
  // The pen width scales with the mark's height but never drops below 1 px; a 16 px icon gets
  // 15/14, about 1.07.
  p.setPen(QPen(Qt::white, std::max(1.0, r.height() / 14), Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 3; ++i) {
    // The three lines sit at 30%, 50% and 70% of the body's height, and the third one stops
    // shorter, 40% in from the right edge.
    double y = body.top() + body.height() * (0.3 + 0.2 * i);
    p.drawLine(QPointF(body.left() + body.width() * 0.22, y), QPointF(body.right() - body.width() * (i == 2 ? 0.4 : 0.22), y));
  }
}

QFont titleFont(int pixels, bool bold = true) {
  QFont f;
  f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// A pixmap of w x h window pixels at `ratio` (see the header).
QPixmap canvas(int w, int h, qreal ratio) {
  // A ratio of 0 or less means the application's device pixel ratio, or 1.0 when there is no
  // application object yet.
  if (ratio <= 0) ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  // With ratio 1.5 the 166 x 60 logo becomes a 249 x 90 pixel pixmap, but its painter still draws
  // in 166 x 60 coordinates.
  QPixmap pm(QSize(qRound(w * ratio), qRound(h * ratio)));
  pm.setDevicePixelRatio(ratio);
  return pm;
}

}  // namespace

QPixmap logoPicture(qreal ratio) {
  QPixmap pm = canvas(166, 60, ratio);
  // The canvas starts unfilled; the banner and the strip cover it completely with fillRect, while
  // the logo paints white first.
  pm.fill(Qt::white);
  QPainter p(&pm);
  paintMark(p, QRectF(6, 8, 46, 44));
  p.setPen(kBlue);
  p.setFont(titleFont(20));
  p.drawText(QRectF(58, 6, 106, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Ostrel"));
  p.setPen(kOrange);
  p.setFont(titleFont(14, false));
  p.drawText(QRectF(58, 30, 106, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Forum reader"));
  return pm;
}

QPixmap bannerPicture(qreal ratio) {
  QPixmap pm = canvas(380, 71, ratio);
  QPainter p(&pm);
  QLinearGradient sky(0, 0, 0, 71);
  sky.setColorAt(0, QColor(0xEA, 0xF2, 0xFB));
  sky.setColorAt(1, QColor(0xA4, 0xC4, 0xEB));
  p.fillRect(QRectF(0, 0, 380, 71), sky);
  paintMark(p, QRectF(14, 9, 56, 54));
  p.setPen(kBlue);
  p.setFont(titleFont(30));
  p.drawText(QRectF(84, 4, 290, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Ostrel Forum"));
  p.setPen(QColor(0x40, 0x40, 0x40));
  p.setFont(titleFont(13, false));
  p.drawText(QRectF(86, 42, 290, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("the forum archive, offline"));
  return pm;
}

QPixmap stripPicture(qreal ratio) {
  QPixmap pm = canvas(380, 10, ratio);
  QPainter p(&pm);
  QLinearGradient band(0, 0, 380, 0);
  band.setColorAt(0, kOrange);
  band.setColorAt(0.5, kYellow);
  band.setColorAt(1, kOrange);
  p.fillRect(QRectF(0, 0, 380, 10), band);
  return pm;
}

QIcon applicationIcon() {
  QIcon icon;
  for (int size : kIconSizes) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintMark(p, QRectF(0.5, 0.5, size - 1, size - 1));
    // The painter is ended before the pixmap is copied into the icon, so every stroke is finished.
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace ui
