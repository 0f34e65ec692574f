/*
 * Builds the two shared style sheets, the font lookup they use, and the delegate that paints every
 * cell from a sheet. listFont registers extra face files once, then gives a font whose family list
 * falls back through metric-compatible faces and two general ones. applySheet puts a sheet's
 * background and header style on a view and installs a GridDelegate over that sheet. The delegate
 * then colours each row as a header row, a focused selection, an unfocused selection or a banded
 * row. A model can make a row paint from another sheet through kSheetRole.
 */
#include "grid_style.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QPainter>
#include <QTableView>
#include <QTreeView>
#include <mutex>

namespace ui {

namespace {

// Registers each face file that exists in the folder and skips a missing one, so a family without
// its file falls through to the next family in listFont's list.
void loadWineFaces() {
  for (const char* file : {"tahoma.ttf", "tahomabd.ttf", "ms_sans_serif.ttf"}) {
    const QString path = QString::fromLatin1(kWineFontFolder) + QLatin1Char('/') + QLatin1String(file);
    if (QFileInfo::exists(path)) QFontDatabase::addApplicationFont(path);
  }
}

// Faces drawn to the same widths as a Windows face, for a family that
// this system lacks. (Verdana's nearest is DejaVu Sans, everyone's fallback.)
QStringList metricCompatible(const QString& family) {
  // Only this family has substitutes; any other family gets an empty list and goes straight to the
  // shared fallbacks.
  if (family == QLatin1String("Arial")) return {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")};
  return {};
}

}  // namespace

QFont listFont(const QString& family, int pixels, bool bold) {
  // call_once registers the face files at most once, on the first font requested, even if several
  // threads ask at the same time; later calls only build the QFont.
  static std::once_flag faces;
  std::call_once(faces, loadWineFaces);
  QFont f;
  // Qt tries the families in order for each character, so for "Arial" the list is Arial,
  // Liberation Sans, Arimo, DejaVu Sans, Noto Sans CJK SC, and CJK text that the earlier faces
  // lack comes from the last one.
  f.setFamilies(QStringList{family} + metricCompatible(family) +
                QStringList{QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

const GridStyleSheet& devExpressSheet() {
  // The lambda runs once, on the first call, and the sheet is returned by reference, so a
  // GridDelegate's reference to it stays valid for the rest of the program.
  static const GridStyleSheet s = [] {
    GridStyleSheet g;
    g.caption = QStringLiteral("DevExpress");
    // Content, even and odd rows share one colour, so this sheet draws no bands.
    g.contentBack = g.evenBack = g.oddBack = QColor(QRgb{0xD9EAF7});
    g.contentText = QColor(QRgb{0x000000});
    // Content, selection and inactive rows share one font, so selecting a row never changes how
    // wide its text is.
    g.contentFont = g.selectionFont = g.inactiveFont = listFont(QStringLiteral("Verdana"), 12);
    g.selectionBack = QColor(QRgb{0x316AC5});
    g.selectionText = QColor(QRgb{0xFFFFFF});
    g.inactiveBack = QColor(QRgb{0xA4C4EB});
    g.headerBack = QColor(QRgb{0x316AC5});
    g.headerText = QColor(QRgb{0xFFFFFF});
    g.headerFont = listFont(QStringLiteral("MS Sans Serif"), 11, true);
    // Only this sheet sets a background; the other leaves it invalid, so applySheet keeps the
    // view's own Base colour for it.
    g.background = QColor(QRgb{0xA4C4EB});
    return g;
  }();
  return s;
}

const GridStyleSheet& userFormat3Sheet() {
  static const GridStyleSheet s = [] {
    GridStyleSheet g;
    g.caption = QStringLiteral("UserFormat3");
    g.contentBack = QColor(QRgb{0xFFFFFF});
    g.contentText = QColor(QRgb{0x000000});
    g.contentFont = listFont(QStringLiteral("Tahoma"), 12);
    g.evenBack = QColor(QRgb{0xF8F8FF});
    g.oddBack = QColor(QRgb{0xE6E6FA});
    g.selectionBack = QColor(QRgb{0xA60000});
    g.selectionText = QColor(QRgb{0xFFFFFF});
    // Selection, unfocused selection and header text share one bold font.
    g.selectionFont = g.inactiveFont = g.headerFont = listFont(QStringLiteral("Arial"), 12, true);
    g.inactiveBack = QColor(QRgb{0xBF0000});
    // Only this sheet sets an unfocused-selection text colour; where it is left invalid, the
    // delegate keeps contentText.
    g.inactiveText = QColor(QRgb{0xFFFFFF});
    g.headerBack = QColor(QRgb{0x00CED1});
    g.headerText = QColor(QRgb{0x000000});
    return g;
  }();
  return s;
}

void applySheet(QAbstractItemView* view, const GridStyleSheet& sheet) {
  QPalette pal = view->palette();
  // An invalid background leaves Base unchanged, and that Base is what the header shows past its
  // last section.
  if (sheet.background.isValid()) pal.setColor(QPalette::Base, sheet.background);
  view->setPalette(pal);
  QHeaderView* header = nullptr;
  // A tree's header and a table's horizontal header are styled; a table's vertical header is not,
  // and any other kind of view gets only the palette and the delegate.
  if (auto* tree = qobject_cast<QTreeView*>(view)) header = tree->header();
  if (auto* table = qobject_cast<QTableView*>(view)) header = table->horizontalHeader();
  if (header) {
    header->setFont(sheet.headerFont);
    // Past the last column the header shows the list's background.
    header->setStyleSheet(QStringLiteral("QHeaderView { background: %4; } "
                                         "QHeaderView::section { background: %1; color: %2; border: 1px solid %3; "
                                         "padding: 2px 4px; }")
                              .arg(sheet.headerBack.name(), sheet.headerText.name(), sheet.headerBack.darker(130).name(),
                                   pal.color(QPalette::Base).name()));
  }
  // The delegate is parented to the view, so the view deletes it; it keeps a reference to the
  // sheet, which must outlive it, as the static sheets do.
  view->setItemDelegate(new GridDelegate(sheet, view));
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const GridStyleSheet* sheet = &sheet_;
  // The pointer from kSheetRole is used as it is, so it must point to a GridStyleSheet that lives
  // as long as the view paints.
  if (auto p = index.data(kSheetRole); p.isValid()) sheet = static_cast<const GridStyleSheet*>(p.value<const void*>());
  const bool headerRow = index.data(kHeaderRowRole).toBool();
  const bool selected = option.state & QStyle::State_Selected;
  // Focus is the view widget's, not the cell's: any selected row in a focused list takes the
  // Selection colours.
  const bool focused = option.widget && option.widget->hasFocus();
  const QVariant band = index.data(kBandRowRole);
  // The band comes from kBandRowRole when the model gives one, else from the row number: a forum
  // at row 1 under a header row at row 0 can report band 0 and paint in evenBack.
  QColor back = (band.isValid() ? band.toInt() : index.row()) % 2 == 0 ? sheet->evenBack : sheet->oddBack;
  QColor text = sheet->contentText;
  QFont font = sheet->contentFont;
  // A header row keeps the header look even when selected; a focused selection comes before an
  // unfocused one, which comes before banding.
  if (headerRow) {
    back = sheet->headerBack;
    text = sheet->headerText;
    font = sheet->headerFont;
  } else if (selected && focused) {
    back = sheet->selectionBack;
    text = sheet->selectionText;
    font = sheet->selectionFont;
  } else if (selected) {
    back = sheet->inactiveBack;
    if (sheet->inactiveText.isValid()) text = sheet->inactiveText;
    font = sheet->inactiveFont;
  }
  painter->save();
  painter->fillRect(option.rect, back);
  // The border is one shade darker than the fill, as applySheet draws around the real header's
  // sections.
  if (headerRow) {
    painter->setPen(back.darker(130));
    painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
  }
  QRect r = option.rect.adjusted(kTextPadding, 0, -kTextPadding, 0);
  const auto* tree = qobject_cast<const QTreeView*>(option.widget);
  // The arrow appears only in a tree, and only on the header-row cell in the tree's sort column;
  // with sort section -1 no column matches.
  if (headerRow && tree && tree->header()->sortIndicatorSection() == index.column()) {
    // A nested level's header row shows the list's sort as a header does.
    const bool up = tree->header()->sortIndicatorOrder() == Qt::AscendingOrder;
    const QPointF c(r.right() - 3, r.center().y());
    // d flips the triangle: ascending puts the tip at 2.5 px above centre and the base 2.5 px
    // below, so it points up; descending mirrors it.
    const double d = up ? -2.5 : 2.5;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(text);
    painter->drawPolygon(QPolygonF({QPointF(c.x(), c.y() + d), QPointF(c.x() - 4, c.y() - d), QPointF(c.x() + 4, c.y() - d)}));
    // The text stops 10 px short so that it is not drawn over the arrow.
    r.setRight(r.right() - 10);
  }
  painter->setPen(text);
  painter->setFont(font);
  QString s = index.data(Qt::DisplayRole).toString();
  // Only the horizontal part of the model's alignment is kept; text is always centred vertically.
  Qt::Alignment align = Qt::AlignVCenter | Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask);
  // Text wider than the padded cell is cut with an ellipsis instead of being clipped mid-glyph.
  painter->drawText(r, static_cast<int>(align), QFontMetrics(font).elidedText(s, Qt::ElideRight, r.width()));
  painter->restore();
}

QSize GridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  // Rows are at least the content font's height plus 6 px, the same height that build() fixes for
  // the topic table's rows; this uses the delegate's own sheet even where a row paints from
  // another.
  s.setHeight(std::max(s.height(), QFontMetrics(sheet_.contentFont).height() + 6));
  return s;
}

}  // namespace ui
