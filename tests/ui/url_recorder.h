// Stands in for the web browser (or, for file: addresses, the file manager): records every
// address of its scheme that the desktop is asked to open.
#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <utility>

class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  explicit UrlRecorder(QString scheme = QStringLiteral("http")) : scheme_(std::move(scheme)) {
    QDesktopServices::setUrlHandler(scheme_, this, "Open");
  }
  ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(scheme_); }
  QList<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls << url; }

 private:
  QString scheme_;
};
