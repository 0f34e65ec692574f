// The lists' two style sheets ("DevExpress" for categories and topics,
// "UserFormat3" for forums) and the delegate that paints rows with them:
// whole-row selection in the Selection colours while the list has focus,
// the Inactive colours when it has not, even and odd rows otherwise.
// The design's Windows faces are taken from metric-compatible ones where
// Debian has them (Wine's Tahoma and MS Sans Serif, Liberation Sans for
// Arial), so columns sized for them hold what they held; anything else
// falls back to DejaVu Sans, Chinese to Noto Sans CJK.
#pragma once

#include <QColor>
#include <QFont>
#include <QStyledItemDelegate>

class QAbstractItemView;

namespace ui {

struct GridStyleSheet {
  QString caption;
  QColor contentBack, contentText;
  QFont contentFont;
  QColor evenBack, oddBack;
  QColor selectionBack, selectionText;
  QFont selectionFont;
  QColor inactiveBack, inactiveText;  // an invalid text colour: the list's default
  QFont inactiveFont;
  QColor headerBack, headerText;
  QFont headerFont;
  QColor background;  // below the last row; invalid: the list's default
};

const GridStyleSheet& devExpressSheet();
const GridStyleSheet& userFormat3Sheet();

// A font by family with fallbacks for this system, `pixels` high.
QFont listFont(const QString& family, int pixels, bool bold = false);

// Where Debian's fonts-wine keeps its faces (outside fontconfig's path,
// so the program loads them itself).
inline constexpr const char* kWineFontFolder = "/usr/share/wine/fonts";

// Puts the sheet's background and header look on a view.
void applySheet(QAbstractItemView* view, const GridStyleSheet& sheet);

// Which sheet paints a row: a model may answer this role with a pointer to
// a sheet, and with kHeaderRow for a row drawn as a header.
inline constexpr int kSheetRole = Qt::UserRole + 100;
inline constexpr int kHeaderRowRole = Qt::UserRole + 101;
// A row's place among the data rows of its level, which decides even or
// odd, where it is not the row number (rows under a level's header row).
inline constexpr int kBandRowRole = Qt::UserRole + 102;

class GridDelegate : public QStyledItemDelegate {
 public:
  GridDelegate(const GridStyleSheet& sheet, QObject* parent) : QStyledItemDelegate(parent), sheet_(sheet) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Space between a cell's edges and its text, on each side.
  static constexpr int kTextPadding = 4;

 private:
  const GridStyleSheet& sheet_;
};

}  // namespace ui
