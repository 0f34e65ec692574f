// Showing topic pages in the embedded browser. A page's bytes are served
// to Qt WebEngine through a URL scheme of ours with the content type
// "text/html; charset=gb18030" (Chromium reads the page's own gb2312 label
// as GBK and would lose what GBK lacks; setHtml cannot show pages over
// 2 MB). Pages of this scheme run no script: archived messages are
// shown with their markup, never with their code. Nor do they act without
// a click: no frames or plugins, no forms, and the pane leaves a topic page
// only for a link the user clicked (a refresh or redirect asked by the page
// is refused). A topic page replaces what the pane showed, history too:
// Back never brings an earlier topic, and no other address of the scheme
// (a link in a message, a web page's redirect) shows one either.
#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>
#include <functional>
#include <utility>

class QMenu;
class QWebEngineView;

namespace page {

inline constexpr const char* kPageScheme = "ostrel-page";
inline constexpr const char* kPageContentType = "text/html; charset=gb18030";

// Must run before the application object is made.
void registerPageScheme();

// The page shown last, under an address of its own; an earlier page's
// address finds nothing, so the pane cannot show a topic other than the one
// the list selects (Reload, and Back from a clicked link, come to the page
// shown last).
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  // Keeps the bytes in place of the page before, headed by a policy that
  // forbids script, frames, plugins and form submission and with no
  // frame's srcdoc left (images and styles, remote or inline, load as
  // before), and returns the address that serves them.
  QUrl add(QByteArray bytes);
  // Whether `url` is the page's address (a fragment aside).
  bool serves(const QUrl& url) const;
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  QUrl url_;
  QByteArray bytes_;
  quint64 serial_ = 0;
};

// Told the address a topic page tried to go to by itself.
using RefusedNavigation = std::function<void(const QUrl&)>;

// The browser's page: script runs only on pages from elsewhere (the
// download page), never on ours. From a topic page the main frame moves
// only for a clicked link (and that link's server redirects), for the
// program's own loads and for Back, Forward and Reload; frames inside a
// topic page never load. Pages from elsewhere behave as in a browser. No
// frame of any page goes to an address of our scheme but the one `pages`
// serves.
class ReaderPage : public QWebEnginePage {
 public:
  explicit ReaderPage(QObject* parent = nullptr);
  void setRefusedNavigation(RefusedNavigation refused) { refused_ = std::move(refused); }
  void setPages(const PageSchemeHandler* pages) { pages_ = pages; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

 private:
  bool showsTopicPage() const;
  RefusedNavigation refused_;
  const PageSchemeHandler* pages_ = nullptr;  // the profile's, which outlives its pages
  // The address a link clicked on a topic page is on its way to, until
  // that navigation commits or stops; empty when none is.
  QUrl following_;
};

// Sets up a browser for topic pages (its page, the scheme's handler).
// `refused` hears of each move a topic page tried by itself.
PageSchemeHandler* preparePageView(QWebEngineView* view, RefusedNavigation refused = {});

// The pane's context menu without what cannot work in a one-pane reader
// (a new window or tab, the page's source), and with "在浏览器中打开链接"
// for a web link, which hands it to the desktop's browser.
void adjustPaneMenu(QMenu* menu, QWebEnginePage* page, const QUrl& link);

// Shows page bytes in the view, in place of what it showed.
void showPage(QWebEngineView* view, PageSchemeHandler* pages, const std::string& bytes);

}  // namespace page
