// The main window: starts a pass from the select-file button or File > 选择文件 (Ctrl+O),
// shows the chosen file, the pass's progress and its result, opens the about window
// and ends the application.
#pragma once

#include <memory>

#include "ui/platform/forms.h"
#include "ui/platform/gauge.h"
#include "ui/platform/open_dialog.h"
#include "ui/platform/pdjxp_controls.h"

class QAction;
class QMenu;
class QMenuBar;

class TForm1 : public TForm {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  TPDJXPGroupBox* PDJXPGroupBox1;
  TPDJXPGroupBox* PDJXPGroupBox5;
  TPDJXPSpeedButton* PDJXPSpeedButton1;
  TPDJXPSpeedButton* PDJXPSpeedButton3;
  TPDJXPSpeedButton* PDJXPSpeedButton2;
  TPDJXPGroupBox* PDJXPGroupBox2;
  TPDJXPEdit* PDJXPEdit1;
  TPDJXPGroupBox* PDJXPGroupBox3;
  TGauge* Gauge1;
  TPDJXPGroupBox* PDJXPGroupBox4;
  TPDJXPEdit* PDJXPEdit3;
  QMenuBar* MainMenu1;
  QMenu* File1;
  QAction* Analyse1;
  QAction* StructureMode1;  // checkable: judge candidates by their structure
  QAction* Exit1;
  QAction* About1;
  std::unique_ptr<TOpenDialog> OpenDialog1;

  // One pass over a file the user chooses: from the dialog to the result text.
  void PDJXPSpeedButton1Click(QObject* Sender);
  // Ends the application.
  void PDJXPSpeedButton2Click(QObject* Sender);
  // Shows the about window.
  void PDJXPSpeedButton3Click(QObject* Sender);
  void Exit1Click(QObject* Sender);
  void About1Click(QObject* Sender);
  // Double-click or Enter in the result box: once a pass has written images, opens the
  // folder that holds them in the desktop's file manager.
  void PDJXPEdit3DblClick(QObject* Sender);

 private:
  QAction* AddMenuItem(QMenu* menu, const QString& caption, const QKeySequence& shortcut);

  // Where the last pass wrote its images; empty when it wrote none.
  QString images_folder_;
};

extern TForm1* Form1;
