// TOpenDialog: the open-file dialog. It has no window until it is shown; its settings
// are plain fields, set before showing and read afterwards.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

class TOpenDialog {
 public:
  explicit TOpenDialog(QWidget* owner) : owner_(owner) {}

  QString Title;
  // Empty before showing; after a confirmed choice, the chosen file's full path.
  QString FileName;
  // Pairs of a shown name and a pattern list, all separated by "|"; patterns within a
  // list are separated by ";".
  QString Filter;
  // 1-based entry of Filter selected when the dialog opens; after a confirmed choice,
  // the entry that was selected in it. A cancel leaves it as it was.
  int FilterIndex = 1;
  QString InitialDir;

  // Shows the dialog, modal for every window of the application. True when the user
  // confirmed a file. Any name is accepted, an existing file or not; the pass reports
  // a file that cannot be opened.
  bool Execute();

  // The entries of Filter as the file dialog takes them: each shown name followed by
  // its patterns in parentheses, "*.*" widened to "*" so that names without an
  // extension are listed too.
  static QStringList DialogFilters(const QString& filter);
  // The shown names of Filter's entries.
  static QStringList ShownNames(const QString& filter);

 private:
  QWidget* owner_;
};
