/*
 * Shows a file dialog driven by a filter string of alternating names and patterns separated by
 * "|". Execute reads Filter, FilterIndex and FileName, and writes the last two back only when a
 * file was accepted, so cancelling leaves them alone. Both list builders walk the pairs alike, so
 * one index fits either list.
 */
#include "ui/platform/open_dialog.h"

#include <QFileDialog>
#include <algorithm>

QStringList TOpenDialog::ShownNames(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList names;
  // A last name without patterns is dropped: "Images|*.jpg|All" yields only "Images".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) names << parts[i];
  return names;
}

QStringList TOpenDialog::DialogFilters(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
    for (QString& pattern : patterns) {
      pattern = pattern.trimmed();
      // Qt's "*.*" would miss names without a dot, while "*" matches every file.
      if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
    }
    // The dialog shows the name alone: it hides this last parenthesised group.
    filters << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
  }
  return filters;
}

bool TOpenDialog::Execute() {
  const QStringList filters = DialogFilters(Filter);
  const QStringList names = ShownNames(Filter);

  QFileDialog dialog(owner_, Title, InitialDir);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setWindowModality(Qt::ApplicationModal);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    // FilterIndex counts from 1: with two filters, 0 becomes 1 and 9 becomes 2.
    const int index = std::clamp(FilterIndex, 1, static_cast<int>(filters.size()));
    dialog.selectNameFilter(filters[index - 1]);
  }
  if (!FileName.isEmpty()) dialog.selectFile(FileName);

  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  FileName = chosen.first();
  // With the details hidden the dialog answers with the shown name, not the entry it
  // was given: look for either.
  const QString selected = dialog.selectedNameFilter();
  qsizetype entry = filters.indexOf(selected);
  if (entry < 0) entry = names.indexOf(selected);
  // An answer found in neither list leaves the previous index in place.
  if (entry >= 0) FilterIndex = static_cast<int>(entry) + 1;
  return true;
}
