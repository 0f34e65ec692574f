#include "category_view.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>

#include "category_model.h"
#include "cell_clicks.h"
#include "grid_style.h"

namespace ui {

namespace {

constexpr int kCategoryNameWidth = 238;
constexpr int kForumWidths[] = {214, 48, 54, 124};  // by column, Name to LastPost

// A header whose sections without a caption (the forum level's, which
// has its own header row) look and act like the empty header past the
// last one: no caption, no sorting.
class LevelHeader : public QHeaderView {
 public:
  explicit LevelHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int section) const override {
    if (captionless(section)) {
      painter->fillRect(rect, parentWidget()->palette().base());  // the list's background, as past the last one
      return;
    }
    QHeaderView::paintSection(painter, rect, section);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (captionless(logicalIndexAt(event->position().toPoint()))) return;
    QHeaderView::mousePressEvent(event);
  }

 private:
  bool captionless(int section) const {
    return section >= 0 && model() && model()->headerData(section, orientation(), Qt::DisplayRole).toString().isEmpty();
  }
};

}  // namespace

CategoryView::CategoryView(QWidget* parent) : QTreeView(parent) {
  setHeader(new LevelHeader(this));
  setIndentation(kCategoryNameWidth - kForumWidths[0]);
  setRootIsDecorated(true);
  header()->setStretchLastSection(false);
  connect(this, &QTreeView::expanded, this, &CategoryView::showColumns);
  connect(this, &QTreeView::collapsed, this, &CategoryView::showColumns);
  // The forum level's header row sorts as a header does: a click sorts by
  // its column, a second click on it turns the order round.
  new CellClicks(this, [this](const QModelIndex& index) {
    if (!index.data(kHeaderRowRole).toBool()) return;
    const bool again = header()->sortIndicatorSection() == index.column();
    const bool ascending = !again || header()->sortIndicatorOrder() == Qt::DescendingOrder;
    sortByColumn(index.column(), ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  });
}

void CategoryView::setModel(QAbstractItemModel* model) {
  QTreeView::setModel(model);
  if (!model) return;
  // A reset closes every category.
  connect(model, &QAbstractItemModel::modelReset, this, &CategoryView::showColumns);
  setColumnWidth(CategoryModel::Name, indentation() + kCategoryNameWidth);
  for (int c = CategoryModel::Topics; c <= CategoryModel::LastPost; ++c) setColumnWidth(c, kForumWidths[c]);
  showColumns();
}

void CategoryView::setColumnChosen(int column, bool shown) {
  chosen_.at(static_cast<size_t>(column)) = shown;
  showColumns();
}

void CategoryView::showColumns() {
  if (!model()) return;
  bool open = false;
  for (int row = 0; row < model()->rowCount() && !open; ++row) open = isExpanded(model()->index(row, 0));
  bool anyForumColumn = false;
  for (int c = CategoryModel::Topics; c <= CategoryModel::LastPost; ++c) {
    setColumnHidden(c, !open || !columnChosen(c));
    anyForumColumn = anyForumColumn || !isColumnHidden(c);
  }
  // With no column the header, and its menu to show one again, would go:
  // the first column shows whatever was chosen.
  setColumnHidden(CategoryModel::Name, !columnChosen(CategoryModel::Name) && anyForumColumn);
  setColumnHidden(CategoryModel::CatId, true);
  setColumnHidden(CategoryModel::ForumId, true);
}

}  // namespace ui
