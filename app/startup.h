// The start-up sequence: splash shown and painted, the title, the main
// window, the About box (hidden), the splash removed, the event loop.
// Returns 0 on every path.
#pragma once

#include <vector>

class QApplication;
class QTranslator;

namespace app {

int runReader(QApplication& application);

// Qt's own texts (file dialogs, the browser pane's menus and messages) in
// Simplified Chinese like the rest of the window, from the translations the
// system has (Debian's qt6-translations-l10n); where they are missing,
// Qt's English stays. Returns the translators installed (owned by `application`).
std::vector<QTranslator*> installQtTranslations(QApplication& application);

}  // namespace app
