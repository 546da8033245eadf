// The about window: the program's picture, its name and credit, and a link that opens
// its web page. Modeless; closing it only hides it.
#pragma once

#include "ui/platform/forms.h"
#include "ui/platform/image.h"
#include "ui/platform/pdjxp_controls.h"
#include "ui/platform/rx_label.h"

class TForm2 : public TForm {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);

  TPDJXPGroupBox* PDJXPGroupBox1;
  TPDJXPGroupBox* PDJXPGroupBox2;
  TImage* Image1;
  TRxLabel* RxLabel1;
  TRxLabel* RxLabel2;
  TPDJXPButton* PDJXPButton1;

  // Hides the window.
  void PDJXPButton1Click(QObject* Sender);
  // Opens the program's web page in the default browser.
  void RxLabel2Click(QObject* Sender);

  // "http://" + the web host + "/programmy/korvex-english".
  static QString WebPageAddress();
};

extern TForm2* Form2;
