/*
 * Answers modal windows from a queue of scripted steps. A repeating timer offers the active modal
 * window to the front step, which returns true once it has dealt with that window, or false to be
 * offered it again at the next tick. Steps have to be queued before the call that opens the
 * window, because that call does not return until the window closes.
 */
#include "modal_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>

ModalDriver::ModalDriver() {
  timer_.setInterval(5);
  connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
  timer_.start();
}

namespace {

QFileDialog* AsFileDialog(QWidget* w) { return qobject_cast<QFileDialog*>(w); }

SeenDialog Record(QFileDialog* dialog) {
  return {dialog->windowTitle(), dialog->directory().absolutePath(), dialog->selectedNameFilter()};
}

void SelectFilter(QFileDialog* dialog, const QString& filter) {
  if (filter.isEmpty()) return;
  for (const QString& entry : dialog->nameFilters()) {
    // A prefix is enough because the dialog's entries carry their patterns at the end: "EXE files
    // (*.exe)" finds "EXE files (*.exe) (*.exe)". If several entries match, the last one stays
    // selected.
    if (entry.startsWith(filter)) dialog->selectNameFilter(entry);
  }
}

}  // namespace

void ModalDriver::ChooseFile(const QString& path, const QString& filter) {
  steps_.push_back([this, path, filter](QWidget* w) {
    QFileDialog* dialog = AsFileDialog(w);
    if (dialog == nullptr) return false;
    // Recorded before the filter is changed, or the record would show this step's choice instead
    // of the entry the dialog opened with.
    dialogs.push_back(Record(dialog));
    SelectFilter(dialog, filter);
    // The name field is Qt's own child of the widget-based dialog; a native or changed
    // dialog has none, and the test must then fail, not crash.
    auto* name_field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name_field == nullptr) {
      unexpected.push_back(QStringLiteral("QFileDialog without a file name field"));
      dialog->reject();
      return true;
    }
    name_field->setText(path);
    // QFileDialog declares accept() protected while QDialog has it public; the call is virtual, so
    // the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    return true;
  });
}

void ModalDriver::Cancel(const QString& filter) {
  steps_.push_back([this, filter](QWidget* w) {
    QFileDialog* dialog = AsFileDialog(w);
    if (dialog == nullptr) return false;
    dialogs.push_back(Record(dialog));
    SelectFilter(dialog, filter);
    dialog->reject();
    return true;
  });
}

void ModalDriver::PressOk() {
  steps_.push_back([this](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr) return false;
    boxes.push_back(
        {box->windowTitle(), box->text(), box->icon(), static_cast<int>(box->buttons().size())});
    box->button(QMessageBox::Ok)->click();
    return true;
  });
}

void ModalDriver::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  // A window already answered may still be active at the next tick and must not use up the step
  // meant for its successor.
  if (modal == nullptr || modal == handled_) return;
  if (!steps_.empty() && steps_.front()(modal)) {
    handled_ = modal;
    steps_.pop_front();
    return;
  }
  if (modal != waiting_on_) {
    waiting_on_ = modal;
    waited_polls_ = 0;
  }
  // The count belongs to one window and restarts for another: 400 polls at 5 ms give a step about
  // two seconds to accept it.
  if (++waited_polls_ < 400) return;
  QString what =
      QString::fromLatin1(modal->metaObject()->className()) + u' ' + modal->windowTitle();
  if (auto* box = qobject_cast<QMessageBox*>(modal)) what += u' ' + box->text();
  unexpected.push_back(what);
  handled_ = modal;
  if (auto* dialog = qobject_cast<QDialog*>(modal))
    dialog->reject();
  else
    modal->close();
}
