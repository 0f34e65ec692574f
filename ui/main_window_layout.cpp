/*
 * Builds the main window in one pass of build(): two toolbars, a status bar holding the progress
 * bar and key state, a left pane with the logo over the category tree, and a right pane splitting
 * the topic table from the web view. It also makes the file dialog, sets accessible names and
 * applies a window stylesheet, and it keeps each widget in a member of MainWindowLayout.
 * KeyStatePanel shows the lock keys from its reader and its own insert/overwrite flag, refreshed
 * by a timer, by key events seen through an application-wide event filter, and on activation.
 */
#include "main_window_layout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "category_model.h"
#include "grid_style.h"
#include "pictures.h"

namespace ui {

namespace {

// The frame has no parent when made; adding it to the splitter reparents it.
QWidget* raisedPanel(const QString& name) {
  auto* f = new QFrame;
  f->setObjectName(name);
  f->setFrameStyle(QFrame::Panel | QFrame::Raised);
  f->setLineWidth(1);
  return f;
}

// Shared by both views: whole-row single selection, no editing, and scrolling by pixels, not by
// whole columns.
void setupView(QAbstractItemView* view) {
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

// A header menu that hides and shows columns (the category and forum views).
void allowHidingColumns(CategoryView* view) {
  view->header()->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu is rebuilt on each request, so its checks show columnChosen as it is now; toggling an
  // entry calls setColumnChosen, which re-runs showColumns.
  QObject::connect(view->header(), &QWidget::customContextMenuRequested, view, [view](const QPoint& at) {
    QMenu menu;
    for (int c = CategoryModel::Name; c <= CategoryModel::LastPost; ++c) {
      // Column 0 holds both levels' first column, so its entry names both; the others take the
      // forum level's headers.
      QString title = c == 0 ? QString::fromUtf8("类别 / 主题") : CategoryModel::forumHeader(c);
      QAction* a = menu.addAction(title);
      a->setCheckable(true);
      a->setChecked(view->columnChosen(c));
      QObject::connect(a, &QAction::toggled, view, [view, c](bool on) { view->setColumnChosen(c, on); });
    }
    // exec blocks until the menu closes, and the menu and its actions are destroyed when the
    // lambda returns.
    menu.exec(view->header()->mapToGlobal(at));
  });
}

}  // namespace

void MainWindowLayout::build(QMainWindow* w) {
  w->setObjectName(QStringLiteral("Form1"));
  w->setWindowTitle(QStringLiteral("Ostrel Forum"));
  w->setWindowIcon(applicationIcon());
  w->resize(802, 560 - 0);  // client area; the frame is the window manager's
  w->setFont(listFont(QStringLiteral("MS Sans Serif"), 11));

  // Toolbar row: two bars, captions as text, not movable or customisable.
  bar1 = new QToolBar(QStringLiteral("Custom 1"), w);
  bar3 = new QToolBar(QStringLiteral("Custom 3"), w);
  for (QToolBar* bar : {bar1, bar3}) {
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->setFixedHeight(26);
    // With the view action disabled and the window's context menu off, the bars cannot be hidden.
    bar->toggleViewAction()->setEnabled(false);
    w->addToolBar(Qt::TopToolBarArea, bar);
  }
  w->setContextMenuPolicy(Qt::NoContextMenu);  // no toolbar customising menu
  // The object name is taken as Latin-1 and the caption as UTF-8, and the caption is also the
  // tooltip.
  auto button = [](QToolBar* bar, const char* name, const char* caption) {
    QAction* a = bar->addAction(QString::fromUtf8(caption));
    a->setObjectName(QString::fromLatin1(name));
    a->setToolTip(QString::fromUtf8(caption));
    return a;
  };
  btnDownloadUrl = button(bar1, "btnDownloadUrl", "资料下载主页面");
  bar1->addSeparator();
  btnImport = button(bar1, "btnImport", "导入");
  bar1->addSeparator();
  btnRefresh = button(bar1, "btnRefresh", "刷新");
  bar1->addSeparator();
  btnSearch = button(bar1, "btnSearch", "搜索");
  edtSearch = new QLineEdit(bar1);
  edtSearch->setObjectName(QStringLiteral("edtSearch"));
  edtSearch->setFixedWidth(199);
  edtSearch->setToolTip(QStringLiteral("New Item"));
  bar1->addWidget(edtSearch);
  edtAbout = button(bar3, "edtAbout", "关于");

  // Status bar: empty 50 px panel, the progress bar, empty 50 px, key state.
  dxStatusBar1 = w->statusBar();
  dxStatusBar1->setObjectName(QStringLiteral("dxStatusBar1"));
  dxStatusBar1->setFixedHeight(25);
  dxStatusBar1->setSizeGripEnabled(true);
  auto* first = new QLabel(dxStatusBar1);
  first->setFixedWidth(50);
  first->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  dxStatusBar1->addWidget(first);
  dxStatusBar1Container2 = new QWidget(dxStatusBar1);
  dxStatusBar1Container2->setObjectName(QStringLiteral("dxStatusBar1Container2"));
  dxStatusBar1Container2->setFixedSize(300, 21);
  // The bar sits 1 px down inside its fixed 300 by 21 container and is positioned by hand, not by
  // a layout.
  ProgressBar1 = new QProgressBar(dxStatusBar1Container2);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(0, 1, 300, 17);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  dxStatusBar1->addWidget(dxStatusBar1Container2);
  auto* third = new QLabel(dxStatusBar1);
  third->setFixedWidth(50);
  dxStatusBar1->addWidget(third);
  keyState = new KeyStatePanel(dxStatusBar1);
  // Stretch 1 gives the key panel whatever width the status bar has left.
  dxStatusBar1->addWidget(keyState, 1);

  // Panes.
  cxSplitter1 = new HotZoneSplitter(Qt::Horizontal, w);
  cxSplitter1->setObjectName(QStringLiteral("cxSplitter1"));
  Panel2 = raisedPanel(QStringLiteral("Panel2"));
  Panel1 = raisedPanel(QStringLiteral("Panel1"));
  cxSplitter1->addWidget(Panel2);
  cxSplitter1->addWidget(Panel1);
  // When the window is resized, only the second pane grows or shrinks; the first keeps its width.
  cxSplitter1->setStretchFactor(0, 0);
  cxSplitter1->setStretchFactor(1, 1);
  cxSplitter1->setSizes({297, 497});
  w->setCentralWidget(cxSplitter1);

  // The panes' 1 px edge is their frame, which the layout already keeps
  // clear of: no margin on top of it.
  auto* left = new QVBoxLayout(Panel2);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);
  Panel4 = new QWidget(Panel2);
  Panel4->setObjectName(QStringLiteral("Panel4"));
  // The panel is fixed in height, holding the 60 px tall logo at its top-left.
  Panel4->setFixedHeight(61);
  Panel4->setAutoFillBackground(true);
  QPalette white = Panel4->palette();
  white.setColor(QPalette::Window, Qt::white);
  Panel4->setPalette(white);
  Image1 = new QLabel(Panel4);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(logoPicture());
  Image1->setGeometry(0, 0, 166, 60);
  left->addWidget(Panel4);
  tvCategory = new CategoryView(Panel2);
  tvCategory->setObjectName(QStringLiteral("tvCategory"));
  setupView(tvCategory);
  // Uniform heights let the tree size all rows from one.
  tvCategory->setUniformRowHeights(true);
  tvCategory->setSortingEnabled(true);
  tvCategory->header()->setSortIndicatorShown(true);
  // Section -1 means no sort at the start, so rows keep the model's order until a header or header
  // row is clicked.
  tvCategory->header()->setSortIndicator(-1, Qt::AscendingOrder);
  applySheet(tvCategory, devExpressSheet());
  allowHidingColumns(tvCategory);
  left->addWidget(tvCategory);

  auto* right = new QVBoxLayout(Panel1);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  cxSplitter2 = new HotZoneSplitter(Qt::Vertical, Panel1);
  cxSplitter2->setObjectName(QStringLiteral("cxSplitter2"));
  tvTopics = new QTableView;
  tvTopics->setObjectName(QStringLiteral("tvTopics"));
  setupView(tvTopics);
  tvTopics->verticalHeader()->hide();
  tvTopics->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Fixed row heights use the same font-plus-6 rule as GridDelegate::sizeHint, so the table never
  // measures rows one by one.
  tvTopics->verticalHeader()->setDefaultSectionSize(QFontMetrics(devExpressSheet().contentFont).height() + 6);
  tvTopics->setShowGrid(true);
  tvTopics->setWordWrap(false);
  tvTopics->setSortingEnabled(true);
  tvTopics->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  // Selecting a row does not highlight any header section.
  tvTopics->horizontalHeader()->setHighlightSections(false);
  applySheet(tvTopics, devExpressSheet());
  CppWebBrowser1 = new QWebEngineView;
  CppWebBrowser1->setObjectName(QStringLiteral("CppWebBrowser1"));
  cxSplitter2->addWidget(tvTopics);
  cxSplitter2->addWidget(CppWebBrowser1);
  cxSplitter2->setStretchFactor(0, 0);
  cxSplitter2->setStretchFactor(1, 1);
  cxSplitter2->setSizes({184, 315});
  right->addWidget(cxSplitter2);

  OpenDialog1 = new QFileDialog(w);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setFileMode(QFileDialog::AnyFile);  // a typed name that does not exist reaches the unpacker
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setNameFilter(QStringLiteral("*.opk (*.opk)"));
  OpenDialog1->setDirectory(QStringLiteral("."));

  // What assistive technology reads for the parts that have no caption.
  for (QAction* a : {btnDownloadUrl, btnImport, btnRefresh, btnSearch})
    if (QWidget* b = bar1->widgetForAction(a)) b->setAccessibleName(a->text());
  // widgetForAction returns null for an action with no widget, so each one is checked before being
  // named.
  if (QWidget* b = bar3->widgetForAction(edtAbout)) b->setAccessibleName(edtAbout->text());
  edtSearch->setAccessibleName(QStringLiteral("搜索文字"));
  edtSearch->setAccessibleDescription(QStringLiteral("在选定的类别或版面中搜索标题、内容和回复"));
  tvCategory->setAccessibleName(QStringLiteral("类别与版面"));
  tvCategory->setAccessibleDescription(QStringLiteral("类别，其下是各个版面"));
  tvTopics->setAccessibleName(QStringLiteral("帖子"));
  tvTopics->setAccessibleDescription(QStringLiteral("选定版面的帖子，或搜索的结果"));
  CppWebBrowser1->setAccessibleName(QStringLiteral("帖子内容"));
  CppWebBrowser1->setAccessibleDescription(QStringLiteral("选定帖子及其全部回复"));
  ProgressBar1->setAccessibleName(QStringLiteral("导入进度"));
  keyState->setAccessibleName(QStringLiteral("键盘状态"));

  // Our own look in place of the stored skin. Wherever it sets a light
  // background it sets dark text too, so a dark desktop palette cannot
  // leave light text on it.
  w->setStyleSheet(QStringLiteral(
      "QToolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7f9fc, stop:1 #dde6f2); "
      "border-bottom: 1px solid #a4c4eb; spacing: 2px; color: #1b1b1b; }"
      "QToolButton { padding: 2px 8px; color: #1b1b1b; }"
      "QToolButton:hover { background: #ffe9a8; border: 1px solid #f2a33a; color: #1b1b1b; }"
      "QStatusBar { background: #eef2f8; color: #1b1b1b; }"
      "QStatusBar QLabel { color: #1b1b1b; }"
      "QStatusBar QLabel:disabled { color: #8a8a8a; }"
      "QProgressBar { border: 1px solid #8aa8cf; background: white; }"
      "QProgressBar::chunk { background: #316ac5; }"));
}

// Lays the four labels out in a row, pushed left by a trailing stretch. The timer starts only if
// the reader gives a state at construction, so where none exists, only key events and activation
// update the panel.
KeyStatePanel::KeyStatePanel(QWidget* parent, LockKeyReader reader) : QWidget(parent), reader_(std::move(reader)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(8);
  // Pointers to the label members let one loop create all four labels in display order.
  for (QLabel** label : {&caps_, &num_, &scroll_, &insert_}) {
    *label = new QLabel(this);
    row->addWidget(*label);
  }
  row->addStretch(1);
  caps_->setText(QStringLiteral("CAPS"));
  num_->setText(QStringLiteral("NUM"));
  scroll_->setText(QStringLiteral("SCRL"));
  poll_ = new QTimer(this);
  // Polling every 500 ms picks up lock changes whose key events this application never receives.
  poll_->setInterval(500);
  connect(poll_, &QTimer::timeout, this, &KeyStatePanel::refresh);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) refresh();
  });
  // A filter on the application sees every event sent to every object.
  qApp->installEventFilter(this);
  refresh();
  if (reader_()) poll_->start();
}

void KeyStatePanel::toggleInsert() {
  // Insert or overwrite is the panel's own flag; the reader is not asked about it.
  overwrite_ = !overwrite_;
  refresh();
}

bool KeyStatePanel::eventFilter(QObject* watched, QEvent* event) {
  // Once per key event, whichever widget receives it. Compared by address
  // only: `watched` may be an object of WebEngine's, whose type cannot be
  // looked at from here.
  const bool press = event->type() == QEvent::KeyPress;
  // A key event passes the application filter once for each widget it travels to; acting only for
  // the focus widget handles it once.
  if ((press || event->type() == QEvent::KeyRelease) && watched == QApplication::focusWidget()) {
    auto* key = static_cast<QKeyEvent*>(event);
    // A held Insert does not toggle again on repeat; every other key press or release, Caps Lock
    // included, only refreshes.
    if (press && key->key() == Qt::Key_Insert && !key->isAutoRepeat()) toggleInsert();
    else refresh();
  }
  // The base filter does not stop the event, so every widget still gets its keys.
  return QWidget::eventFilter(watched, event);
}

void KeyStatePanel::refresh() {
  // With no lock state, all three labels are disabled, the same as all locks off.
  const LockKeys locks = reader_().value_or(LockKeys{});
  caps_->setEnabled(locks.caps);
  num_->setEnabled(locks.num);
  scroll_->setEnabled(locks.scroll);
  insert_->setText(overwrite_ ? QStringLiteral("OVR") : QStringLiteral("INS"));
}

}  // namespace ui
