/*
 * A two-level Qt item model over two query results: categories at the top level and, under each
 * category that has forums, a header row followed by those forums. reload groups forum rows by the
 * text of their CAT_ID and then calls arrange, which applies the current sort. categoryOrder_ and
 * forumsOf_ are parallel lists of query row numbers in display order. An index's internal id
 * encodes its level: 0 marks a category, and c + 1 marks a row under the category at display row
 * c. sort reorders both lists and moves persistent indexes to where their rows went.
 */
#include "category_model.h"

#include <algorithm>
#include <numeric>

#include "grid_style.h"
#include "query_model.h"
#include "timestamp_mask.h"

namespace ui {

namespace {

// Returns null when the query has no such column; row must be a valid row of q.
const sql::SqlValue* field(const archive::Query& q, int row, const char* name) {
  int i = q.columnIndex(name);
  return i < 0 ? nullptr : &q.rows()[static_cast<size_t>(row)][static_cast<size_t>(i)];
}

// A null value gives an empty string, so a missing CAT_ID groups forums under the empty key.
QString textOf(const sql::SqlValue* v) { return v ? ui::textOf(*v) : QString(); }

// column must lie in 0 to 5; there is no bounds check.
const char* forumField(int column) {
  static const char* fields[] = {"F_SUBJECT", "F_TOPICS", "F_COUNT", "F_LAST_POST", "CAT_ID", "FORUM_ID"};
  return fields[column];
}

}  // namespace

CategoryModel::CategoryModel(archive::Query& categories, archive::Query& forums, QObject* parent)
    : QAbstractItemModel(parent), categories_(categories), forums_(forums) {
  reload();
}

// Categories start in query order. A forum whose CAT_ID text matches no category appears nowhere.
void CategoryModel::reload() {
  beginResetModel();
  categoryOrder_.clear();
  forumsOf_.clear();
  if (categories_.Active()) {
    categoryOrder_.resize(static_cast<size_t>(categories_.RecordCount()));
    std::iota(categoryOrder_.begin(), categoryOrder_.end(), 0);
  }
  QHash<QString, std::vector<int>> byCategory;
  if (forums_.Active())
    for (int r = 0; r < forums_.RecordCount(); ++r) byCategory[textOf(field(forums_, r, "CAT_ID"))].push_back(r);
  // QHash::value gives an empty vector for a category without forums.
  for (int row : categoryOrder_) forumsOf_.push_back(byCategory.value(textOf(field(categories_, row, "CAT_ID"))));
  arrange();
  endResetModel();
}

QModelIndex CategoryModel::index(int row, int column, const QModelIndex& parent) const {
  if (!hasIndex(row, column, parent)) return {};
  // Category rows carry id 0; the rows under category c carry c + 1.
  return createIndex(row, column, parent.isValid() ? static_cast<quintptr>(parent.row() + 1) : 0);
}

QModelIndex CategoryModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  // The parent is the category at display row id - 1, in column 0.
  return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr{0});
}

int CategoryModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(categoryOrder_.size());
  // Only column 0 of a category has children; forum and header rows have none.
  if (parent.internalId() != 0 || parent.column() != 0) return 0;
  const auto& forums = forumsOf_[static_cast<size_t>(parent.row())];
  // The extra row is the header, so 3 forums give 4 rows. A category with no forums gets no header
  // either.
  return forums.empty() ? 0 : static_cast<int>(forums.size()) + 1;
}

int CategoryModel::columnCount(const QModelIndex&) const { return ColumnCount; }

int CategoryModel::categoryRow(const QModelIndex& index) const {
  if (!index.isValid() || index.internalId() != 0) return -1;
  return categoryOrder_.at(static_cast<size_t>(index.row()));
}

int CategoryModel::forumRow(const QModelIndex& index) const {
  if (!index.isValid() || index.internalId() == 0 || index.row() == 0) return -1;
  // Row 0 is the header, so display row r maps to forumsOf_[c][r - 1].
  return forumsOf_.at(index.internalId() - 1).at(static_cast<size_t>(index.row() - 1));
}

bool CategoryModel::isHeaderRow(const QModelIndex& index) const {
  return index.isValid() && index.internalId() != 0 && index.row() == 0;
}

QString CategoryModel::forumHeader(int column) {
  static const char* headers[] = {"主题", "帖子", "访问", "最后回复", "", ""};
  return QString::fromUtf8(headers[column]);
}

QString CategoryModel::categoryText(int queryRow, int column) const {
  if (column == Name) return textOf(field(categories_, queryRow, "CAT_NAME"));
  if (column == CatId) return textOf(field(categories_, queryRow, "CAT_ID"));
  return QString();
}

QString CategoryModel::forumText(int queryRow, int column) const {
  QString s = textOf(field(forums_, queryRow, forumField(column)));
  return column == LastPost ? maskTimestamp(s) : s;
}

QVariant CategoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const bool category = index.internalId() == 0;
  if (role == kSheetRole)
    return QVariant::fromValue(static_cast<const void*>(category ? &devExpressSheet() : &userFormat3Sheet()));
  if (role == kHeaderRowRole) return isHeaderRow(index);
  if (role == kBandRowRole) return category ? index.row() : index.row() - 1;  // forums count from below their header
  if (role == Qt::TextAlignmentRole)
    return static_cast<int>(((!category && (index.column() == Topics || index.column() == Visits)) ? Qt::AlignRight
                                                                                                  : Qt::AlignLeft) |
                            Qt::AlignVCenter);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  if (category) return categoryText(categoryRow(index), index.column());
  if (isHeaderRow(index)) return forumHeader(index.column());
  return forumText(forumRow(index), index.column());
}

QVariant CategoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section == Name ? QString::fromUtf8("类别") : QString();
}

Qt::ItemFlags CategoryModel::flags(const QModelIndex& index) const {
  // The header row can be enabled but never selected.
  if (isHeaderRow(index)) return Qt::ItemIsEnabled;
  return QAbstractItemModel::flags(index);
}

// Returns perm, where perm[i] is the old display position now shown at i. Sort columns below 0 or
// from CatId upward leave the identity order. Stable sorts keep query order among equal values.
std::vector<size_t> CategoryModel::arrange() {
  std::vector<size_t> perm(categoryOrder_.size());
  std::iota(perm.begin(), perm.end(), 0);
  if (sortColumn_ < 0 || sortColumn_ >= CatId) return perm;
  auto less = [&](const sql::SqlValue* a, const sql::SqlValue* b) {
    // A default value stands in for a missing column on either side.
    static const sql::SqlValue none;
    return sortOrder_ == Qt::AscendingOrder ? lessForSort(a ? *a : none, b ? *b : none)
                                            : lessForSort(b ? *b : none, a ? *a : none);
  };
  // Categories sort by name; the forums under each by the column.
  if (sortColumn_ == Name)
    std::stable_sort(perm.begin(), perm.end(), [&](size_t a, size_t b) {
      return less(field(categories_, categoryOrder_[a], "CAT_NAME"), field(categories_, categoryOrder_[b], "CAT_NAME"));
    });
  std::vector<int> categories;
  std::vector<std::vector<int>> forums;
  // Each category's forum list is re-sorted by the sort column even when the categories keep their
  // order.
  for (size_t p : perm) {
    categories.push_back(categoryOrder_[p]);
    forums.push_back(forumsOf_[p]);
    std::stable_sort(forums.back().begin(), forums.back().end(), [&](int a, int b) {
      return less(field(forums_, a, forumField(sortColumn_)), field(forums_, b, forumField(sortColumn_)));
    });
  }
  categoryOrder_ = std::move(categories);
  forumsOf_ = std::move(forums);
  return perm;
}

// The column and order are stored even when out of range, so a later reload applies them through
// arrange.
void CategoryModel::sort(int column, Qt::SortOrder order) {
  sortColumn_ = column;
  sortOrder_ = order;
  if (column < 0 || column >= CatId) return;
  emit layoutAboutToBeChanged();
  // The old forum lists are needed to tell which forum each persistent index pointed at.
  const std::vector<std::vector<int>> oldForums = forumsOf_;
  const std::vector<size_t> perm = arrange();
  // Keep selection and opened rows where their rows went.
  std::vector<int> newPos(perm.size());
  // newPos inverts perm: with perm {2,0,1}, newPos[2]=0, newPos[0]=1 and newPos[1]=2.
  for (size_t i = 0; i < perm.size(); ++i) newPos[perm[i]] = static_cast<int>(i);
  QModelIndexList from = persistentIndexList(), to;
  for (const QModelIndex& i : from) {
    if (i.internalId() == 0) {
      to.push_back(createIndex(newPos[static_cast<size_t>(i.row())], i.column(), quintptr{0}));
      continue;
    }
    size_t oldParent = i.internalId() - 1;
    int parentRow = newPos[oldParent];
    int row = 0;
    // A header row stays at row 0 under its moved parent. A forum row is found again by its query
    // row, which occurs once in its category's list.
    if (i.row() > 0) {
      const auto& list = forumsOf_[static_cast<size_t>(parentRow)];
      int forum = oldForums[oldParent][static_cast<size_t>(i.row() - 1)];
      row = 1 + static_cast<int>(std::find(list.begin(), list.end(), forum) - list.begin());
    }
    to.push_back(createIndex(row, i.column(), static_cast<quintptr>(parentRow + 1)));
  }
  changePersistentIndexList(from, to);
  emit layoutChanged();
}

}  // namespace ui
