/*
 * Turns a splitter handle into a collapse button as well as a drag bar. HotZoneHandle takes left
 * presses inside its hot zone for itself and toggles on release through the owner's
 * toggleCollapsed; presses anywhere else drag the bar as QSplitter does. The splitter keeps the
 * first pane's last open size in restoreSize_, saved before each drag and each collapse, so a pane
 * at zero reopens to that size.
 */
#include "hot_zone_splitter.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

HotZoneSplitter::HotZoneSplitter(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
  setHandleWidth(8);
  setChildrenCollapsible(true);
  connect(this, &QSplitter::splitterMoved, this, [this] {
    if (QSplitterHandle* h = handle(1)) h->update();  // the arrow follows the pane
  });
}

QSplitterHandle* HotZoneSplitter::createHandle() { return new HotZoneHandle(orientation(), this); }

QRect HotZoneSplitter::hotZone() const {
  // The cast holds because createHandle makes every handle a HotZoneHandle; handle(1) is the one
  // bar between the two panes.
  auto* h = static_cast<HotZoneHandle*>(handle(1));
  return h ? h->hotZone() : QRect();
}

bool HotZoneSplitter::collapsed() const {
  QList<int> s = sizes();
  // With no panes yet, sizes is empty and the first pane counts as open.
  return !s.isEmpty() && s[0] == 0;
}

void HotZoneSplitter::rememberOpenSize() {
  QList<int> s = sizes();
  if (!s.isEmpty() && s[0] > 0) restoreSize_ = s[0];
}

void HotZoneSplitter::toggleCollapsed() {
  QList<int> s = sizes();
  if (s.size() < 2) return;
  // The sum stays the same, so collapsing hands it all to the second pane and opening takes
  // restoreSize_ back: {297, 497} closes to {0, 794} and reopens to {297, 497}.
  int total = s[0] + s[1];
  if (s[0] > 0) {
    restoreSize_ = s[0];
    setSizes({0, total});
  } else {
    int open = restoreSize_ > 0 ? restoreSize_ : total / 2;  // never opened yet: half
    // A remembered size larger than the total leaves the second pane at zero, not negative.
    setSizes({open, std::max(0, total - open)});
  }
  if (QSplitterHandle* h = handle(1)) h->update();
}

QRect HotZoneHandle::hotZone() const {
  if (orientation() == Qt::Horizontal) {  // a vertical bar between left and right
    // The middle fifth of the bar: on a 500 px tall handle, len is 100 and the zone runs from y
    // 200 to 300.
    int len = height() / 5;
    return QRect(0, (height() - len) / 2, width(), len);
  }
  int len = width() / 5;
  return QRect((width() - len) / 2, 0, len, height());
}

void HotZoneHandle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().button());
  QRect zone = hotZone();
  p.fillRect(zone.adjusted(1, 1, -1, -1), palette().mid());
  // An arrow pointing where the click moves the bar.
  bool towardStart = !owner_->collapsed();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(palette().windowText());
  p.setPen(Qt::NoPen);
  QPointF c = QRectF(zone).center();
  QPolygonF arrow;
  if (orientation() == Qt::Horizontal) {
    // A negative d puts the tip left of centre, toward the first pane, which is where a click on
    // an open pane moves the bar.
    double d = towardStart ? -2 : 2;
    arrow << QPointF(c.x() + d, c.y()) << QPointF(c.x() - d, c.y() - 4) << QPointF(c.x() - d, c.y() + 4);
  } else {
    double d = towardStart ? -2 : 2;
    arrow << QPointF(c.x(), c.y() + d) << QPointF(c.x() - 4, c.y() - d) << QPointF(c.x() + 4, c.y() - d);
  }
  p.drawPolygon(arrow);
}

void HotZoneHandle::mousePressEvent(QMouseEvent* event) {
  // Only a left press inside the zone is kept from the splitter; any other press starts a normal
  // drag.
  pressedInZone_ = event->button() == Qt::LeftButton && hotZone().contains(event->position().toPoint());
  if (pressedInZone_) return;
  // The size is saved before the drag starts, since the drag may shut the pane and leave nothing
  // to restore.
  owner_->rememberOpenSize();
  QSplitterHandle::mousePressEvent(event);
}

void HotZoneHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!pressedInZone_) QSplitterHandle::mouseMoveEvent(event);
}

void HotZoneHandle::mouseReleaseEvent(QMouseEvent* event) {
  if (pressedInZone_) {
    pressedInZone_ = false;
    // The release must also fall inside the zone; pressing in it and letting go outside does
    // nothing.
    if (hotZone().contains(event->position().toPoint())) owner_->toggleCollapsed();
    return;
  }
  QSplitterHandle::mouseReleaseEvent(event);
}

}  // namespace ui
