/*
 * Builds the about window from controls at fixed pixel positions and connects its two clickable
 * ones to their handlers. The button closes the form, which hides it without destroying it, so the
 * same object can be shown again. The link label passes the page address to the desktop, with the
 * main window as the owner.
 */
#include "ui/Unit2.h"

#include "ui/build_settings.h"
#include "ui/platform/application.h"
#include "ui/platform/shell.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : TForm(parent) {
  SetCaption(korvex::WindowCaption());
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetPosition(TPosition::poScreenCenter);

  QWidget* client = Client();
  PDJXPGroupBox1 = new TPDJXPGroupBox(client, QString(), {4, 4, 335, 363});
  PDJXPGroupBox2 = new TPDJXPGroupBox(PDJXPGroupBox1, QString(), {58, 22, 217, 219});
  // The control does not scale what it draws: the 200 by 200 picture leaves the last column and
  // row of this 201 by 201 area unpainted.
  Image1 = new TImage(PDJXPGroupBox2, {8, 10, 201, 201});
  Image1->LoadPicture(QStringLiteral(":/about.jpg"));

  RxLabel1 = new TRxLabel(PDJXPGroupBox1,
                          korvex::ProductTitle() + QStringLiteral(" by ") + korvex::CreditText(),
                          {45, 254});
  QFont title_font;
  title_font.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"),
                          QStringLiteral("WenQuanYi Micro Hei")});
  title_font.setPixelSize(19);
  RxLabel1->SetLabelFont(title_font, palette().color(QPalette::WindowText));

  RxLabel2 = new TRxLabel(PDJXPGroupBox1, korvex::WebHost(), {112, 290});
  QFont link_font = WindowFont();
  link_font.setPixelSize(13);
  RxLabel2->SetLabelFont(link_font, Qt::blue);
  RxLabel2->setCursor(Qt::PointingHandCursor);

  PDJXPButton1 = new TPDJXPButton(PDJXPGroupBox1, QString::fromUtf8("&关闭"), {136, 316, 75, 25});
  // The one control that takes the focus: it has it whenever the window is active.
  PDJXPButton1->setFocus();

  SetClientSize(341, 370);

  // Naming the form as the connection's context drops both connections when the form is destroyed,
  // so neither lambda can run with a dangling pointer.
  connect(PDJXPButton1, &QPushButton::clicked, this, [this] { PDJXPButton1Click(PDJXPButton1); });
  connect(RxLabel2, &TRxLabel::Click, this, [this] { RxLabel2Click(RxLabel2); });
}

QString TForm2::WebPageAddress() {
  return QStringLiteral("http://") + korvex::WebHost() +
         QStringLiteral("/programmy/korvex-english");
}

void TForm2::PDJXPButton1Click(QObject*) { Close(); }

void TForm2::RxLabel2Click(QObject*) {
  // The address is fixed; whether the browser could open it is not examined.
  const QByteArray address = WebPageAddress().toUtf8();
  // The pointer refers to bytes that the local array owns, so the array has to stay in scope until
  // the call returns.
  ShellExecuteA(Application != nullptr ? Application->MainForm() : nullptr, nullptr,
                address.constData(), nullptr, nullptr, SW_SHOWNORMAL);
}
