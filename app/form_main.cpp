#include "form_main.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <filesystem>

#include "archive/archive_location.h"
#include "archive/statements.h"
#include "exception_box.h"
#include "import/archive_space.h"
#include "import/merge.h"
#include "import/unpack.h"
#include "jet/pager.h"
#include "page/page_display.h"
#include "page/topic_page.h"
#include "sql/sql_connection.h"
#include "ui/cell_clicks.h"
#include "ui/splash_about.h"

namespace app {

std::string designConnectionText() {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=.\\ostrel.mdb;Persist Security Info=False";
}

namespace fs = std::filesystem;

namespace {

// Where a path leads: its own links followed (a dangling one too), then
// the links among its folders.
fs::path destination(fs::path p) {
  std::error_code ec;
  p = fs::absolute(p, ec);
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  fs::path resolved = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : resolved;
}

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  bool aExists = fs::exists(a, ec), bExists = fs::exists(b, ec);
  if (aExists && bExists && fs::equivalent(a, b, ec) && !ec) return true;
  if (!aExists && !bExists && destination(a) == destination(b)) return true;
  // One entry under two spellings on a case-blind file system, where
  // inode numbers may not tell.
  const auto placeA = import::FilePlace::open(destination(a).string()),
             placeB = import::FilePlace::open(destination(b).string());
  return placeA && placeB && placeA->sameAs(*placeB);
}

}  // namespace

std::vector<std::string> protectedFiles() {
  const std::string archivePath = archive::archivePath();
  const std::string journal = jet::journalPathFor(archivePath);
  return {archivePath, archivePath + "-journal", journal, journal + ".part"};
}

bool isOneOf(const std::string& path, const std::vector<std::string>& files) {
  for (const std::string& file : files)
    if (sameFile(path, file)) return true;
  return false;
}

QString proposedDownloadPath(const QString& folder, const QString& name, const std::vector<std::string>& reserved) {
  const QString given = name.isEmpty() ? QStringLiteral("download") : name;
  // The number goes before the last extension; a leading dot starts no extension.
  const qsizetype dot = given.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot > 0 ? given.left(dot) : given, extension = dot > 0 ? given.mid(dot) : QString();
  const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  for (int n = 0;; ++n) {
    QString candidate = base + (n == 0 ? given : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension));
    const std::string path = candidate.toStdString();
    std::error_code ec;
    // symlink_status: a dangling link is something existing too.
    if (!fs::exists(fs::symlink_status(path, ec)) && !isOneOf(path, reserved)) return candidate;
  }
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  build(this);
  pages_ = page::preparePageView(CppWebBrowser1, [this](const QUrl& url) {
    QString to = url.toDisplayString();
    if (to.size() > 100) to = to.left(99) + QChar(0x2026);
    statusBar()->showMessage(QStringLiteral("The page asked to go to %1 without a click; it stays.").arg(to));
  });
  DataSource1 = new ui::CategoryModel(ADOQuery1, ADOQuery2, this);
  DataSource3 = new ui::QueryModel(
      ADOQueryTopic,
      {{"tvTopicsT_SUBJECT", "T_SUBJECT", QString::fromUtf8("标题"), 359},
       {"tvTopicsM_Name", "M_Name", QString::fromUtf8("发贴人"), 83},
       {"tvTopicsT_DATE", "T_DATE", QString::fromUtf8("发贴时间"), 142, true, true},
       {"tvTopicsT_REPLIES", "T_REPLIES", QString::fromUtf8("回复数"), 47},
       {"tvTopicsT_VIEW_COUNT", "T_VIEW_COUNT", QString::fromUtf8("查看数"), 49},
       {"tvTopicsT_LAST_POST_AUTHOR", "T_LAST_POST_AUTHOR", QString::fromUtf8("回复人"), 58, false},
       {"tvTopicsT_LAST_POST", "T_LAST_POST", QString::fromUtf8("最后回复"), 142, true, true},
       {"tvTopicsT_GOOD", "T_GOOD", QString::fromUtf8("黄金文章"), 53},
       {"tvTopicsCAT_ID", "CAT_ID", QString(), -1, false},
       {"tvTopicsFORUM_ID", "FORUM_ID", QString(), -1, false},
       {"tvTopicsTOPIC_ID", "TOPIC_ID", QString(), -1, false}},
      this);
  tvCategory->setModel(DataSource1);
  tvTopics->setModel(DataSource3);
  const auto& columns = DataSource3->columns();
  for (size_t c = 0; c < columns.size(); ++c) {
    int i = static_cast<int>(c);
    if (columns[c].width > 0) tvTopics->setColumnWidth(i, columns[c].width);
    tvTopics->setColumnHidden(i, !columns[c].shown);
  }
  wireEvents();
  wireDownloads();

  // The stored design's activations, in its order; each failure is
  // reported and building goes on.
  ADOQuery1.SQL().SetText(archive::kCategoryStatement);
  ADOQuery2.SQL().SetText(archive::kForumListStatement);
  ADOQueryTopic.SQL().SetText(archive::kStoredTopicStatement);
  ADOQueryReply.SQL().SetText(archive::kStoredRepliesStatement);
  guarded([&] {
    ADOConnection1.SetConnectionString(designConnectionText());
    ADOConnection1.Open();
  });
  for (archive::Query* q : {&ADOQuery1, &ADOQuery2, &ADOQueryTopic}) guarded([&] { q->Open(); });
  listsChanged();

  guarded([&] { FormCreate(); });
}

TForm1::~TForm1() {
  guarded([&] { FormDestroy(); });
  // The views go before the queries their models read (the widget tree is
  // torn down only after this class's members).
  delete takeCentralWidget();
  delete DataSource1;
  delete DataSource3;
}

void TForm1::guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    listsChanged();
    showStandardException(this, e.what());
  } catch (...) {
    listsChanged();
    showStandardException(this, std::string());
  }
}

void TForm1::listsChanged() {
  if (DataSource1) DataSource1->reload();
  if (DataSource3) DataSource3->reload();
}

void TForm1::wireEvents() {
  // A cell click is a click on a data row, with any button: the row
  // becomes the query's current row, then the handler runs.
  new ui::CellClicks(tvCategory, [this](const QModelIndex& index) {
    if (int row = DataSource1->categoryRow(index); row >= 0) {
      ADOQuery1.moveTo(row);
      guarded([&] { tvCategoryCellClick(); });
    } else if (int forum = DataSource1->forumRow(index); forum >= 0) {
      ADOQuery2.moveTo(forum);
      guarded([&] { tvForumCellClick(); });
    }
  });
  new ui::CellClicks(tvTopics, [this](const QModelIndex& index) {
    ADOQueryTopic.moveTo(DataSource3->rowOf(index.row()));
    guarded([&] { tvTopicsCellClick(); });
  });
  connect(btnRefresh, &QAction::triggered, this, [this] { guarded([&] { btnRefreshClick(); }); });
  connect(btnSearch, &QAction::triggered, this, [this] { guarded([&] { btnSearchClick(); }); });
  connect(btnImport, &QAction::triggered, this, [this] { guarded([&] { btnImportClick(); }); });
  connect(btnDownloadUrl, &QAction::triggered, this, [this] { guarded([&] { btnDownloadUrlClick(); }); });
  connect(edtAbout, &QAction::triggered, this, [this] { guarded([&] { edtAboutClick(); }); });
}

namespace {
// Long enough to read and act on; then the status bar's panels come back.
constexpr int kAdviceShownMs = 60000;
}  // namespace

void TForm1::FormCreate() {
  ADOConnection1.Close();
  ADOConnection1.SetConnectionString(archive::connectionText(archive::archivePath()));
  ADOConnection1.Open();
  ADOQuery1.Open();
  ADOQuery2.Open();
  listsChanged();
  CppWebBrowser1->setUrl(QUrl(QStringLiteral("about:blank")));
  // The lists read the archive as it stands; the user learns it may be torn.
  if (const std::string& damage = ADOConnection1.engine().database().pager().journalDamage(); !damage.empty())
    statusBar()->showMessage(QString::fromStdString("The archive may be half-written: " + damage +
                                                    ". Keep both files and run jet recover; imports are refused."),
                             kAdviceShownMs);
}

void TForm1::FormDestroy() {
  // Nothing begun by FormCreate outlives the window: the connection closes
  // with its components.
}

void TForm1::tvCategoryCellClick() {
  FCategoryId = ADOQuery1.FieldByName("CAT_ID").AsString();
  FScope = "Category";
}

void TForm1::tvForumCellClick() {
  FForumId = ADOQuery2.FieldByName("FORUM_ID").AsString();
  if (FForumId.empty()) return;
  ADOQueryTopic.Close();
  ADOQueryTopic.SQL().Clear();
  ADOQueryTopic.SQL().Add(archive::forumStatement(FForumId));
  DataSource3->reload();
  ADOQueryTopic.Open();
  DataSource3->reload();
  FScope = "Forum";
}

std::string TForm1::ComposeTopicPage() {
  return page::composeTopicPage(ADOQueryTopic, ADOQueryReply,
                                {FTopicId, FTopicAuthor, FTopicDate, FReplyAuthor, FReplyDate});
}

void TForm1::ShowPage(const std::string& bytes) { page::showPage(CppWebBrowser1, pages_, bytes); }

void TForm1::tvTopicsCellClick() { ShowPage(ComposeTopicPage()); }

// A package (or any file) the pane downloads is saved where the user says,
// starting in the program's folder (the Downloads folder when installed for
// every user) under a name no file there has yet; the
// status bar tells when it is done. The archive and its journal are never
// saved over, whatever the name the server sent or the user chose.
void TForm1::wireDownloads() {
  connect(CppWebBrowser1->page()->profile(), &QWebEngineProfile::downloadRequested, this,
          [this](QWebEngineDownloadRequest* download) {
            const std::vector<std::string> keep = protectedFiles();
            // Installed for every user, the program folder is a hidden data
            // folder: downloads start where the desktop keeps them.
            const QString start =
                archive::installedForEveryUser()
                    ? QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QLatin1Char('/')
                    : QString::fromStdString(archive::programFolder());
            QString suggested = proposedDownloadPath(start, download->downloadFileName(), keep);
            QString target = QFileDialog::getSaveFileName(this, QString(), suggested);
            if (target.isEmpty()) {
              download->cancel();
              return;
            }
            if (isOneOf(target.toStdString(), keep)) {
              download->cancel();
              showMessageBox(this, QMessageBox::Warning,
                             QStringLiteral("%1 is the forum archive or its journal; a download cannot be saved "
                                            "over it. Nothing was saved.")
                                 .arg(QDir::toNativeSeparators(target)));
              return;
            }
            QFileInfo info(target);
            download->setDownloadDirectory(info.absolutePath());
            download->setDownloadFileName(info.fileName());
            connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download, target] {
              if (!download->isFinished()) return;
              statusBar()->showMessage(download->state() == QWebEngineDownloadRequest::DownloadCompleted
                                           ? QStringLiteral("Saved %1").arg(target)
                                           : QStringLiteral("Download of %1 failed: %2").arg(target, download->interruptReasonString()));
            });
            download->accept();
          });
}

void TForm1::btnRefreshClick() {
  ADOQueryTopic.Close();
  ADOQuery2.Close();
  ADOQuery1.Close();
  listsChanged();
  ADOQuery1.Open();
  ADOQuery2.Open();
  listsChanged();
  ADOQueryTopic.Open();
  listsChanged();
}

void TForm1::btnSearchClick() {
  const std::string text = edtSearch->text().toStdString();
  if (text.empty()) return;
  try {
    ADOQueryTopic.Close();
    ADOQueryTopic.SQL().Clear();
    DataSource3->reload();
    for (const std::string& line : archive::searchStatementLines(text, FScope, FCategoryId, FForumId))
      ADOQueryTopic.SQL().Add(line);
    ADOQueryTopic.Open();
    DataSource3->reload();
  } catch (const std::exception& e) {
    DataSource3->reload();
    showPlainMessage(this, e.what());
  }
}

void TForm1::btnImportClick() {
  OpenDialog1->setDirectory(QStringLiteral("."));
  if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) return;
  ImportPackage(QFileInfo(OpenDialog1->selectedFiles().first()).absoluteFilePath().toStdString());
}


void TForm1::ImportPackage(const std::string& packagePath) {
  statusBar()->clearMessage();  // a message hides the progress bar's panel
  ProgressBar1->setValue(1);
  std::string failure;
  bool failed = false;
  {
    // The window repaints only between tables: the cursor says it is busy
    // (the busy arrow: it still answers there). Gone before any box shows.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    try {
      MergePackage(import::unpackPackage(packagePath, archive::archivePath()));
    } catch (const std::exception& e) {
      failure = e.what();
      failed = true;
    }
    QApplication::restoreOverrideCursor();
  }
  if (failed && import::failedAtSizeLimit(failure)) {
    if (const std::string advice = import::compactAdvice(archive::archivePath(), true); !advice.empty())
      failure += "\n\n" + advice;
  }
  if (failed) showPlainMessage(this, failure);
  ProgressBar1->setValue(0);
  if (!failed)
    if (const std::string advice = import::compactAdvice(archive::archivePath()); !advice.empty())
      statusBar()->showMessage(QString::fromStdString(advice), kAdviceShownMs);
}

void TForm1::MergePackage(const import::HeldFile& database) {
  import::mergePackage(ADOConnection1, archive::connectionText(archive::archivePath()), database, [this](int value) {
    ProgressBar1->setValue(value);
    QCoreApplication::processEvents();
  });
}

void TForm1::btnDownloadUrlClick() {
  CppWebBrowser1->setUrl(QUrl(QString::fromLatin1(page::kForumSiteBase) + QStringLiteral("/ostrelpack/index.html")));
}

void TForm1::edtAboutClick() {
  if (FormAbout_) FormAbout_->exec();
}

}  // namespace app
