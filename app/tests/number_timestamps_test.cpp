// Timestamps that an archive keeps as numbers, in the window's lists: a
// forum's last post and a topic's date as Doubles, a topic's last reply as
// a Long (eight digits: a Long cannot hold fourteen). The lists mask the
// text of the value, which is its digits. The test program sits in a
// folder of its own, its "program folder", where it places the archive.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>

#include "app/form_main.h"
#include "archive/archive_location.h"
#include "jet/tests/test_support.h"
#include "page/page_display.h"
#include "tools/builder/content_builder.h"

namespace {

namespace fs = std::filesystem;

const char* const kContent = R"json({
  "schema": {
    "FORUM_FORUM": {"columns": ["CAT_ID LONG", "FORUM_ID LONG", "F_STATUS INT", "F_SUBJECT TEXT(100)",
                                "F_DESCRIPTION MEMO", "F_TOPICS LONG", "F_COUNT LONG", "F_LAST_POST DOUBLE",
                                "F_ORDER LONG"], "indexes": ["PrimaryKey PRIMARY : FORUM_ID"]},
    "FORUM_TOPICS": {"columns": ["CAT_ID LONG", "FORUM_ID LONG", "TOPIC_ID LONG", "T_STATUS INT", "T_SUBJECT TEXT(100)",
                                 "T_MESSAGE MEMO", "T_AUTHOR LONG", "T_REPLIES LONG", "T_VIEW_COUNT LONG",
                                 "T_LAST_POST LONG", "T_DATE DOUBLE", "T_LAST_POSTER LONG", "T_IP TEXT(15)",
                                 "T_LAST_POST_AUTHOR TEXT(75)", "T_GOOD INT"],
                     "indexes": ["PrimaryKey PRIMARY : TOPIC_ID"]}},
  "tables": {
    "FORUM_CATEGORY": [{"CAT_ID": 1, "CAT_STATUS": 1, "CAT_NAME": "c", "CAT_ORDER": 1, "cat_pid": 0, "CAT_MODERATION": 0}],
    "FORUM_FORUM": [{"CAT_ID": 1, "FORUM_ID": 914, "F_STATUS": 1, "F_SUBJECT": "f", "F_TOPICS": 1, "F_COUNT": 1,
                     "F_LAST_POST": 20030426204752, "F_ORDER": 1}],
    "FORUM_MEMBERS": [{"MEMBER_ID": 1, "M_NAME": "a"}],
    "FORUM_TOPICS": [{"CAT_ID": 1, "FORUM_ID": 914, "TOPIC_ID": 1, "T_SUBJECT": "s", "T_MESSAGE": "m", "T_AUTHOR": 1,
                      "T_REPLIES": 0, "T_VIEW_COUNT": 0, "T_LAST_POST": 20030427, "T_DATE": 20030426204752,
                      "T_GOOD": 0}],
    "FORUM_REPLY": []}})json";

// Every cell of the forum rows under the first category.
QStringList forumCells(const QAbstractItemModel* m) {
  QStringList cells;
  QModelIndex category = m->index(0, 0);
  for (int r = 0; r < m->rowCount(category); ++r)
    for (int c = 0; c < m->columnCount(category); ++c) cells << m->index(r, c, category).data().toString();
  return cells;
}

// Closes any message box that opens, keeping its text (a box would
// otherwise wait for a click that never comes).
class Boxes {
 public:
  Boxes() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts.push_back(box->text().toStdString());
        box->accept();
      }
    });
    timer_.start(10);
  }
  std::vector<std::string> texts;

 private:
  QTimer timer_;
};

TEST(NumberTimestamps, TheListsMaskTheirDigits) {
  const fs::path archive = archive::archivePath();
  fs::remove(archive);
  builder::buildDatabase(kContent, archive.string());
  jet::test::expectSound(archive);
  const fs::path oldCwd = fs::current_path();
  fs::current_path(archive::programFolder());
  {
    Boxes boxes;
    app::TForm1 form;
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_TRUE(forumCells(form.DataSource1).contains(QStringLiteral("2003-04-26 20:47:52")))
        << forumCells(form.DataSource1).join(QStringLiteral(" | ")).toStdString();
    const ui::QueryModel* topics = form.DataSource3;
    ASSERT_EQ(topics->rowCount(), 1);
    auto textOf = [&](const char* field) {
      const auto& columns = topics->columns();
      for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].field == field) return topics->text(0, static_cast<int>(c)).toStdString();
      return std::string("(no column ") + field + ")";
    };
    EXPECT_EQ(textOf("T_DATE"), "2003-04-26 20:47:52");
    EXPECT_EQ(textOf("T_LAST_POST"), "2003-04-27 __:__:__");
  }
  fs::current_path(oldCwd);
  fs::remove(archive);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  page::registerPageScheme();
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
