// The start-up sequence: splash shown and painted, the title, the main
// window, the About box (hidden), the splash removed, the event loop.
// Returns 0 on every path.
#pragma once

#include <vector>

class QApplication;
class QTranslator;

namespace app {

int runReader(QApplication& application);

// What start-up does before the splash for an install for every user: the
// user's program folder made ready (a box names what failed) and made the
// current directory. Nothing for a portable one.
void prepareUserStart();

// Qt's own texts (file dialogs, the browser pane's menus and messages) in
// Simplified Chinese like the rest of the window, from the translations the
// system has (Debian's qt6-translations-l10n); where they are missing,
// Qt's English stays. Returns the translators installed (owned by `application`).
std::vector<QTranslator*> installQtTranslations(QApplication& application);

}  // namespace app
