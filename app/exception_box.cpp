/*
 * Builds the texts of the program's modal boxes and shows them; both show functions convert the
 * message and go through showMessageBox, which captions the box with the application name kept by
 * QCoreApplication.
 */
#include "exception_box.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace app {

QString standardExceptionText(const QString& message) {
  // Compares UTF-16 code units: "Disk full" gets ".", while "Stop!" does not, since '!' sorts
  // below '.'.
  if (!message.isEmpty() && message.back() > QChar(u'.')) return message + u'.';
  return message;
}

void setApplicationTitle(const QString& title) { QCoreApplication::setApplicationName(title); }

QString applicationTitle() { return QCoreApplication::applicationName(); }

void showMessageBox(QWidget* parent, int icon, const QString& text) {
  QMessageBox box(static_cast<QMessageBox::Icon>(icon), applicationTitle(), text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void showStandardException(QWidget* parent, const std::string& message) {
  showMessageBox(parent, QMessageBox::Critical, standardExceptionText(QString::fromStdString(message)));
}

void showPlainMessage(QWidget* parent, const std::string& message) {
  showMessageBox(parent, QMessageBox::NoIcon, QString::fromStdString(message));
}

}  // namespace app
