#include "page_display.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

namespace page {

namespace {

// A <meta> policy rather than a header: the scheme handler of this Qt sends
// no headers. It must come before anything in the page it governs. Its
// script-src backs the script setting, which turns on as soon as a clicked
// link leaves for the web, while the topic page is still shown (and stays
// shown when the link turns out to be a download).
constexpr char kPagePolicy[] =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; frame-src 'none'; "
    "child-src 'none'; object-src 'none'; form-action 'none'\">";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

QByteArray withPagePolicy(QByteArray bytes) {
  // After a leading doctype, which would otherwise be ignored and leave the
  // page in quirks mode; anywhere before <head> the parser puts the meta
  // into the head it opens.
  qsizetype at = 0;
  qsizetype start = 0;
  while (start < bytes.size() && isSpace(bytes[start])) ++start;
  if (bytes.mid(start, 9).compare("<!doctype", Qt::CaseInsensitive) == 0) {
    qsizetype end = bytes.indexOf('>', start);
    if (end >= 0) at = end + 1;
  }
  bytes.insert(at, kPagePolicy);
  return bytes;
}

// A frame's srcdoc document is not fetched, so frame-src does not stop it,
// nor is its navigation put to acceptNavigationRequest; the policy it
// inherits lets its images and styles load from the web. Each "srcdoc" in
// the bytes, in any letter case, gets its last letter as a character
// reference: no attribute has that name any more, while text and attribute
// values, where references are read, show the same (raw text such as <xmp>
// or a style sheet shows the reference). In GB18030 a letter is a trail
// byte only right after a lead byte (0x81 and above), so the letters after
// the first stand for themselves and the reference splits no character.
QByteArray withoutSrcdoc(const QByteArray& bytes) {
  static constexpr char kName[] = "srcdoc";
  constexpr qsizetype kLength = sizeof kName - 1;
  QByteArray out;
  qsizetype copied = 0;
  for (qsizetype at = 0; at + kLength <= bytes.size(); ++at) {
    if ((bytes[at] | 0x20) != 's' || qstrnicmp(bytes.constData() + at, kLength, kName, kLength) != 0) continue;
    const qsizetype last = at + kLength - 1;
    out.append(bytes.constData() + copied, last - copied);
    out.append(bytes[last] == 'c' ? "&#99;" : "&#67;");
    copied = last + 1;
    at = last;
  }
  if (copied == 0) return bytes;
  out.append(bytes.constData() + copied, bytes.size() - copied);
  return out;
}

}  // namespace

void registerPageScheme() {
  QWebEngineUrlScheme scheme(kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl PageSchemeHandler::add(QByteArray bytes) {
  bytes_ = withPagePolicy(withoutSrcdoc(bytes));
  url_ = QUrl();
  url_.setScheme(QString::fromLatin1(kPageScheme));
  url_.setPath(QStringLiteral("/topic/%1").arg(++serial_));
  return url_;
}

bool PageSchemeHandler::serves(const QUrl& url) const { return !url_.isEmpty() && url.adjusted(QUrl::RemoveFragment) == url_; }

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (!serves(job->requestUrl())) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(bytes_);
  job->reply(kPageContentType, buffer);
}

ReaderPage::ReaderPage(QObject* parent) : QWebEnginePage(parent) {
  // A clicked link's navigation is over when its page commits (the address
  // changes) or when it stops without one (it became a download, or
  // failed); later redirects asked by the topic page are its own again.
  connect(this, &QWebEnginePage::urlChanged, this, [this] { following_.clear(); });
  // A topic page takes the place of what the pane showed: nothing before
  // it stays to go back to, so the pane never shows a topic other than the
  // one the list selects.
  connect(this, &QWebEnginePage::loadFinished, this, [this] {
    if (showsTopicPage()) history()->clear();
  });
  connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus && info.url() == following_) following_.clear();
  });
}

bool ReaderPage::showsTopicPage() const { return url().scheme() == QLatin1String(kPageScheme); }

bool ReaderPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (showsTopicPage()) {
    bool allowed = false;
    if (isMainFrame) switch (type) {
        case NavigationTypeLinkClicked:  // a page without script cannot click
        case NavigationTypeTyped:        // the program's own loads
        case NavigationTypeBackForward:  // the pane's menu and keys; without script a page cannot ask
        case NavigationTypeReload:
          allowed = true;
          break;
        case NavigationTypeRedirect:  // the page's own refresh, or the server's answer to a clicked link
          allowed = !following_.isEmpty();
          break;
        case NavigationTypeFormSubmitted:
        case NavigationTypeOther:
          break;
      }
    if (!allowed) {
      if (isMainFrame && refused_) refused_(url);
      return false;
    }
  }
  // Any page may name an address of ours, an earlier topic's among them;
  // only the page shown last is shown.
  if (url.scheme() == QLatin1String(kPageScheme) && !(pages_ && pages_->serves(url))) return false;
  if (isMainFrame) {
    following_ = type == NavigationTypeLinkClicked || (type == NavigationTypeRedirect && !following_.isEmpty()) ? url : QUrl();
    settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, url.scheme() != QLatin1String(kPageScheme));
  }
  return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void adjustPaneMenu(QMenu* menu, QWebEnginePage* page, const QUrl& link) {
  for (auto dead : {QWebEnginePage::OpenLinkInNewWindow, QWebEnginePage::OpenLinkInNewTab,
                    QWebEnginePage::OpenLinkInNewBackgroundTab, QWebEnginePage::ViewSource})
    menu->removeAction(page->action(dead));
  if (link.isValid() && (link.scheme() == QLatin1String("http") || link.scheme() == QLatin1String("https"))) {
    QAction* open = menu->addAction(QStringLiteral("在浏览器中打开链接"));
    open->setObjectName(QStringLiteral("openInBrowser"));
    open->setData(link);
    QObject::connect(open, &QAction::triggered, open, [link] { QDesktopServices::openUrl(link); });
  }
}

PageSchemeHandler* preparePageView(QWebEngineView* view, RefusedNavigation refused) {
  auto* page = new ReaderPage(view);
  page->setRefusedNavigation(std::move(refused));
  page->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  view->setPage(page);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(view, &QWidget::customContextMenuRequested, view, [view](const QPoint& at) {
    QMenu* menu = view->createStandardContextMenu();
    if (!menu) return;
    const QWebEngineContextMenuRequest* request = view->lastContextMenuRequest();
    adjustPaneMenu(menu, view->page(), request ? request->linkUrl() : QUrl());
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    if (!menu->actions().isEmpty()) menu->popup(view->mapToGlobal(at));
  });
  // One handler for the profile, which every view of the process shares.
  QWebEngineProfile* profile = page->profile();
  auto* handler = static_cast<PageSchemeHandler*>(const_cast<QWebEngineUrlSchemeHandler*>(profile->urlSchemeHandler(kPageScheme)));
  if (!handler) {
    handler = new PageSchemeHandler(profile);
    profile->installUrlSchemeHandler(kPageScheme, handler);
  }
  page->setPages(handler);
  return handler;
}

void showPage(QWebEngineView* view, PageSchemeHandler* pages, const std::string& bytes) {
  view->setUrl(pages->add(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))));
}

}  // namespace page
