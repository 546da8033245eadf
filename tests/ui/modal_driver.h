// Plays the user at modal windows: while a handler waits in a file dialog or an error
// box, a timer running inside that window's own loop fills it in, confirms, cancels or
// presses OK, and records what the window showed.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <ostream>
#include <vector>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

struct SeenDialog {
  QString title;
  QString directory;    // where it opened
  QString name_filter;  // the entry selected when it opened
};

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
};

class ModalDriver : public QObject {
  Q_OBJECT

 public:
  ModalDriver();

  // Queues what to do at the next file dialog: choose `path` (typed into the name
  // field), first selecting the entry `filter` when it is not empty.
  void ChooseFile(const QString& path, const QString& filter = QString());
  // Queues: select `filter` (when not empty), then cancel.
  void Cancel(const QString& filter = QString());
  // Queues: press OK in the next error box.
  void PressOk();

  bool Done() const { return steps_.empty(); }
  std::vector<SeenDialog> dialogs;
  std::vector<SeenBox> boxes;
  // Modal windows that no queued step expected, or that a step could not fill in; each
  // was closed so that a failing test ends instead of hanging or crashing.
  std::vector<QString> unexpected;

 private:
  void Poll();

  QTimer timer_;
  std::deque<std::function<bool(QWidget*)>> steps_;
  QPointer<QWidget> handled_;
  QPointer<QWidget> waiting_on_;
  int waited_polls_ = 0;
};
