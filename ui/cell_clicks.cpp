#include "cell_clicks.h"

#include <QAbstractItemView>
#include <QMouseEvent>

namespace ui {

CellClicks::CellClicks(QAbstractItemView* view, Handler handler)
    : QObject(view), view_(view), viewport_(view->viewport()), handler_(std::move(handler)) {
  viewport_->installEventFilter(this);
}

// The cell under `at`; none over a tree's open buttons and indentation.
QModelIndex CellClicks::cellAt(const QPoint& at) const {
  const QModelIndex index = view_->indexAt(at);
  return index.isValid() && view_->visualRect(index).contains(at) ? index : QModelIndex();
}

// Compared by address: events still reach the viewport while the view is
// being destroyed, when calling into it is no longer allowed.
bool CellClicks::eventFilter(QObject* watched, QEvent* event) {
  if (watched != viewport_) return false;
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    pressed_ = cellAt(mouse->position().toPoint());
    button_ = mouse->button();
  } else if (type == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QModelIndex at = cellAt(mouse->position().toPoint());
    const bool click = mouse->button() == button_ && at.isValid() && at == pressed_;
    pressed_ = QPersistentModelIndex();
    button_ = Qt::NoButton;
    if (click) handler_(at);
  }
  return false;
}

}  // namespace ui
