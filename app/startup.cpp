/*
 * Runs the reader from start to exit. runReader installs Qt's own translations, readies the
 * per-user folder, then builds the splash, the main window and the About box and runs the event
 * loop, all inside one try block: an exception from construction or from the loop ends in the
 * standard exception box, and the function still returns 0.
 */
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>
#include <memory>

#include "archive/archive_location.h"
#include "exception_box.h"
#include "form_main.h"
#include "ui/pictures.h"
#include "ui/splash_about.h"

namespace app {

std::vector<QTranslator*> installQtTranslations(QApplication& application) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  std::vector<QTranslator*> installed;
  for (const char* catalogue : {"qtbase_zh_CN", "qtwebengine_zh_CN"}) {
    auto* translator = new QTranslator(&application);
    // A translator is kept only when both loading and installing succeed; otherwise it is deleted
    // at once, so the returned list holds zero, one or two.
    if (translator->load(QString::fromLatin1(catalogue), folder) && QCoreApplication::installTranslator(translator)) {
      installed.push_back(translator);
    } else {
      delete translator;
    }
  }
  return installed;
}

void prepareUserStart() {
  if (archive::installedForEveryUser()) {
    // The user's own program folder (see archive_location.h), made ready and
    // made current, so the reader starts there as a portable one does from
    // its folder: the stored design's ".\ostrel.mdb" names the archive.
    if (std::string problem = archive::prepareUserFolder(); !problem.empty()) showStandardException(nullptr, problem);
    QDir::setCurrent(QString::fromStdString(archive::programFolder()));
  }
}

int runReader(QApplication& application) {
  installQtTranslations(application);
  prepareUserStart();
  std::unique_ptr<TForm1> form;
  std::unique_ptr<ui::TFormAbout> about;
  try {
    auto splash = std::make_unique<ui::TFormSplash>();
    splash->show();
    splash->repaint();
    setApplicationTitle(QStringLiteral("Ostrel Forum"));
    QApplication::setWindowIcon(ui::applicationIcon());
    form = std::make_unique<TForm1>();
    about = std::make_unique<ui::TFormAbout>(form.get());
    form->setAboutBox(about.get());
    splash->hide();
    splash->close();
    splash.reset();
    // Centred on the screen when first shown.
    if (QScreen* screen = QGuiApplication::primaryScreen())
      form->move(screen->availableGeometry().center() - form->rect().center());
    form->show();
    application.exec();
  } catch (const std::exception& e) {
    showStandardException(nullptr, e.what());
  } catch (...) {
    showStandardException(nullptr, std::string());
  }
  // The About box goes before the window, which was passed to its constructor and holds a pointer
  // to it.
  about.reset();
  form.reset();
  return 0;
}

}  // namespace app
