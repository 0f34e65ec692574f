// A grid's cell click: a mouse button pressed and released on the same
// data cell, whichever button it is (a view's own clicked() is for the left
// button only, while a right click moves its selection as well). The
// callback runs on the release, after the view made the cell current. A
// tree's open buttons are not cells.
#pragma once

#include <QModelIndex>
#include <QObject>
#include <functional>

class QAbstractItemView;

namespace ui {

class CellClicks : public QObject {
 public:
  using Handler = std::function<void(const QModelIndex&)>;
  // Watches `view`'s cells for the life of the view.
  CellClicks(QAbstractItemView* view, Handler handler);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QModelIndex cellAt(const QPoint& at) const;
  QAbstractItemView* view_;
  QObject* viewport_;
  Handler handler_;
  QPersistentModelIndex pressed_;
  Qt::MouseButton button_ = Qt::NoButton;
};

}  // namespace ui
