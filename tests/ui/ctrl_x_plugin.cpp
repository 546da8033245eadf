// A Qt input plugin for the start-and-exit test of the real program: loaded through
// QT_QPA_GENERIC_PLUGINS, it waits until a window is shown, then presses Ctrl+X there as
// a user would, and says so on stderr. The program itself knows nothing of it.
#include <QApplication>
#include <QGenericPlugin>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class CtrlXPresser final : public QObject {
 public:
  CtrlXPresser() {
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, &CtrlXPresser::Poll);
    timer_.start();
  }

 private:
  void Poll() {
    QWidget* window = QApplication::activeWindow();
    if (window == nullptr || !window->isVisible()) return;
    timer_.stop();
    std::fprintf(stderr, "test plugin: Ctrl+X pressed in \"%s\"\n",
                 window->windowTitle().toUtf8().constData());
    QTest::keyClick(window, Qt::Key_X, Qt::ControlModifier);
  }

  QTimer timer_;
};

}  // namespace

class CtrlXPlugin final : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ctrl_x_plugin.json")

 public:
  QObject* create(const QString&, const QString&) override { return new CtrlXPresser; }
};

#include "ctrl_x_plugin.moc"
