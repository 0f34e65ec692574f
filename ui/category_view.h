// The left list, tvCategory: the category level and, nested below each
// opened category, its forum level, in one tree.
//
// The category level has one column, "类别" (238 px); the forum level has
// its own header row and four columns, "主题" 214, "帖子" 48, "访问" 54 and
// "最后回复" 124 px. Both first columns share the tree's column 0, so one
// indentation step is the difference of their widths (24 px) and column 0
// is 238 px past the category's step: each level's first column keeps its
// designed width. The forum columns show only while a category is open, so
// the category level never scrolls sideways, and the tree's header names
// only "类别"; the forum level's own header row sorts the forums, as a
// header does. A column the user hides from the header's menu stays hidden.
#pragma once

#include <QTreeView>
#include <array>

namespace ui {

class CategoryView : public QTreeView {
 public:
  explicit CategoryView(QWidget* parent = nullptr);
  void setModel(QAbstractItemModel* model) override;

  // The user's choice from the header's menu: whether a column of either
  // level (category name or forum subject, topics, visits, last post) shows.
  void setColumnChosen(int column, bool shown);
  bool columnChosen(int column) const { return chosen_.at(static_cast<size_t>(column)); }

 private:
  void showColumns();
  std::array<bool, 4> chosen_{true, true, true, true};
};

}  // namespace ui
