// TForm: a top-level window with a fixed client area, a frame style, a placement rule
// and the window font its controls inherit.
#pragma once

#include <QFont>
#include <QMainWindow>
#include <QString>

enum class TFormBorderStyle {
  bsToolWindow,  // thin caption bar, close box only, not resizable
  bsDialog,      // dialog frame, close box only, not resizable
};

enum class TPosition {
  poDesigned,      // where it was put
  poScreenCenter,  // centred on the screen when first shown
};

class TForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm(QWidget* parent = nullptr);

  QString Caption() const { return windowTitle(); }
  void SetCaption(const QString& caption) { setWindowTitle(caption); }
  void SetBorderStyle(TFormBorderStyle style);
  void SetPosition(TPosition position) { position_ = position; }
  // The area below the menu bar, where the controls live.
  void SetClientSize(int width, int height);
  QWidget* Client() const { return client_; }

  // Makes the window visible (centred on its first showing when so placed), brings it
  // to the top and activates it. Showing a shown window only brings it forward.
  void Show();
  // Hides the window; closing the main window ends the application.
  void Close() { close(); }

  // "MS Sans Serif" at a character height of 11 pixels, falling back to a Linux sans
  // face and a CJK face for the Chinese captions.
  static QFont WindowFont();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FixSize();
  void CentreOnScreen();

  QWidget* client_;
  TPosition position_ = TPosition::poDesigned;
  bool shown_before_ = false;
};
