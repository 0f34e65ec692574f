// The main window's design: toolbar row, status bar, the left pane (logo
// and the category list with its forums), the splitter, the right pane
// (topic list, splitter, browser), under the design's component names.
// What the components do is the window class's business (app/).
#pragma once

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QTableView>
#include <QToolBar>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <optional>

#include "category_view.h"
#include "hot_zone_splitter.h"
#include "lock_keys.h"

class QWebEngineView;

namespace ui {

class KeyStatePanel;

struct MainWindowLayout {
  QToolBar* bar1 = nullptr;  // "Custom 1"
  QToolBar* bar3 = nullptr;  // "Custom 3"
  QAction* btnDownloadUrl = nullptr;
  QAction* btnImport = nullptr;
  QAction* btnRefresh = nullptr;
  QAction* btnSearch = nullptr;
  QLineEdit* edtSearch = nullptr;
  QAction* edtAbout = nullptr;
  HotZoneSplitter* cxSplitter1 = nullptr;
  HotZoneSplitter* cxSplitter2 = nullptr;
  QWidget* Panel1 = nullptr;  // right pane
  QWidget* Panel2 = nullptr;  // left pane
  QWidget* Panel4 = nullptr;  // logo panel
  QLabel* Image1 = nullptr;   // the logo
  CategoryView* tvCategory = nullptr;  // categories, forums nested below (level lvForum)
  QTableView* tvTopics = nullptr;
  QWebEngineView* CppWebBrowser1 = nullptr;
  QStatusBar* dxStatusBar1 = nullptr;
  QWidget* dxStatusBar1Container2 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  KeyStatePanel* keyState = nullptr;
  QFileDialog* OpenDialog1 = nullptr;

  // Builds the design into `window`.
  void build(QMainWindow* window);
};

// The status bar's keyboard panel: CAPS, NUM, SCRL and OVR/INS (Insert
// toggles between the last two). A lock key's caption is greyed (its label
// disabled) while the lock is off, and also where the platform tells no
// lock state (see lock_keys.h). The state is read again on each key press
// and release, when the program becomes active, and twice a second while
// the platform gives one (a lock can change while another program has
// the keyboard).
class KeyStatePanel : public QWidget {
 public:
  using LockKeyReader = std::function<std::optional<LockKeys>()>;
  explicit KeyStatePanel(QWidget* parent, LockKeyReader reader = [] { return readLockKeys(); });
  bool overwrite() const { return overwrite_; }
  void toggleInsert();
  // Reads the lock keys again.
  void refresh();
  QLabel* caps() const { return caps_; }
  QLabel* num() const { return num_; }
  QLabel* scroll() const { return scroll_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  LockKeyReader reader_;
  QLabel* caps_;
  QLabel* num_;
  QLabel* scroll_;
  QLabel* insert_;
  QTimer* poll_;
  bool overwrite_ = false;
};

}  // namespace ui
