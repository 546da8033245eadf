// The application object: its title and icon, the windows it creates and owns, the
// message loop, terminating, and the error box that shows a failure.
#pragma once

#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QPointer>
#include <QString>
#include <exception>
#include <vector>

#include "ui/platform/forms.h"

class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // The title names the program in the task bar and captions every error box. It is
  // kept here rather than as Qt's display name, which would be appended to every
  // window's caption.
  QString Title() const { return title_; }
  void SetTitle(const QString& title);

  // Creates a window owned by the application; the first one created is the main window.
  template <class T>
  void CreateForm(T*& reference) {
    reference = new T();
    Adopt(reference);
  }
  TForm* MainForm() const { return main_form_; }

  // Shows the main window and handles messages until told to terminate. Returns 0.
  int Run();
  // Ends the message loop once the message in hand has been handled.
  void Terminate();
  bool Terminated() const { return terminated_; }

  // The error box: caption the title, the message with the full-stop rule, an error
  // icon, one OK button, modal for every window of the application.
  void ShowException(const QString& message);
  // The error box's text: a full stop is appended when the last character's code is
  // greater than that of ".".
  static QString ErrorBoxText(const QString& message);

  // Runs a handler's body and shows whatever failure leaves it. Qt Widgets is built
  // without exception support, so no exception may unwind through its frames: every
  // handler catches here, at its own boundary.
  template <class Body>
  void Guarded(Body&& body) noexcept {
    try {
      body();
    } catch (const std::exception& error) {
      ShowException(QString::fromUtf8(error.what()));
    } catch (...) {
      ShowException(QStringLiteral("Unknown exception"));
    }
  }

  // The main menu's shortcuts, honoured from every window: text boxes must not take
  // them for their own editing commands (Ctrl+X would cut instead of ending).
  void AddMenuShortcut(const QKeySequence& shortcut);
  bool IsMenuShortcut(const QKeySequence& shortcut) const;

  // A backstop for anything that escapes a handler all the same.
  bool notify(QObject* receiver, QEvent* event) override;

 signals:
  void TerminateRequested();

 private:
  void Adopt(TForm* form);

  QString title_;
  QPointer<TForm> main_form_;
  std::vector<QPointer<TForm>> forms_;
  std::vector<QKeySequence> menu_shortcuts_;
  bool terminated_ = false;
};

// The one application object of the process.
extern TApplication* Application;
