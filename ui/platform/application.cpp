/*
 * Keeps the windows, runs the message loop and turns escaped exceptions into an error box. Adopt
 * records each window in order of creation, Run shows the first, and the destructor deletes them
 * all. An exception caught during event delivery is shown, and the loop then carries on.
 */
#include "ui/platform/application.h"

#include <QMessageBox>

#include "ui/platform/forms.h"

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  Application = this;
  // Closing the about window must not end the program; closing the main window does
  // (see TForm::closeEvent).
  setQuitOnLastWindowClosed(false);
}

TApplication::~TApplication() {
  // The windows are destroyed in the reverse order of their creation.
  for (auto it = forms_.rbegin(); it != forms_.rend(); ++it) delete it->data();
  forms_.clear();
  // Cleared only after the windows are gone, because their code reads this pointer.
  if (Application == this) Application = nullptr;
}

void TApplication::SetTitle(const QString& title) {
  title_ = title;
  setApplicationName(title);
}

void TApplication::Adopt(TForm* form) {
  forms_.emplace_back(form);
  if (!main_form_) main_form_ = form;
}

int TApplication::Run() {
  terminated_ = false;
  if (main_form_) main_form_->Show();
  exec();
  return 0;
}

void TApplication::Terminate() {
  // Set before the signal, so that slots connected to it already see Terminated() as true.
  terminated_ = true;
  emit TerminateRequested();
  quit();
}

QString TApplication::ErrorBoxText(const QString& message) {
  // "Read failed" ends in "d", code 100, above 46 for ".", and gains a stop; "Stop!" ends in code
  // 33 and stays as it is.
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

void TApplication::ShowException(const QString& message) {
  QMessageBox box(QMessageBox::Critical, title_, ErrorBoxText(message), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void TApplication::AddMenuShortcut(const QKeySequence& shortcut) {
  menu_shortcuts_.push_back(shortcut);
}

bool TApplication::IsMenuShortcut(const QKeySequence& shortcut) const {
  for (const QKeySequence& s : menu_shortcuts_) {
    if (s == shortcut) return true;
  }
  return false;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowException(QString::fromUtf8(error.what()));
  } catch (...) {
    ShowException(QStringLiteral("Unknown exception"));
  }
  // Reached only after an exception: the event is reported as not handled.
  return false;
}
