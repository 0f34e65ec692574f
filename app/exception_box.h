// The standard exception box and the plain message box. Both are modal,
// captioned with the application title; the standard box has the error
// icon and shows the message with "." added when it is not empty and its
// last character sorts above ".". Every box shows its text as plain text:
// messages carry file names and archive text, which may look like markup.
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace app {

QString standardExceptionText(const QString& message);
void showStandardException(QWidget* parent, const std::string& message);
void showPlainMessage(QWidget* parent, const std::string& message);
// A modal box with `icon` (a QMessageBox::Icon), the title and OK.
void showMessageBox(QWidget* parent, int icon, const QString& text);
// The application title, set by start-up ("Ostrel Forum").
void setApplicationTitle(const QString& title);
QString applicationTitle();

}  // namespace app
