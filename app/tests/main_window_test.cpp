// The main window offscreen: start-up with and without archives, browsing
// clicks, refresh, the topic pane (a page that acts only on a click) and
// downloads (never over the archive), the standard exception box's text,
// the splash strips, the About box, and a screenshot. The test program
// sits in a folder of its own, which is its "program folder": the archive
// beside it is ours to place and remove.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QProgressBar>
#include <QScrollBar>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QTranslator>
#include <QLibraryInfo>
#include <QStatusBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>

#include "app/exception_box.h"
#include "app/form_main.h"
#include "app/startup.h"
#include "page/page_display.h"
#include "page/topic_page.h"
#include "archive/archive_location.h"
#include "jet/database.h"
#include "jet/tests/test_support.h"
#include "app/tests/x11_locks.h"
#include "ui/lock_keys.h"
#include "ui/grid_style.h"
#include "ui/pictures.h"
#include "ui/splash_about.h"
#include "ui/timestamp_mask.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSmall = fs::path(OSTREL_TEST_DATA) / "fixtures/small/ostrel.mdb";

// Answers every message box that opens, keeping its caption and text.
// Every box of ours shows its text as written: a file name or an archive's
// text that looks like markup is never rendered as markup. (A file dialog's
// own question is Qt's.)
class BoxRecorder {
 public:
  BoxRecorder() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        if (!qobject_cast<QFileDialog*>(box->parentWidget())) {
          EXPECT_EQ(box->textFormat(), Qt::PlainText) << box->text().toStdString();
        }
        texts.push_back(box->text().toStdString());
        captions.push_back(box->windowTitle().toStdString());
        icons.push_back(box->icon());
        if (seen) seen();
        box->accept();
      }
    });
    timer_.start();
  }
  std::vector<std::string> texts, captions;
  std::vector<QMessageBox::Icon> icons;
  std::function<void()> seen;  // runs while a box is up

 private:
  QTimer timer_;
};

// The archive beside the program and the current directory, for one test.
class Places {
 public:
  Places(bool archiveBesideProgram, const fs::path& currentDirectory) {
    besideProgram_ = fs::path(archive::archivePath());
    fs::remove(besideProgram_);
    if (archiveBesideProgram) fs::copy_file(kSmall, besideProgram_);
    fs::permissions(besideProgram_.parent_path(), fs::perms::owner_all, fs::perm_options::add);
    oldCwd_ = fs::current_path();
    fs::current_path(currentDirectory);
  }
  ~Places() {
    fs::current_path(oldCwd_);
    fs::remove(besideProgram_);
  }

 private:
  fs::path besideProgram_, oldCwd_;
};

fs::path emptyFolder() {
  fs::path p = fs::temp_directory_path() / ("ostrel-gui-" + std::to_string(::getpid()));
  fs::create_directories(p);
  return p;
}

QString cell(const QAbstractItemModel* m, int row, int column, const QModelIndex& parent = {}) {
  return m->index(row, column, parent).data().toString();
}

// A cell click, with any button: the handlers ignore which.
void click(QAbstractItemView* view, const QModelIndex& index, Qt::MouseButton button = Qt::LeftButton) {
  view->scrollTo(index);
  QRect r = view->visualRect(index);
  ASSERT_TRUE(r.isValid());
  QTest::mouseClick(view->viewport(), button, {}, r.center());
}

TEST(StartUp, TheArchiveBesideTheProgramOpensWithoutABox) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  EXPECT_TRUE(boxes.texts.empty());
  const QAbstractItemModel* m = form.DataSource1;
  ASSERT_EQ(m->rowCount(), 4);  // top categories by display order
  EXPECT_EQ(cell(m, 0, 0).toStdString(), "休闲娱乐");
  EXPECT_EQ(cell(m, 1, 0).toStdString(), "技术讨论");
  QModelIndex tech = m->index(1, 0);
  ASSERT_EQ(m->rowCount(tech), 6);  // a header row, then its five forums
  EXPECT_EQ(cell(m, 0, 0, tech).toStdString(), "主题");
  EXPECT_EQ(cell(m, 1, 0, tech).toStdString(), "C/C++ 编程");
  EXPECT_EQ(cell(m, 5, 3, tech).toStdString(), form.DataSource1->index(5, 3, tech).data().toString().toStdString());
  EXPECT_EQ(m->rowCount(m->index(3, 0)), 0);  // category 3 has no forums: no open button
  // The stored topic list of forum 914 survives the reconnect, oldest first.
  ASSERT_EQ(form.DataSource3->rowCount(), 4);
  EXPECT_EQ(form.DataSource3->text(0, 10).toStdString(), "1011");
  EXPECT_EQ(form.CppWebBrowser1->url().toString().toStdString(), "about:blank");
}

TEST(StartUp, FromAnotherFolderTheStoredDesignFailsAndTheProgramFolderArchiveLoads) {
  Places places(true, emptyFolder());
  BoxRecorder boxes;
  app::TForm1 form;
  ASSERT_EQ(boxes.texts.size(), 4u);  // the connection, then each of the three lists
  EXPECT_NE(boxes.texts[0].find("ostrel.mdb"), std::string::npos) << boxes.texts[0];
  EXPECT_EQ(form.DataSource1->rowCount(), 4);
  EXPECT_EQ(form.DataSource3->rowCount(), 0);
}

TEST(StartUp, NoArchiveAnywhereShowsABoxAndTheWindowStillWorks) {
  Places places(false, emptyFolder());
  BoxRecorder boxes;
  app::TForm1 form;
  ASSERT_EQ(boxes.texts.size(), 5u);  // the four stored activations, then FormCreate's connect
  EXPECT_NE(boxes.texts[4].find(archive::archivePath()), std::string::npos) << boxes.texts[4];
  EXPECT_EQ(form.DataSource1->rowCount(), 0);
  EXPECT_TRUE(form.CppWebBrowser1->url().isEmpty());  // FormCreate stopped before the browser
  form.show();
  QTest::qWait(20);
  form.btnRefresh->trigger();  // a failing handler reports and the program goes on
  QTest::qWait(50);
  EXPECT_EQ(boxes.texts.size(), 6u);
  EXPECT_TRUE(form.isVisible());
}

TEST(Browsing, CategoryAndForumClicksSetTheSelectionAndTheTopicList) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto* m = form.DataSource1;
  QModelIndex tech = m->index(1, 0);
  form.tvCategory->expand(tech);
  click(form.tvCategory, tech);
  EXPECT_EQ(form.categoryId(), "1");
  EXPECT_EQ(form.scope(), "Category");
  EXPECT_EQ(form.DataSource3->rowCount(), 4);  // a category click keeps the topic list

  click(form.tvCategory, m->index(5, 0, tech), Qt::RightButton);  // forum 914
  EXPECT_EQ(form.forumId(), "914");
  EXPECT_EQ(form.scope(), "Forum");
  ASSERT_EQ(form.DataSource3->rowCount(), 4);
  EXPECT_EQ(form.DataSource3->text(0, 10).toStdString(), "1015");  // newest first
  EXPECT_EQ(form.DataSource3->text(0, 2).toStdString().size(), 19u);  // "YYYY-MM-DD HH:MM:SS"

  click(form.tvCategory, m->index(0, 0, tech));  // the header row is not a forum
  EXPECT_EQ(form.forumId(), "914");

  QModelIndex leisure = m->index(0, 0);
  form.tvCategory->expand(leisure);
  click(form.tvCategory, m->index(3, 0, leisure), Qt::MiddleButton);  // forum 912 has no topics
  EXPECT_EQ(form.forumId(), "912");
  EXPECT_EQ(form.scope(), "Forum");
  EXPECT_EQ(form.DataSource3->rowCount(), 0);

  click(form.tvCategory, m->index(1, 0, tech));  // forum 901
  int topics = form.DataSource3->rowCount();
  EXPECT_GT(topics, 0);
  form.btnRefresh->trigger();  // the forum statement runs again
  EXPECT_EQ(form.DataSource3->rowCount(), topics);
  EXPECT_EQ(form.DataSource1->rowCount(), 4);
  EXPECT_EQ(form.forumId(), "901");

  // A category's open button is no cell: it opens or closes, nothing more.
  form.tvCategory->collapseAll();
  QRect general = form.tvCategory->visualRect(m->index(0, 0));
  QTest::mouseClick(form.tvCategory->viewport(), Qt::LeftButton, {}, QPoint(general.left() - 12, general.center().y()));
  EXPECT_TRUE(form.tvCategory->isExpanded(m->index(0, 0)));
  EXPECT_EQ(form.categoryId(), "1");
  EXPECT_TRUE(boxes.texts.empty());
}

// Drags a splitter's handle (by a point outside its hot zone) so that the
// first pane is `size` long.
void dragHandle(ui::HotZoneSplitter* splitter, int size) {
  QSplitterHandle* handle = splitter->handle(1);
  const QRect zone = splitter->hotZone();
  const bool across = splitter->orientation() == Qt::Horizontal;
  const QPoint grip = across ? QPoint(3, zone.top() / 2) : QPoint(zone.left() / 2, 3);
  const int by = size - splitter->sizes()[0];
  const QPoint to = grip + (across ? QPoint(by, 0) : QPoint(0, by));
  const QPoint globalGrip = handle->mapToGlobal(grip), globalTo = handle->mapToGlobal(to);
  QMouseEvent press(QEvent::MouseButtonPress, grip, globalGrip, Qt::LeftButton, Qt::LeftButton, {});
  QMouseEvent move(QEvent::MouseMove, to, globalTo, Qt::NoButton, Qt::LeftButton, {});
  QMouseEvent release(QEvent::MouseButtonRelease, to, globalTo, Qt::LeftButton, Qt::NoButton, {});
  for (QMouseEvent* e : {&press, &move, &release}) QApplication::sendEvent(handle, e);
}

// A click on the hot zone acts on the pane as it is, whether a click or a
// drag put it there, and the zone's arrow (collapsed()) says what it does.
TEST(Layout, TheHotZoneCollapsesAnOpenPaneAndRestoresAShutOne) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  for (ui::HotZoneSplitter* splitter : {form.cxSplitter1, form.cxSplitter2}) {
    SCOPED_TRACE(splitter->objectName().toStdString());
    QSplitterHandle* handle = splitter->handle(1);
    const int before = splitter->sizes()[0];
    ASSERT_GT(before, 100);
    const QRect zone = splitter->hotZone();
    auto zoneClick = [&] { QTest::mouseClick(handle, Qt::LeftButton, {}, zone.center()); };
    QPoint outside = zone.top() > 10 ? QPoint(zone.center().x(), 3) : QPoint(3, zone.center().y());
    QTest::mouseClick(handle, Qt::LeftButton, {}, outside);  // outside the zone: nothing
    EXPECT_EQ(splitter->sizes()[0], before);
    EXPECT_FALSE(splitter->collapsed());
    zoneClick();
    EXPECT_EQ(splitter->sizes()[0], 0);
    EXPECT_TRUE(splitter->collapsed());
    zoneClick();
    EXPECT_EQ(splitter->sizes()[0], before);

    dragHandle(splitter, 120);
    ASSERT_EQ(splitter->sizes()[0], 120);
    dragHandle(splitter, 0);  // dragged shut: the zone opens it to where it was
    ASSERT_EQ(splitter->sizes()[0], 0);
    EXPECT_TRUE(splitter->collapsed());
    zoneClick();
    EXPECT_EQ(splitter->sizes()[0], 120);

    zoneClick();  // shut by the zone, dragged open: the zone shuts it again
    dragHandle(splitter, 90);
    ASSERT_EQ(splitter->sizes()[0], 90);
    EXPECT_FALSE(splitter->collapsed());
    zoneClick();
    EXPECT_EQ(splitter->sizes()[0], 0);
    zoneClick();
    EXPECT_EQ(splitter->sizes()[0], 90);
  }
}

TEST(Layout, SortingTheTopicsByAHeaderKeepsClicksOnTheRightRow) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ui::QueryModel* topics = form.DataSource3;
  ASSERT_EQ(topics->rowCount(), 4);
  form.tvTopics->sortByColumn(10, Qt::DescendingOrder);  // TOPIC_ID
  EXPECT_EQ(topics->text(0, 10).toStdString(), "1015");
  EXPECT_EQ(topics->text(3, 10).toStdString(), "1011");
  for (int row = 0; row < 4; ++row) {
    click(form.tvTopics, topics->index(row, 0));
    EXPECT_EQ(form.ADOQueryTopic.FieldByName("TOPIC_ID").AsString(), topics->text(row, 10).toStdString());
    // The grid shows the title as the query holds it (kept as UTF-16, shown without a detour).
    EXPECT_EQ(form.ADOQueryTopic.FieldByName("T_SUBJECT").AsString(), topics->text(row, 0).toStdString());
  }
  form.tvTopics->sortByColumn(0, Qt::AscendingOrder);  // by title, as text
  auto byTitle = [&] {
    for (int row = 1; row < topics->rowCount(); ++row)
      if (topics->text(row - 1, 0).compare(topics->text(row, 0), Qt::CaseInsensitive) > 0) return false;
    return true;
  };
  EXPECT_TRUE(byTitle());

  // A requery keeps the order that the header's arrow shows: a forum click,
  // then a refresh.
  QModelIndex tech = form.DataSource1->index(1, 0);
  form.tvCategory->expand(tech);
  click(form.tvCategory, form.DataSource1->index(1, 0, tech));  // forum 901, newest first by its statement
  ASSERT_GT(topics->rowCount(), 2);
  EXPECT_TRUE(byTitle());
  form.btnRefresh->trigger();
  EXPECT_TRUE(byTitle());
  EXPECT_EQ(form.tvTopics->horizontalHeader()->sortIndicatorSection(), 0);
  // The same in the category list.
  form.tvCategory->sortByColumn(0, Qt::DescendingOrder);
  const QString first = cell(form.DataSource1, 0, 0);
  form.btnRefresh->trigger();
  EXPECT_EQ(cell(form.DataSource1, 0, 0), first);
  EXPECT_NE(cell(form.DataSource1, 0, 0).toStdString(), "休闲娱乐");  // the statement's first
}

TEST(Layout, TimestampsShowThroughTheMask) {
  struct Case {
    const char* value;
    const char* shown;
  } cases[] = {{"20030426204752", "2003-04-26 20:47:52"},
               {"20030426", "2003-04-26 __:__:__"},
               {"", ""},
               {"2003042620475299", "2003-04-26 20:47:52"},
               {"2003-04-26", "2003--0-4- 26:__:__"}};
  for (const Case& c : cases)
    EXPECT_EQ(ui::maskTimestamp(QString::fromUtf8(c.value)).toStdString(), c.shown) << c.value;
}

// At the designed client size the grids and the browser have the design's
// sizes: each pane's 1 px edge is all there is around them.
TEST(Layout, TheGridsAndTheBrowserHaveTheDesignedSizes) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  form.resize(802, 560);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  struct Case {
    QWidget* widget;
    QSize size;
  } cases[] = {{form.Panel2, {297, 509}}, {form.tvCategory, {295, 446}}, {form.tvTopics, {495, 184}},
               {form.CppWebBrowser1, {495, 315}}};
  for (const Case& c : cases) EXPECT_EQ(c.widget->size(), c.size) << c.widget->objectName().toStdString();
}

// The category level is one column, "类别", 238 px, without a sideways
// scroll bar; an opened category shows its forums' own columns at their
// widths, the subject's 214 px included.
TEST(Layout, TheCategoryLevelHasOneColumnAndTheForumLevelItsOwn) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ui::CategoryView* view = form.tvCategory;
  const QAbstractItemModel* m = form.DataSource1;
  auto shownColumns = [&] {
    int n = 0;
    for (int c = 0; c < m->columnCount(); ++c) n += view->isColumnHidden(c) ? 0 : 1;
    return n;
  };
  QApplication::processEvents();
  EXPECT_EQ(shownColumns(), 1);
  EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
  EXPECT_EQ(view->visualRect(m->index(0, 0)).width(), 238);

  QModelIndex tech = m->index(1, 0);
  view->expand(tech);
  QApplication::processEvents();
  EXPECT_EQ(shownColumns(), 4);
  const int widths[] = {214, 48, 54, 124};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(view->visualRect(m->index(1, c, tech)).width(), widths[c]) << c;
  EXPECT_EQ(view->visualRect(m->index(0, 0)).width(), 238);  // the category's name column stays
  EXPECT_TRUE(view->horizontalScrollBar()->isVisible());  // 440 px of forum columns in a 295 px pane

  // The forum level's own header row sorts its forums; a second click
  // turns the order round.
  auto lastPosts = [&] {
    std::vector<std::string> v;
    for (int row = 1; row < m->rowCount(tech); ++row) v.push_back(cell(m, row, ui::CategoryModel::LastPost, tech).toStdString());
    return v;
  };
  for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
    click(view, m->index(0, ui::CategoryModel::LastPost, tech));
    std::vector<std::string> shown = lastPosts(), sorted = shown;
    std::sort(sorted.begin(), sorted.end());
    if (order == Qt::DescendingOrder) std::reverse(sorted.begin(), sorted.end());
    EXPECT_EQ(shown, sorted) << order;
    EXPECT_EQ(view->header()->sortIndicatorSection(), ui::CategoryModel::LastPost);
    EXPECT_EQ(view->header()->sortIndicatorOrder(), order);
  }
  EXPECT_TRUE(boxes.texts.empty());

  // A forum column the user hides stays hidden; closing the last category
  // leaves the one column.
  view->setColumnChosen(ui::CategoryModel::Visits, false);
  EXPECT_TRUE(view->isColumnHidden(ui::CategoryModel::Visits));
  view->collapse(tech);
  EXPECT_EQ(shownColumns(), 1);
  view->expand(tech);
  EXPECT_EQ(shownColumns(), 3);
  form.btnRefresh->trigger();  // the lists come back closed
  EXPECT_EQ(shownColumns(), 1);

  // Hiding the first column leaves the open forums' columns; with every
  // category closed it shows again, so the header and its menu stay.
  view->expand(view->model()->index(0, 0));
  view->setColumnChosen(ui::CategoryModel::Name, false);
  EXPECT_TRUE(view->isColumnHidden(ui::CategoryModel::Name));
  view->collapse(view->model()->index(0, 0));
  EXPECT_EQ(shownColumns(), 1);
  EXPECT_FALSE(view->isColumnHidden(ui::CategoryModel::Name));
}

// UserFormat3 paints the first, third... forum row #F8F8FF and the second,
// fourth... #E6E6FA, counting from the first forum below the level's own
// header row.
TEST(Layout, ForumRowsAlternateFromTheFirstForum) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QAbstractItemModel* m = form.DataSource1;
  QModelIndex tech = m->index(1, 0);
  form.tvCategory->expand(tech);
  form.tvCategory->clearSelection();
  form.tvTopics->setFocus();
  QApplication::processEvents();
  const QImage shot = form.tvCategory->viewport()->grab().toImage();
  const QRgb expected[] = {0xF8F8FF, 0xE6E6FA, 0xF8F8FF, 0xE6E6FA};
  for (int forum = 0; forum < 4; ++forum) {
    QRect r = form.tvCategory->visualRect(m->index(forum + 1, 0, tech));
    QRgb pixel = shot.pixel(r.right() - 2, r.top() + 1) & 0xFFFFFF;
    EXPECT_EQ(pixel, expected[forum]) << "forum row " << forum + 1 << ": " << std::hex << pixel;
  }
}

// The forum list's 124 px "最后回复" column shows a whole timestamp, in the
// list's own font and in the bold one of a selected row: the fonts are
// drawn to the widths of the faces the column was sized for.
TEST(Look, TheLastPostColumnHoldsAWholeTimestamp) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  const QAbstractItemModel* m = form.DataSource1;
  QModelIndex tech = m->index(1, 0);
  const QString shown = cell(m, 1, ui::CategoryModel::LastPost, tech);
  ASSERT_EQ(shown.size(), 19) << shown.toStdString();
  const int room = 124 - 2 * ui::GridDelegate::kTextPadding;
  const ui::GridStyleSheet& sheet = ui::userFormat3Sheet();
  for (const QFont& font : {sheet.contentFont, sheet.selectionFont})
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(shown), room) << QFontInfo(font).family().toStdString();
}

// The pane's text once the page has loaded.
QString shownText(QWebEngineView* view) {
  QString text;
  bool done = false;
  view->page()->toPlainText([&](const QString& t) {
    text = t;
    done = true;
  });
  for (int i = 0; i < 500 && !done; ++i) QTest::qWait(10);
  return text;
}

bool loads(QWebEngineView* view, const std::function<void()>& action) {
  QSignalSpy finished(view, &QWebEngineView::loadFinished);
  action();
  return finished.wait(15000) && finished.takeFirst().at(0).toBool();
}

TEST(TopicPane, AClickShowsTheTopicPageInItsCharactersAndAnotherClickReplacesIt) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ui::QueryModel* topics = form.DataSource3;  // forum 914, oldest first
  ASSERT_EQ(topics->text(1, 10).toStdString(), "1013");
  ASSERT_TRUE(loads(form.CppWebBrowser1, [&] { click(form.tvTopics, topics->index(1, 0), Qt::RightButton); }));
  QString page = shownText(form.CppWebBrowser1);
  EXPECT_TRUE(page.contains(QString::fromUtf8("正好三个回复"))) << page.left(200).toStdString();
  EXPECT_TRUE(page.contains(QString::fromUtf8("發表人")));
  EXPECT_EQ(form.CppWebBrowser1->title().toStdString(), "内容");

  // Characters outside GBK arrive whole (served as GB18030).
  form.ADOQueryTopic.Close();
  form.ADOQueryTopic.SQL().Clear();
  form.ADOQueryTopic.SQL().Add("select * from FORUM_TOPICS,FORUM_MEMBERS where TOPIC_ID=1028 and T_AUTHOR=MEMBER_ID");
  form.ADOQueryTopic.Open();
  form.DataSource3->reload();
  ASSERT_TRUE(loads(form.CppWebBrowser1, [&] { click(form.tvTopics, topics->index(0, 0)); }));
  page = shownText(form.CppWebBrowser1);
  EXPECT_TRUE(page.contains(QString::fromUtf8("한국어 😀"))) << page.left(300).toStdString();
  EXPECT_FALSE(page.contains(QString::fromUtf8("正好三个回复")));
  // No earlier page remains: Back cannot bring the first topic back while
  // the list selects the second.
  EXPECT_FALSE(form.CppWebBrowser1->history()->canGoBack());
  const QUrl shown = form.CppWebBrowser1->url();
  form.CppWebBrowser1->page()->triggerAction(QWebEnginePage::Back);
  QTest::qWait(200);
  EXPECT_EQ(form.CppWebBrowser1->url(), shown);
  EXPECT_FALSE(shownText(form.CppWebBrowser1).contains(QString::fromUtf8("正好三个回复")));
  EXPECT_TRUE(boxes.texts.empty());
}

TEST(TopicPane, ArchivedScriptDoesNotRunButMarkupDoes) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const std::string page =
      "<html><head><title>before</title></head><body><b id=b>bold</b>"
      "<script>document.title='ran';document.body.innerHTML='replaced'</script>"
      "<img src=x onerror=\"document.title='ran'\"></body></html>";
  ASSERT_TRUE(loads(form.CppWebBrowser1, [&] { form.ShowPage(page); }));
  QTest::qWait(100);
  EXPECT_EQ(form.CppWebBrowser1->title().toStdString(), "before");
  EXPECT_TRUE(shownText(form.CppWebBrowser1).contains(QStringLiteral("bold")));
}

TEST(TopicPane, TheDownloadCommandGoesToTheDownloadPage) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  form.btnDownloadUrl->trigger();
  EXPECT_EQ(form.CppWebBrowser1->url().toString().toStdString(), std::string(page::kForumSiteBase) + "/ostrelpack/index.html");
}

TEST(TopicPane, ADownloadedPackageIsSavedWhereTheUserSays) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  fs::path folder = emptyFolder();
  fs::path source = folder / "news.opk", target = folder / "saved.opk";
  std::ofstream(source, std::ios::binary) << std::string("\x10\0\0\0package bytes", 17);
  fs::remove(target);
  QString asked;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      if (asked.isEmpty()) asked = dialog->directory().absolutePath();
      dialog->selectFile(QString::fromStdString(target.string()));
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);  // again on the next tick if it is still up
    }
  });
  answer.start();
  form.CppWebBrowser1->page()->download(QUrl::fromLocalFile(QString::fromStdString(source.string())));
  for (int i = 0; i < 1000 && !form.statusBar()->currentMessage().startsWith(QStringLiteral("Saved")); ++i) QTest::qWait(10);
  EXPECT_TRUE(form.statusBar()->currentMessage().startsWith(QStringLiteral("Saved"))) << form.statusBar()->currentMessage().toStdString();
  EXPECT_EQ(asked.toStdString() + "/", archive::programFolder());
  EXPECT_TRUE(fs::exists(target));
  if (fs::exists(target)) {
    EXPECT_EQ(fs::file_size(target), 17u);
  }
}

// Cancels the open dialog whenever it shows, counting the times.
struct DialogCancel {
  QTimer timer;
  int cancelled = 0;
  DialogCancel() {
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        ++cancelled;
        QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
      }
    });
    timer.start();
  }
};

// A web site on the loopback interface: answers each path from its table
// (anything else is not found) and keeps the paths asked for, in order.
class LoopbackSite {
 public:
  explicit LoopbackSite(std::map<QByteArray, QByteArray> replies) : replies_(std::move(replies)) {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
      }
    });
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path; }
  bool wasAsked(const QByteArray& path) const { return std::find(asked.begin(), asked.end(), path) != asked.end(); }
  static QByteArray page(const QByteArray& html) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(html.size()) +
           "\r\nConnection: close\r\n\r\n" + html;
  }
  static QByteArray redirect(const QByteArray& to) {
    return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  static QByteArray file(const QByteArray& type, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }
  std::vector<QByteArray> asked;

 private:
  void serve(QTcpSocket* socket) {
    QByteArray& request = pending_[socket];
    request += socket->readAll();
    if (!request.contains("\r\n\r\n")) return;
    QByteArray path = request.split(' ').value(1);
    pending_.erase(socket);
    asked.push_back(path);
    auto reply = replies_.find(path);
    socket->write(reply != replies_.end() ? reply->second
                                          : QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    socket->disconnectFromHost();
  }
  QTcpServer server_;
  std::map<QByteArray, QByteArray> replies_;
  std::map<QTcpSocket*, QByteArray> pending_;
};

// What a script in the application's own world says of the shown page
// (the page's script stays off; this world is ours).
QVariant evaluate(QWebEngineView* view, const QString& script) {
  QVariant result;
  bool done = false;
  view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
    result = v;
    done = true;
  });
  for (int i = 0; i < 500 && !done; ++i) QTest::qWait(10);
  return result;
}

bool waitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) QTest::qWait(10);
  return condition();
}

// Clicks a point of the pane until `landed` (a page just shown may not
// take clicks yet).
bool clickUntil(QWebEngineView* view, QPoint at, const std::function<bool()>& landed) {
  for (int attempt = 0; attempt < 30 && !landed(); ++attempt) {
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, at);
    for (int i = 0; i < 30 && !landed(); ++i) QTest::qWait(10);
  }
  return landed();
}

// Takes the focus out of the pane before its page is replaced or the
// window goes: hiding a focused page widget hands a key event about one of
// WebEngine's own items (built without RTTI) to the window's
// application-wide key filter, where UBSan's vptr check cannot follow it
// and stops the sanitizer run.
struct FocusLeavesThePane {
  app::TForm1& form;
  ~FocusLeavesThePane() {
    form.tvTopics->setFocus();
    QTest::qWait(10);
  }
};

const char* const kCoverLink = "position:absolute;left:0;top:0;width:300px;height:100px;display:block";

TEST(TopicPane, APageThatRefreshesByItselfStaysPut) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  LoopbackSite site({{"/moved", LoopbackSite::page("<title>moved</title>")},
                     {"/archive", LoopbackSite::file("application/octet-stream\r\nContent-Disposition: attachment; filename=ostrel.mdb",
                                                     "not an archive")}});
  DialogCancel saveDialogs;  // a refresh to a download would ask where to save it
  boxes.texts.clear();       // only what the refreshes bring counts
  ASSERT_TRUE(loads(form.CppWebBrowser1, [&] { form.ShowPage("<title>moved</title>"); }));
  const std::string ownPage = form.CppWebBrowser1->url().toString().toStdString();
  const std::string contents[] = {"0;url=" + ownPage,               // another page of ours
                                  "0;url=" + site.url("/moved"),    // a web page, whose own script would run
                                  "0;url=" + site.url("/archive"),  // a download named like the archive
                                  "0",                              // itself, again and again
                                  "1; URL='" + site.url("/moved") + "'"};
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    form.statusBar()->clearMessage();
    ASSERT_TRUE(loads(form.CppWebBrowser1, [&] {
      form.ShowPage("<html><head><title>topic</title><meta http-equiv=\"refresh\" content=\"" + content +
                    "\"></head><body>message</body></html>");
    }));
    const QUrl topic = form.CppWebBrowser1->url();
    EXPECT_TRUE(waitFor([&] { return form.statusBar()->currentMessage().contains(QStringLiteral("without a click")); }))
        << form.CppWebBrowser1->url().toString().toStdString();
    QTest::qWait(300);  // past the refresh time: nothing else comes
    EXPECT_EQ(form.CppWebBrowser1->url(), topic);
    EXPECT_EQ(form.CppWebBrowser1->title().toStdString(), "topic");
    EXPECT_EQ(shownText(form.CppWebBrowser1).toStdString(), "message");
  }
  EXPECT_TRUE(site.asked.empty()) << site.asked.front().toStdString();
  EXPECT_EQ(saveDialogs.cancelled, 0);
  EXPECT_TRUE(boxes.texts.empty());
}

TEST(TopicPane, AClickedLinkIsFollowedThroughRedirectsAndWebPagesRefreshAsInABrowser) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  FocusLeavesThePane focusLeaves{form};
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  LoopbackSite site({{"/go", LoopbackSite::redirect("/arrived")},
                     {"/arrived", LoopbackSite::page("<meta http-equiv=refresh content=\"0;url=/final\"><title>arrived</title>")},
                     {"/final", LoopbackSite::page("<title>final</title>")}});
  ASSERT_TRUE(loads(form.CppWebBrowser1, [&] {
    form.ShowPage("<html><head><title>topic</title></head><body><a href=\"" + site.url("/go") + "\" style=\"" + kCoverLink +
                  "\">the link</a></body></html>");
  }));
  ASSERT_TRUE(clickUntil(form.CppWebBrowser1, QPoint(50, 50), [&] { return site.wasAsked("/go"); }));
  EXPECT_TRUE(waitFor([&] { return form.CppWebBrowser1->title() == QStringLiteral("final"); }))
      << form.CppWebBrowser1->title().toStdString();
  EXPECT_EQ(form.CppWebBrowser1->url().toString().toStdString(), site.url("/final"));
  std::erase(site.asked, QByteArray("/favicon.ico"));
  EXPECT_EQ(site.asked, (std::vector<QByteArray>{"/go", "/arrived", "/final"}));
}

TEST(TopicPane, FramesPluginsAndFormsStayInertWhileImagesAndStylesLoad) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QByteArray png = QByteArray::fromBase64(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
  struct Case {
    const char* doctype;
    const char* mode;
  } cases[] = {{"", "BackCompat"}, {"<!DOCTYPE html>\n", "CSS1Compat"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FocusLeavesThePane focusLeaves{form};
    LoopbackSite site({{"/image.png", LoopbackSite::file("image/png", png)},
                       {"/style.css", LoopbackSite::file("text/css", "#remote { color: rgb(4, 5, 6) }")},
                       {"/frame", LoopbackSite::page("<title>frame</title>")}});
    const std::string page = std::string(c.doctype) + "<html><head><title>topic</title><link rel=stylesheet href=\"" +
                             site.url("/style.css") + "\"></head><body>"
                             "<form action=\"" + site.url("/form") + "\"><input type=submit id=go style=\"" + kCoverLink +
                             "\"></form><p id=inline style=\"color: rgb(1, 2, 3)\">inline</p><p id=remote>remote</p>"
                             "<img id=picture src=\"" + site.url("/image.png") + "\">"
                             "<iframe src=\"" + site.url("/frame") + "\"></iframe>"
                             "<iframe srcdoc=\"<img src='" + site.url("/srcdoc.png") + "'><link rel=stylesheet href='" +
                             site.url("/srcdoc.css") + "'>\"></iframe><iframe/SrcDoc='<img src=" + site.url("/srcdoc-2.png") +
                             ">'></iframe><p id=mention title=SRCDOC>srcdoc \x81srcdoc</p>"
                             "<object data=\"" + site.url("/object") + "\" type=text/html></object>"
                             "<embed src=\"" + site.url("/embed") + "\" type=text/html></body></html>";
    // The load ends once every image, style, frame and object has loaded or failed.
    ASSERT_TRUE(loads(form.CppWebBrowser1, [&] { form.ShowPage(page); }));
    QWebEngineView* view = form.CppWebBrowser1;
    EXPECT_TRUE(site.wasAsked("/image.png"));
    EXPECT_TRUE(site.wasAsked("/style.css"));
    EXPECT_EQ(evaluate(view, QStringLiteral("document.getElementById('picture').naturalWidth")).toInt(), 1);
    EXPECT_EQ(evaluate(view, QStringLiteral("getComputedStyle(document.getElementById('inline')).color")).toString().toStdString(),
              "rgb(1, 2, 3)");
    EXPECT_EQ(evaluate(view, QStringLiteral("getComputedStyle(document.getElementById('remote')).color")).toString().toStdString(),
              "rgb(4, 5, 6)");
    EXPECT_EQ(evaluate(view, QStringLiteral("document.compatMode")).toString().toStdString(), c.mode);
    for (const char* framed : {"/frame", "/object", "/embed", "/srcdoc.png", "/srcdoc.css", "/srcdoc-2.png"})
      EXPECT_FALSE(site.wasAsked(framed)) << framed;
    // Text that names the attribute reads as written, also where its "s"
    // ends a two-byte character.
    EXPECT_EQ(evaluate(view, QStringLiteral("document.getElementById('mention').textContent + document.getElementById('mention').title"))
                  .toString()
                  .toStdString(),
              "srcdoc 乻rcdocSRCDOC");

    // The submit button takes the click (and the focus), the form goes nowhere.
    ASSERT_TRUE(clickUntil(view, QPoint(50, 50), [&] {
      return evaluate(view, QStringLiteral("document.activeElement.id")).toString() == QStringLiteral("go");
    }));
    QTest::qWait(300);
    EXPECT_TRUE(std::none_of(site.asked.begin(), site.asked.end(), [](const QByteArray& p) { return p.startsWith("/form"); }));
    EXPECT_EQ(view->title().toStdString(), "topic");
    EXPECT_EQ(view->url().scheme().toStdString(), page::kPageScheme);
  }
}

// An earlier topic's address, in a link of a message or in a web page's
// redirect, shows nothing while the list selects another topic: the pane
// goes to no address of ours but the page shown last, and the scheme
// serves no other.
TEST(TopicPane, NoAddressOfOursButThePageShownLastShowsAPage) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  FocusLeavesThePane focusLeaves{form};
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QWebEngineView* view = form.CppWebBrowser1;
  ASSERT_TRUE(loads(view, [&] { form.ShowPage("<title>earlier</title>earlier topic"); }));
  const std::string earlier = view->url().toString().toStdString();
  struct Case {
    std::string href;
    const char* fragment;  // where a link within the page leads
  } cases[] = {{earlier, ""}, {"ostrel-page:/topic/999999", ""}, {"#end", "end"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    ASSERT_TRUE(loads(view, [&] {
      form.ShowPage("<html><head><title>topic</title></head><body><a id=link href=\"" + c.href + "\" style=\"" + kCoverLink +
                    "\">elsewhere</a><p id=end style=\"margin-top:2000px\">end</p></body></html>");
    }));
    const QUrl shown = view->url();
    // The click focuses the link, or follows it within the page.
    ASSERT_TRUE(clickUntil(view, QPoint(50, 50), [&] {
      return evaluate(view, *c.fragment ? QStringLiteral("document.querySelector(':target') != null")
                                        : QStringLiteral("document.activeElement.id == 'link'"))
          .toBool();
    }));
    // The view learns of a move within the page a moment after it.
    EXPECT_TRUE(waitFor([&] { return view->url().fragment().toStdString() == c.fragment; }));
    QTest::qWait(300);  // time for a navigation that would leave the page
    EXPECT_EQ(view->url().adjusted(QUrl::RemoveFragment), shown);
    EXPECT_EQ(view->url().fragment().toStdString(), c.fragment);
    EXPECT_EQ(view->title().toStdString(), "topic");
  }
  const QUrl last = view->url().adjusted(QUrl::RemoveFragment);

  // A page from elsewhere, whose script runs, asks for the earlier topic.
  LoopbackSite site({{"/away", LoopbackSite::page("<title>away</title><script>location.replace('" + QByteArray(earlier.c_str()) +
                                                  "')</script>")}});
  view->setUrl(QUrl(QString::fromStdString(site.url("/away"))));
  ASSERT_TRUE(waitFor([&] { return site.wasAsked("/away") && view->title() == QStringLiteral("away"); }));
  QTest::qWait(300);  // time for the script's redirect
  EXPECT_EQ(view->url().toString().toStdString(), site.url("/away"));
  EXPECT_EQ(view->title().toStdString(), "away");

  // Any page of the profile, ours or not, gets only the page shown last.
  QWebEnginePage probe(view->page()->profile());
  for (const auto& [url, served] : {std::pair{QUrl(QString::fromStdString(earlier)), false}, std::pair{last, true}}) {
    SCOPED_TRACE(url.toString().toStdString());
    QSignalSpy finished(&probe, &QWebEnginePage::loadFinished);
    probe.load(url);
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_EQ(finished.takeFirst().at(0).toBool(), served);
  }
}

TEST(TopicPane, ArchivedScriptStaysOffAfterAClickedLinkBecameADownload) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  FocusLeavesThePane focusLeaves{form};
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  LoopbackSite site({{"/file", LoopbackSite::file("application/octet-stream\r\nContent-Disposition: attachment; filename=news.opk",
                                                  "package")}});
  DialogCancel saveDialogs;
  QWebEngineView* view = form.CppWebBrowser1;
  ASSERT_TRUE(loads(view, [&] {
    form.ShowPage("<html><head><title>topic</title></head><body><a href=\"" + site.url("/file") + "\" style=\"" + kCoverLink +
                  "\">package</a><div id=hover onmouseover=\"document.title='ran'\" "
                  "style=\"position:absolute;left:0;top:200px;width:300px;height:100px\">hover</div></body></html>");
  }));
  ASSERT_TRUE(clickUntil(view, QPoint(50, 50), [&] { return saveDialogs.cancelled > 0; }));
  // The pane still shows the topic page; the pointer goes over the element.
  for (int i = 0; i < 100 && !evaluate(view, QStringLiteral("document.querySelector('#hover:hover') !== null")).toBool(); ++i)
    QTest::mouseMove(view->focusProxy(), QPoint(50 + i % 7, 250));
  ASSERT_TRUE(evaluate(view, QStringLiteral("document.querySelector('#hover:hover') !== null")).toBool());
  QTest::qWait(100);
  EXPECT_EQ(view->title().toStdString(), "topic");
  EXPECT_EQ(view->url().scheme().toStdString(), page::kPageScheme);
}

TEST(Downloads, TheProposedNameIsNeitherAnExistingFileNorTheArchive) {
  fs::path folder = emptyFolder() / "proposed";
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const char* existing : {"ostrel.mdb", "ostrel (1).mdb", "news.opk", "tool", ".hidden"})
    std::ofstream(folder / existing) << "x";
  fs::create_symlink(folder / "nowhere", folder / "gone.opk");  // dangling, but the name is taken
  const std::vector<std::string> reserved{(folder / "ostrel.mdb").string(), (folder / "ostrel.mdb-journal").string()};
  struct Case {
    const char* name;
    const char* proposed;
  } cases[] = {{"ostrel.mdb", "ostrel (2).mdb"},
               {"ostrel.mdb-journal", "ostrel (1).mdb-journal"},  // no such file, yet never proposed
               {"news.opk", "news (1).opk"},
               {"fresh.opk", "fresh.opk"},
               {"tool", "tool (1)"},
               {".hidden", ".hidden (1)"},
               {"gone.opk", "gone (1).opk"},
               {"", "download"}};
  const QString base = QString::fromStdString(folder.string());
  for (const Case& c : cases)
    EXPECT_EQ(app::proposedDownloadPath(base, QString::fromUtf8(c.name), reserved).toStdString(),
              (folder / c.proposed).string())
        << c.name;
  fs::remove_all(folder);
}

TEST(Downloads, ThePathsThatLeadToTheArchiveOrItsJournal) {
  fs::path folder = emptyFolder() / "identity";
  fs::remove_all(folder);
  fs::create_directories(folder / "real");
  const fs::path archiveFile = folder / "real/ostrel.mdb", journal = folder / "real/ostrel.mdb-journal";
  std::ofstream(archiveFile) << "archive";
  std::ofstream(folder / "copy.mdb") << "archive";
  fs::create_symlink(archiveFile, folder / "link.mdb");
  fs::create_symlink("link.mdb", folder / "link-to-link.mdb");
  fs::create_hard_link(archiveFile, folder / "hard.mdb");
  fs::create_directory_symlink(folder / "real", folder / "alias");
  fs::create_symlink(journal, folder / "journal-link");
  const std::vector<std::string> files{archiveFile.string(), journal.string()};
  struct Case {
    fs::path path;
    bool protectedFile;
  } cases[] = {{archiveFile, true},
               {folder / "real/../real/ostrel.mdb", true},
               {folder / "link.mdb", true},
               {folder / "link-to-link.mdb", true},
               {folder / "hard.mdb", true},
               {folder / "alias/ostrel.mdb", true},
               {journal, true},  // missing: the same place is enough
               {folder / "alias/ostrel.mdb-journal", true},
               {folder / "journal-link", true},
               {folder / "copy.mdb", false},  // the same bytes, another file
               {folder / "real/ostrel.mdb-journal2", false},
               {folder / "real/other.mdb", false}};
  for (const Case& c : cases) EXPECT_EQ(app::isOneOf(c.path.string(), files), c.protectedFile) << c.path;
  fs::remove_all(folder);
}

// A download named like the archive or its journal in other letters is
// saved over them on a case-blind disk (exFAT here), whatever inode numbers
// it reports; on an ordinary disk an existing file of that name is another.
TEST(Downloads, NamesInOtherLettersOnACaseBlindDisk) {
  jet::test::CaseBlindFolder caseBlind;
  if (!caseBlind.skipReason().empty()) GTEST_SKIP() << caseBlind.skipReason();
  const fs::path ordinary = emptyFolder() / "letters";
  fs::remove_all(ordinary);
  fs::create_directories(ordinary);
  for (const fs::path& folder : {caseBlind.path(), ordinary}) {
    const bool ignoresCase = folder == caseBlind.path();
    SCOPED_TRACE(folder.string());
    const fs::path archiveFile = folder / "ostrel.mdb";
    std::ofstream(archiveFile) << "archive";
    if (!ignoresCase) std::ofstream(folder / "OSTREL.MDB") << "another file";
    const std::vector<std::string> files{archiveFile.string(), archiveFile.string() + "-journal"};
    EXPECT_EQ(app::isOneOf((folder / "OSTREL.MDB").string(), files), ignoresCase);
    EXPECT_TRUE(app::isOneOf((folder / "OSTREL.MDB-JOURNAL").string(), files));  // nothing tells: refused
    EXPECT_FALSE(app::isOneOf((folder / "OSTREL2.MDB").string(), files));
  }
  fs::remove_all(ordinary);
}

std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Downloads, ADownloadNamedLikeTheArchiveNeverReplacesIt) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const fs::path archiveFile = archive::archivePath(), journal = archiveFile.string() + "-journal";
  const std::string archiveBytes = fileBytes(archiveFile);
  fs::path folder = emptyFolder() / "served";
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::path source = folder / "ostrel.mdb";
  std::ofstream(source, std::ios::binary) << std::string(68, 'x');
  fs::create_symlink(archiveFile, folder / "archive-link.mdb");

  QString proposed, choice;
  int ticks = 0;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      if (++ticks > 250) {  // never stuck in a dialog that does not take the name: the checks below fail instead
        QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        return;
      }
      if (proposed.isEmpty()) proposed = dialog->selectedFiles().value(0);
      // Typed as the user would (the dialog ignores selectFile while its
      // name box has the focus); accepted once the dialog holds it.
      if (dialog->selectedFiles().value(0) == choice)
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
      else if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(choice);
    }
  });
  answer.start();
  boxes.seen = [] {  // "Yes" to the dialog's "replace it?"
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
  };
  QWebEngineDownloadRequest* last = nullptr;
  QObject::connect(form.CppWebBrowser1->page()->profile(), &QWebEngineProfile::downloadRequested, &form,
                   [&](QWebEngineDownloadRequest* d) { last = d; });  // after the window's own handler

  for (const fs::path& target : {archiveFile, journal, folder / "archive-link.mdb"}) {
    SCOPED_TRACE(target.string());
    proposed.clear();
    ticks = 0;
    last = nullptr;
    boxes.texts.clear();
    choice = QString::fromStdString(target.string());
    form.CppWebBrowser1->page()->download(QUrl::fromLocalFile(QString::fromStdString(source.string())));
    ASSERT_TRUE(waitFor([&] { return last != nullptr; }));
    EXPECT_EQ(proposed.toStdString(), archive::programFolder() + "ostrel (1).mdb");
    EXPECT_EQ(last->state(), QWebEngineDownloadRequest::DownloadCancelled);
    ASSERT_FALSE(boxes.texts.empty());  // the refusal (after the dialog's own "replace?" when the file exists)
    EXPECT_NE(boxes.texts.back().find("is the forum archive or its journal"), std::string::npos) << boxes.texts.back();
    QTest::qWait(100);
    EXPECT_EQ(fileBytes(archiveFile), archiveBytes);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(fs::is_symlink(folder / "archive-link.mdb"));
  }
  EXPECT_FALSE(fs::exists(archive::programFolder() + "ostrel (1).mdb"));
  jet::test::expectSound(archive::archivePath());
  fs::remove_all(folder);
}

std::string topicIds(const ui::QueryModel* topics) {
  std::string ids;
  for (int r = 0; r < topics->rowCount(); ++r) ids += (r ? "," : "") + topics->text(r, 10).toStdString();
  return ids;
}

struct SearchWindow {
  Places places{true, fs::path(archive::programFolder())};
  BoxRecorder boxes;
  app::TForm1 form;
  SearchWindow() {
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  std::string search(const QString& text) {
    form.edtSearch->setText(text);
    form.btnSearch->trigger();
    return topicIds(form.DataSource3);
  }
  QModelIndex category(int row) { return form.DataSource1->index(row, 0); }
  QModelIndex forum(int categoryRow, int forumRow) {
    form.tvCategory->expand(category(categoryRow));
    return form.DataSource1->index(forumRow + 1, 0, category(categoryRow));
  }
};

TEST(Search, FindsTopicsByTitleTextOrReplyWithinTheScope) {
  SearchWindow w;
  const char* all = "1040,1037,1035,1034,1031,1030,1023,1021,1020,1019,1018,1011,1008,1007,1005,1004";
  EXPECT_EQ(w.search(QString::fromUtf8("日志")), all);  // no list clicked yet: every forum
  click(w.form.tvCategory, w.category(1));             // category 1
  EXPECT_EQ(w.search(QString::fromUtf8("日志")), "1037,1035,1034,1031,1021,1011,1008,1007,1005,1004");
  click(w.form.tvCategory, w.forum(1, 4));  // forum 914
  EXPECT_EQ(w.search(QString::fromUtf8("日志")), "1011");
  click(w.form.tvCategory, w.category(1));
  // Only through a reply whose author has no member row; a topic whose own
  // author has none is never listed.
  EXPECT_EQ(w.search(QString::fromUtf8("作者已经被删除")), "1011");
  EXPECT_EQ(w.search(QString::fromUtf8("作者已经不在会员表里")), "");
  // A quote searches for a quote (doubled in the statement).
  EXPECT_EQ(w.search(QStringLiteral("'")), "1021");
  EXPECT_EQ(w.search(QStringLiteral(" ")), "1031,1021,1014,1002,1001");  // a space, in category 1
  EXPECT_TRUE(w.boxes.texts.empty());
}

TEST(Search, EmptyTextDoesNothingAndRefreshOrAForumClickFollowTheSearch) {
  SearchWindow w;
  std::string stored = topicIds(w.form.DataSource3);
  EXPECT_EQ(w.search(QString()), stored);
  EXPECT_TRUE(w.boxes.texts.empty());
  std::string found = w.search(QString::fromUtf8("日志"));
  w.form.edtSearch->setText(QStringLiteral("something else"));
  w.form.btnRefresh->trigger();  // repeats the search, whatever the box holds now
  EXPECT_EQ(topicIds(w.form.DataSource3), found);
  click(w.form.tvCategory, w.forum(1, 4));  // a forum click replaces the results
  EXPECT_EQ(topicIds(w.form.DataSource3), "1015,1014,1013,1011");
}

TEST(Search, AScopeWithAnEmptyIdShowsTheEnginesMessageInAPlainBox) {
  SearchWindow w;
  click(w.form.tvCategory, w.forum(1, 4));  // scope "Forum"
  // A forum row whose FORUM_ID reads empty.
  w.form.ADOQuery2.Close();
  w.form.ADOQuery2.SQL().SetText("select CAT_ID, NULL as FORUM_ID, F_SUBJECT, F_TOPICS, F_COUNT, F_LAST_POST from FORUM_FORUM");
  w.form.ADOQuery2.Open();
  w.form.DataSource1->reload();
  click(w.form.tvCategory, w.forum(1, 0));
  EXPECT_EQ(w.form.forumId(), "");
  EXPECT_EQ(w.form.scope(), "Forum");
  EXPECT_EQ(w.search(QString::fromUtf8("日志")), "");
  ASSERT_EQ(w.boxes.texts.size(), 1u);
  EXPECT_EQ(w.boxes.icons[0], QMessageBox::NoIcon);
  EXPECT_EQ(w.boxes.captions[0], "Ostrel Forum");
  EXPECT_FALSE(w.boxes.texts[0].empty());
  EXPECT_FALSE(w.form.ADOQueryTopic.Active());
  w.form.btnRefresh->trigger();  // the failing statement again: now the standard box
  ASSERT_EQ(w.boxes.texts.size(), 2u);
  EXPECT_EQ(w.boxes.icons[1], QMessageBox::Critical);
}

TEST(Import, TheBarMovesThroughItsValuesAndTheArchiveTakesThePackage) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  std::vector<int> bar;
  std::vector<bool> busy;  // the cursor at each value
  QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, [&](int v) {
    bar.push_back(v);
    busy.push_back(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor);
  });
  {
    DialogCancel cancel;
    form.btnImport->trigger();
  }
  EXPECT_TRUE(bar.empty());  // a cancelled dialog changes nothing
  fs::path folder = emptyFolder();
  fs::copy_file(fs::path(OSTREL_TEST_DATA) / "fixtures/packages/update.opk", folder / "update.opk",
                fs::copy_options::overwrite_existing);
  int topicsBefore = form.DataSource3->rowCount();
  form.ImportPackage((folder / "update.opk").string());  // what the dialog's choice starts
  EXPECT_EQ(bar, (std::vector<int>{1, 20, 30, 40, 50, 70, 100, 0}));
  EXPECT_EQ(busy, (std::vector<bool>{false, true, true, true, true, true, true, false}));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
  EXPECT_EQ(form.statusBar()->currentMessage(), QString());  // little of the archive is free: no advice
  EXPECT_TRUE(fs::exists(folder / "update.mdb"));  // left beside the package
  EXPECT_EQ(form.DataSource3->rowCount(), topicsBefore);  // the lists keep their rows until asked again
  form.btnRefresh->trigger();
  EXPECT_EQ(form.DataSource3->rowCount(), topicsBefore + 2);  // 1041 and 1042 joined forum 914
  jet::test::expectSound(archive::archivePath());
}

// An import that leaves a quarter of the archive in free pages ends with
// the advice to compact it in the status bar, naming the command.
TEST(Import, AMostlyFreeArchiveIsAdvisedToBeCompacted) {
  Places places(true, fs::path(archive::programFolder()));
  {
    jet::Database db(archive::archivePath());
    const jet::Table& t = db.table("FORUM_REPLY");
    const jet::TableDef& def = t.def();
    const size_t id = static_cast<size_t>(def.columnByName("REPLY_ID") - def.columns.data());
    const size_t message = static_cast<size_t>(def.columnByName("R_MESSAGE") - def.columns.data());
    db.begin();
    std::vector<jet::RowPointer> added;
    for (int64_t i = 0; i < 200; ++i) {
      jet::RowValues v(def.columns.size());
      v[id] = int64_t{90000 + i};
      v[message] = std::string(3000, 'm');
      added.push_back(db.insertRow(t, std::move(v)));
    }
    db.commit();
    db.begin();
    for (jet::RowPointer r : added) db.deleteRow(t, r);
    db.commit();
  }
  BoxRecorder boxes;
  app::TForm1 form;
  fs::path folder = emptyFolder();
  fs::copy_file(fs::path(OSTREL_TEST_DATA) / "fixtures/packages/update.opk", folder / "update.opk",
                fs::copy_options::overwrite_existing);
  form.ImportPackage((folder / "update.opk").string());
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
  const QString said = form.statusBar()->currentMessage();
  EXPECT_TRUE(said.contains(QStringLiteral("of free space"))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("jet compact ") + QString::fromStdString(archive::archivePath())))
      << said.toStdString();
}

// Beside a damaged rollback journal the lists read the archive as it
// stands, the status bar says it may be half-written, and an import is
// refused with the engine's message, the journal kept.
TEST(Import, ADamagedJournalIsToldAndRefusesTheImport) {
  Places places(true, fs::path(archive::programFolder()));
  const fs::path journal = archive::archivePath() + "-journal";
  jet::test::writeFile(journal, std::vector<uint8_t>(31, 0));
  {
    BoxRecorder boxes;
    app::TForm1 form;
    EXPECT_GT(form.DataSource1->rowCount(), 0);
    EXPECT_TRUE(form.statusBar()->currentMessage().contains(QStringLiteral("half-written")))
        << form.statusBar()->currentMessage().toStdString();
    fs::path folder = emptyFolder();
    fs::copy_file(fs::path(OSTREL_TEST_DATA) / "fixtures/packages/update.opk", folder / "update.opk",
                  fs::copy_options::overwrite_existing);
    form.ImportPackage((folder / "update.opk").string());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("keep both files and run jet recover"), std::string::npos) << boxes.texts[0];
  }
  EXPECT_EQ(fs::file_size(journal), 31u);
  fs::remove(journal);
}

// The dialog takes a typed name of a file that does not exist; the
// unpacker's message says so, as written (the name looks like markup).
TEST(Import, ATypedNameThatDoesNotExistReachesTheUnpacker) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  const fs::path missing = emptyFolder() / "<b>new.opk";
  fs::remove(missing);
  int tries = 0;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      // A dialog that refuses the name stays up: give up after a while.
      if (++tries > 50) {
        ADD_FAILURE() << "the dialog refused " << missing << " with " << dialog->selectedFiles().value(0).toStdString();
        return dialog->reject();
      }
      // Typed in full into the name box, as a user may.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (!name) return;
      name->setText(QString::fromStdString(missing.string()));
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    }
  });
  answer.start();
  std::vector<int> bar;
  QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, [&](int v) { bar.push_back(v); });
  form.btnImport->trigger();
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "Cannot open file " + missing.string());
  EXPECT_EQ(boxes.icons[0], QMessageBox::NoIcon);
  EXPECT_EQ(bar, (std::vector<int>{1, 0}));
}

TEST(Import, AFailingTableShowsThePlainBoxWithTheBarWhereItStopped) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  int barWhenBoxShows = -1;
  bool busyWhenBoxShows = true;
  boxes.seen = [&] {
    barWhenBoxShows = form.ProgressBar1->value();
    busyWhenBoxShows = QApplication::overrideCursor() != nullptr;
  };
  fs::path folder = emptyFolder();
  fs::copy_file(fs::path(OSTREL_TEST_DATA) / "fixtures/packages/no-forum.opk", folder / "no-forum.opk",
                fs::copy_options::overwrite_existing);
  form.ImportPackage((folder / "no-forum.opk").string());
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.icons[0], QMessageBox::NoIcon);
  EXPECT_NE(boxes.texts[0].find("FORUM_FORUM"), std::string::npos) << boxes.texts[0];
  EXPECT_EQ(barWhenBoxShows, 40);
  EXPECT_FALSE(busyWhenBoxShows);
  EXPECT_EQ(form.ProgressBar1->value(), 0);
  jet::test::expectSound(archive::archivePath());
}

// Installed for every user and started from the menu (another current
// directory) by a user with a fresh data folder: no box, the archive made
// from the demo in that folder, and an import writes there.
TEST(Installed, AFreshUserStartsWithoutABoxAndImportsIntoTheirOwnFolder) {
  jet::test::ScratchDir dir;
  const fs::path program = dir.path() / "usr/lib/ostrel", data = dir.path() / "data";
  fs::create_directories(program);
  fs::create_directories(dir.path() / "usr/share/ostrel");
  fs::create_directories(dir.path() / "menu");
  jet::test::writeFile(program / "installed", {});
  fs::copy_file(kSmall, dir.path() / "usr/share/ostrel/ostrel.mdb");
  const fs::path oldCwd = fs::current_path();
  const QByteArray oldData = qgetenv("XDG_DATA_HOME");
  archive::overrideExecutableFolder(program.string());
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.string()));
  fs::current_path(dir.path() / "menu");
  {
    BoxRecorder boxes;
    app::prepareUserStart();
    app::TForm1 form;
    QApplication::processEvents();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    EXPECT_EQ(archive::archivePath(), (data / "ostrel/ostrel.mdb").string());
    EXPECT_EQ(fs::current_path(), data / "ostrel");
    EXPECT_GT(form.DataSource1->rowCount(), 0);
    fs::copy_file(fs::path(OSTREL_TEST_DATA) / "fixtures/packages/update.opk", dir.path() / "update.opk");
    form.ImportPackage((dir.path() / "update.opk").string());
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    EXPECT_EQ(jet::test::readFile(dir.path() / "usr/share/ostrel/ostrel.mdb"), jet::test::readFile(kSmall));
    EXPECT_NE(jet::test::readFile(data / "ostrel/ostrel.mdb"), jet::test::readFile(kSmall));
    jet::test::expectSound(data / "ostrel/ostrel.mdb");
  }
  fs::current_path(oldCwd);
  archive::overrideExecutableFolder("");
  if (oldData.isNull()) qunsetenv("XDG_DATA_HOME");
  else qputenv("XDG_DATA_HOME", oldData);
}

TEST(ExceptionBox, AddsAFullStopOnlyAfterACharacterAboveIt) {
  struct Case {
    const char* message;
    const char* shown;
  } cases[] = {
      {"", ""}, {"Disk full", "Disk full."}, {"Done.", "Done."}, {"Stop!", "Stop!"},
      {"code 42", "code 42."}, {"(a)", "(a)"}, {"a-", "a-"}, {"a/", "a/."}, {"数据库已损坏", "数据库已损坏."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::standardExceptionText(QString::fromUtf8(c.message)).toStdString(), c.shown) << c.message;
}

// The pane's menu offers nothing that does nothing: no new window or tab,
// no page source; a web link opens in the desktop's browser instead.
TEST(TopicPane, TheContextMenuHoldsOnlyWhatWorks) {
  QWebEngineView view;
  page::preparePageView(&view);
  QWebEnginePage* pg = view.page();
  const QWebEnginePage::WebAction dead[] = {QWebEnginePage::OpenLinkInNewWindow, QWebEnginePage::OpenLinkInNewTab,
                                            QWebEnginePage::OpenLinkInNewBackgroundTab, QWebEnginePage::ViewSource};
  struct Case {
    const char* link;
    bool offersBrowser;
  } cases[] = {{"http://bbs.ostrel.example/link.asp?topic_id=1", true}, {"https://example.org/", true},
               {"ostrel-page:1", false}, {"file:///etc/passwd", false}, {"", false}};
  for (const Case& c : cases) {
    QMenu menu;
    for (auto a : dead) menu.addAction(pg->action(a));
    menu.addAction(pg->action(QWebEnginePage::Copy));
    page::adjustPaneMenu(&menu, pg, QUrl(QString::fromLatin1(c.link)));
    for (auto a : dead) EXPECT_FALSE(menu.actions().contains(pg->action(a))) << c.link;
    EXPECT_TRUE(menu.actions().contains(pg->action(QWebEnginePage::Copy)));
    QAction* open = menu.findChild<QAction*>(QStringLiteral("openInBrowser"));
    EXPECT_EQ(open != nullptr, c.offersBrowser) << c.link;
    if (open) {
      EXPECT_EQ(open->data().toUrl(), QUrl(QString::fromLatin1(c.link)));
    }
  }
}

// On a scaled desktop the pictures carry the screen's pixels, not blown-up
// window pixels; the icon comes in every size a desktop asks for.
TEST(Look, PicturesArePaintedForTheScreensPixels) {
  struct Case {
    QPixmap (*paint)(qreal);
    QSize size;
  } cases[] = {{ui::logoPicture, {166, 60}}, {ui::bannerPicture, {380, 71}}, {ui::stripPicture, {380, 10}}};
  for (const Case& c : cases) {
    for (qreal ratio : {1.0, 1.5, 2.0}) {
      QPixmap pm = c.paint(ratio);
      EXPECT_EQ(pm.deviceIndependentSize().toSize(), c.size) << ratio;
      EXPECT_EQ(pm.size(), QSize(qRound(c.size.width() * ratio), qRound(c.size.height() * ratio))) << ratio;
      // Painted whole at that size: its last row and column are not empty.
      QImage image = pm.toImage();
      EXPECT_NE(image.pixel(image.width() - 1, image.height() / 2), 0u) << ratio;
    }
  }
  QList<QSize> sizes = ui::applicationIcon().availableSizes();
  for (int size : ui::kIconSizes) EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
}

// Qt's own texts (the file dialog's, the browser pane's) read in Chinese
// where the system has Qt's translations.
TEST(Look, QtsOwnTextsAreChineseWhereTheSystemHasThem) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!QFileInfo::exists(folder + QStringLiteral("/qtbase_zh_CN.qm")))
    GTEST_SKIP() << "no Qt translations in " << folder.toStdString() << " (Debian's qt6-translations-l10n)";
  const QString english = QCoreApplication::translate("QFileDialog", "Look in:");
  std::vector<QTranslator*> installed = app::installQtTranslations(*qApp);
  EXPECT_EQ(installed.size(), 2u);
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), english);
  for (QTranslator* t : installed) {
    QCoreApplication::removeTranslator(t);
    delete t;
  }
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), english);
}

// WCAG's contrast ratio between the commonest colour where a widget stands
// in its rendered window (its background) and the colour that stands out
// most from it (its text).
double textContrast(QWidget* w) {
  QWidget* window = w->window();
  const QRect where(w->mapTo(window, QPoint(0, 0)), w->size());
  QImage image = window->grab(where).toImage().convertToFormat(QImage::Format_RGB32);
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  QRgb background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  auto luminance = [](QRgb c) {
    auto channel = [](int v) {
      double s = v / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
  };
  double lb = luminance(background), best = 1;
  for (const auto& [c, n] : counts) {
    double l = luminance(c);
    best = std::max(best, (std::max(l, lb) + 0.05) / (std::min(l, lb) + 0.05));
  }
  return best;
}

// Under a dark desktop palette the toolbar's captions and the status bar's
// text stay dark on their light backgrounds.
TEST(Look, ToolbarAndStatusBarTextsReadUnderADarkPalette) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  const QPalette before = QApplication::palette();
  QPalette dark;
  for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base}) dark.setColor(role, QColor(0x20, 0x20, 0x20));
  for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) dark.setColor(role, QColor(0xf0, 0xf0, 0xf0));
  QApplication::setPalette(dark);
  {
    app::TForm1 form;
    form.resize(800, 600);
    form.show();
    QApplication::processEvents();
    for (QAction* a : {form.btnImport, form.btnRefresh, form.btnDownloadUrl}) {
      QWidget* button = form.bar1->widgetForAction(a);
      ASSERT_NE(button, nullptr);
      EXPECT_GE(textContrast(button), 4.5) << a->text().toStdString();
    }
    EXPECT_GE(textContrast(form.keyState), 4.5);
    form.dxStatusBar1->showMessage(QStringLiteral("下载完成"));
    QApplication::processEvents();
    EXPECT_GE(textContrast(form.dxStatusBar1), 4.5);
    // Every part without a caption has a name for assistive technology.
    for (QWidget* w : std::initializer_list<QWidget*>{form.edtSearch, form.tvCategory, form.tvTopics, form.CppWebBrowser1,
                                                     form.ProgressBar1, form.bar1->widgetForAction(form.btnImport)})
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
  }
  QApplication::setPalette(before);
}

// The lock keys as the X server has them, read through its keyboard
// extension and shown by the status bar's panel (a greyed caption: off).
// Needs an X display of its own to change the locks on (ctest runs these
// tests under xvfb-run); the window itself stays offscreen.
TEST(KeyState, TheLockKeysShowAsTheXServerHasThem) {
  void* display = x11test::openDisplay();
  if (!display) GTEST_SKIP() << "no X display to set lock keys on";
  const std::optional<ui::LockKeys> before = ui::readLockKeys(display);
  ASSERT_TRUE(before.has_value()) << "no keyboard extension";
  QWidget window;
  auto* typing = new QLineEdit(&window);
  ui::KeyStatePanel panel(&window, [display] { return ui::readLockKeys(display); });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  typing->setFocus();
  struct Case {
    bool caps, num;
  } cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.caps) + std::to_string(c.num));
    x11test::setLocks(display, c.caps, c.num);
    EXPECT_EQ(ui::readLockKeys(display), (ui::LockKeys{c.caps, c.num, before->scroll}));
    QTest::keyClick(typing, Qt::Key_A);  // a key press reads them again
    EXPECT_EQ(panel.caps()->isEnabled(), c.caps);
    EXPECT_EQ(panel.num()->isEnabled(), c.num);
    EXPECT_EQ(panel.scroll()->isEnabled(), before->scroll);
  }
  x11test::setLocks(display, before->caps, before->num);
  x11test::closeDisplay(display);
  // Where the platform tells no state, every lock shows as off.
  ui::KeyStatePanel stateless(nullptr, [] { return std::optional<ui::LockKeys>(); });
  EXPECT_FALSE(stateless.caps()->isEnabled() || stateless.num()->isEnabled() || stateless.scroll()->isEnabled());
}

TEST(Splash, StripsScrollRightAndWrapEdgeToEdge) {
  ui::TFormSplash splash;
  splash.Timer1->stop();
  struct Step {
    int ticks, image2, image3;
  } steps[] = {{1, -1, 379}, {1, 0, -380}, {378, 378, -2}, {2, -380, 0}, {760, -380, 0}};
  for (const Step& s : steps) {
    for (int i = 0; i < s.ticks; ++i) {
      splash.Timer1Timer();
      int a = splash.Image2->x(), b = splash.Image3->x();
      ASSERT_EQ(std::abs(a - b), 380);  // never a gap or an overlap
    }
    EXPECT_EQ(splash.Image2->x(), s.image2);
    EXPECT_EQ(splash.Image3->x(), s.image3);
  }
  EXPECT_EQ(splash.size(), QSize(381, 82));
  EXPECT_EQ(splash.pos(), QPoint(334, 237));
}

TEST(AboutBox, ClosesOnTheBannerAndTheSurfaceButNotOnALabel) {
  ui::TFormAbout about;
  struct Case {
    QWidget* target;
    QPoint at;
    bool closes;
  } cases[] = {{about.Label3, about.Label3->rect().center(), false},
               {about.Label2, about.Label2->rect().center(), false},
               {about.Image1, about.Image1->rect().center(), true},
               {&about, QPoint(20, 150), true}};
  for (const Case& c : cases) {
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    QTest::mouseClick(c.target, Qt::LeftButton, {}, c.at);
    EXPECT_EQ(!about.isVisible(), c.closes) << c.target->objectName().toStdString();
    about.hide();
  }
  // Only a click closes it: not Escape, as a dialog would.
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  QTest::keyClick(&about, Qt::Key_Escape);
  EXPECT_TRUE(about.isVisible());
  about.hide();
  EXPECT_EQ(about.size(), QSize(383, 164));
  EXPECT_EQ(about.Label3->text().toStdString(), "v 0.1");
  EXPECT_EQ(about.Label2->geometry().right() + 1, 292);
}

TEST(Screenshot, TheMainWindowOnTheSmallArchiveIsNotBlank) {
  Places places(true, fs::path(archive::programFolder()));
  BoxRecorder boxes;
  app::TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.tvCategory->expandAll();
  QTest::qWait(100);
  QImage shot = form.grab().toImage();
  fs::path out = fs::path(archive::programFolder()) / "main-window.png";
  ASSERT_TRUE(shot.save(QString::fromStdString(out.string())));
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 3)
    for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 20u);
  EXPECT_EQ(form.windowTitle().toStdString(), "Ostrel Forum");
  EXPECT_EQ(form.edtSearch->toolTip().toStdString(), "New Item");
  EXPECT_EQ(form.edtSearch->width(), 199);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  page::registerPageScheme();
  QApplication application(argc, argv);
  app::setApplicationTitle(QStringLiteral("Ostrel Forum"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
