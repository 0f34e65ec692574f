/*
 * Shows a query's rows in a table view without copying them. fieldOf_ maps each designed column to
 * the query's field and order_ maps view rows to query rows. reload rebuilds both inside a model
 * reset. sort builds a new order and moves the views' persistent indexes onto it. lessForSort and
 * textOf are the comparison and text conversion that sorting and display share.
 */
#include "query_model.h"

#include <algorithm>
#include <numeric>

#include "timestamp_mask.h"

namespace ui {

bool lessForSort(const sql::SqlValue& a, const sql::SqlValue& b) {
  using T = sql::SqlValue::Type;
  auto numeric = [](const sql::SqlValue& v) { return v.type() == T::Integer || v.type() == T::Real; };
  // Nulls sort before every other value, and two nulls compare equal.
  if (a.isNull() || b.isNull()) return a.isNull() && !b.isNull();
  if (numeric(a) && numeric(b)) {
    // Two integers compare exactly; only a mix of integer and real goes through double.
    if (a.type() == T::Integer && b.type() == T::Integer) return a.integer() < b.integer();
    return (a.type() == T::Integer ? static_cast<double>(a.integer()) : a.real()) <
           (b.type() == T::Integer ? static_cast<double>(b.integer()) : b.real());
  }
  // Numbers sort before values of any other type.
  if (numeric(a) != numeric(b)) return numeric(a);
  // Text and any other non-numeric type compare as text, without regard to case.
  return textOf(a).compare(textOf(b), Qt::CaseInsensitive) < 0;
}

QString textOf(const sql::SqlValue& v) {
  if (v.type() == sql::SqlValue::Type::Text && v.utf16())
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(v.bytes().data()), static_cast<qsizetype>(v.bytes().size() / 2));
  return QString::fromStdString(v.asString());
}

QueryModel::QueryModel(archive::Query& query, std::vector<ColumnSpec> columns, QObject* parent)
    : QAbstractTableModel(parent), query_(query), columns_(std::move(columns)) {
  reload();
}

void QueryModel::reload() {
  beginResetModel();
  fieldOf_.clear();
  for (const ColumnSpec& c : columns_) fieldOf_.push_back(query_.columnIndex(c.field));
  // The order is rebuilt inside the reset, so a header sort still applies to the new rows after a
  // requery.
  order_ = sortedOrder();
  endResetModel();
}

int QueryModel::rowCount(const QModelIndex& parent) const {
  // A query that is not active shows no rows at all.
  return parent.isValid() || !query_.Active() ? 0 : query_.RecordCount();
}

int QueryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

int QueryModel::rowOf(int viewRow) const {
  // An empty order means view rows are the query's own rows.
  return order_.empty() ? viewRow : order_.at(static_cast<size_t>(viewRow));
}

const sql::SqlValue* QueryModel::value(int viewRow, int column) const {
  if (viewRow < 0 || viewRow >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
  int field = fieldOf_[static_cast<size_t>(column)];
  // A column whose field the query lacks shows as an empty cell.
  if (field < 0) return nullptr;
  return &query_.rows()[static_cast<size_t>(rowOf(viewRow))][static_cast<size_t>(field)];
}

QString QueryModel::text(int viewRow, int column) const {
  const sql::SqlValue* v = value(viewRow, column);
  if (!v) return QString();
  QString s = textOf(*v);
  return columns_[static_cast<size_t>(column)].timestamp ? maskTimestamp(s) : s;
}

QVariant QueryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return text(index.row(), index.column());
  if (role == Qt::TextAlignmentRole) {
    const sql::SqlValue* v = value(index.row(), index.column());
    bool number = v && (v->type() == sql::SqlValue::Type::Integer || v->type() == sql::SqlValue::Type::Real);
    // Numbers align right; text, nulls and missing fields align left.
    return static_cast<int>((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  }
  return {};
}

QVariant QueryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return columns_[static_cast<size_t>(section)].header;
  return {};
}

std::vector<int> QueryModel::sortedOrder() const {
  // An empty result means the query's own order is used.
  if (sortColumn_ < 0 || sortColumn_ >= columnCount() || fieldOf_[static_cast<size_t>(sortColumn_)] < 0) return {};
  const size_t field = static_cast<size_t>(fieldOf_[static_cast<size_t>(sortColumn_)]);
  const auto& rows = query_.rows();
  std::vector<int> next(static_cast<size_t>(rowCount()));
  std::iota(next.begin(), next.end(), 0);
  // A stable sort keeps equal values in query order. Descending swaps the arguments instead of
  // negating the result, so equal values stay stable in both directions.
  std::stable_sort(next.begin(), next.end(), [&](int a, int b) {
    const auto& va = rows[static_cast<size_t>(a)][field];
    const auto& vb = rows[static_cast<size_t>(b)][field];
    return sortOrder_ == Qt::AscendingOrder ? lessForSort(va, vb) : lessForSort(vb, va);
  });
  return next;
}

void QueryModel::sort(int column, Qt::SortOrder order) {
  sortColumn_ = column;
  sortOrder_ = order;
  std::vector<int> next = sortedOrder();
  // When there is no usable sort column, no layout signals are sent and the current order_ stays.
  if (next.empty()) return;
  emit layoutAboutToBeChanged();
  // Keep the views' selections on the same rows.
  QModelIndexList from = persistentIndexList(), to;
  std::vector<int> viewOf(next.size());
  // viewOf inverts the new order: with next = {2, 0, 1}, viewOf = {1, 2, 0}.
  for (size_t i = 0; i < next.size(); ++i) viewOf[static_cast<size_t>(next[i])] = static_cast<int>(i);
  // rowOf still reads the old order_ here, which turns each index's old view row into a query row;
  // viewOf then gives that row's new view row. This is why order_ is replaced only afterwards.
  for (const QModelIndex& i : from) to.push_back(index(viewOf[static_cast<size_t>(rowOf(i.row()))], i.column()));
  order_ = std::move(next);
  changePersistentIndexList(from, to);
  emit layoutChanged();
}

}  // namespace ui
