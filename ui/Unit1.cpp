/*
 * Builds the main window, wires its buttons, menu items and result box to handlers, and runs one
 * carving pass for each file the user picks. The button and its menu twin end in the same handler,
 * so both routes behave alike. A pass goes from the dialog through the extraction object, which
 * reports percentages to the gauge, to the result text. The folder of the last pass that wrote
 * images is kept in images_folder_, which decides whether the result box opens anything. The
 * structure-mode choice lives in the settings and is read from the menu item when a pass starts.
 */
#include "ui/Unit1.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

#include "carving/extraction_pass.h"
#include "carving/file_system.h"
#include "carving/progress.h"
#include "carving/texts.h"
#include "evidence/evidence_file_system.h"
#include "ui/Unit2.h"
#include "ui/build_settings.h"
#include "ui/platform/application.h"
#include "ui/platform/shell.h"

TForm1* Form1 = nullptr;

namespace {

// The settings key of the 结构模式 item.
constexpr char kStructureModeKey[] = "structure_mode";

// Caption and pattern alternate between bars, and semicolons join several patterns of one entry.
// The constructor's FilterIndex of 1 counts from one and picks the first pair, so reordering the
// pairs changes the default.
constexpr char kOpenFilter[] =
    "All types (*.*)|*.*|EXE files (*.exe)|*.exe|Word files (*.doc, *docx)|*.doc;*.docx";

// The length is passed along because a string_view need not end in a zero byte.
QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Hands the walk's percentages to the gauge, which repaints at once on each change.
class GaugeProgress final : public carving::ProgressSink {
 public:
  explicit GaugeProgress(TGauge& gauge) : gauge_(gauge) {}
  void Progress(int percent) override { gauge_.SetProgress(percent); }

 private:
  // Held by reference: the gauge must outlive this sink, which exists only while one pass runs.
  TGauge& gauge_;
};

}  // namespace

TForm1::TForm1(QWidget* parent) : TForm(parent) {
  SetCaption(korvex::WindowCaption());
  SetBorderStyle(TFormBorderStyle::bsToolWindow);
  SetPosition(TPosition::poScreenCenter);
  setWindowIcon(QIcon(QStringLiteral(":/korvex.png")));

  QWidget* client = Client();
  PDJXPGroupBox1 = new TPDJXPGroupBox(client, QString(), {2, 0, 699, 183});
  PDJXPGroupBox1->SetDragMode(TDragMode::dmAutomatic);

  PDJXPGroupBox5 =
      new TPDJXPGroupBox(PDJXPGroupBox1, QString::fromUtf8(" 控制 "), {6, 10, 135, 163});
  PDJXPSpeedButton1 =
      new TPDJXPSpeedButton(PDJXPGroupBox5, QString::fromUtf8("&选择文件"), {12, 18, 111, 22});
  PDJXPSpeedButton1->SetGlyph(QStringLiteral(":/glyphs/open.png"));
  PDJXPSpeedButton1->SetFlat(true);
  PDJXPSpeedButton3 =
      new TPDJXPSpeedButton(PDJXPGroupBox5, QString::fromUtf8("关于"), {12, 74, 111, 22});
  PDJXPSpeedButton3->SetGlyph(QStringLiteral(":/glyphs/about.png"));
  PDJXPSpeedButton3->SetFlat(true);
  PDJXPSpeedButton2 =
      new TPDJXPSpeedButton(PDJXPGroupBox5, QString::fromUtf8("退出"), {12, 128, 111, 22});
  PDJXPSpeedButton2->SetGlyph(QStringLiteral(":/glyphs/exit.png"));
  PDJXPSpeedButton2->SetFlat(true);

  PDJXPGroupBox2 =
      new TPDJXPGroupBox(PDJXPGroupBox1, QString::fromUtf8(" 文件 "), {146, 10, 535, 50});
  PDJXPEdit1 = new TPDJXPEdit(PDJXPGroupBox2, {10, 18, 513, 21});
  PDJXPEdit1->SetReadOnly(true);

  PDJXPGroupBox3 =
      new TPDJXPGroupBox(PDJXPGroupBox1, QString::fromUtf8(" 进度 "), {146, 65, 537, 50});
  Gauge1 = new TGauge(PDJXPGroupBox3);
  Gauge1->setGeometry(10, 18, 513, 21);

  PDJXPGroupBox4 =
      new TPDJXPGroupBox(PDJXPGroupBox1, QString::fromUtf8(" 结果 "), {146, 120, 539, 53});
  PDJXPEdit3 = new TPDJXPEdit(PDJXPGroupBox4, {10, 18, 513, 21});

  // Only the two text boxes take the focus, the file box first.
  setTabOrder(PDJXPEdit1, PDJXPEdit3);
  PDJXPEdit1->setFocus();

  MainMenu1 = menuBar();
  File1 = MainMenu1->addMenu(QString::fromUtf8("&文件"));
  Analyse1 = AddMenuItem(File1, QString::fromUtf8("&选择文件"), QKeySequence(Qt::CTRL | Qt::Key_O));
  // Off by default; remembered between runs. Off, the window carves exactly as it always did.
  StructureMode1 = File1->addAction(QString::fromUtf8("&结构模式"));
  StructureMode1->setCheckable(true);
  // A key that was never written gives an invalid QVariant, whose toBool() is false; that is what
  // makes the item start off. The toggled handler is connected further down, so restoring the
  // state here does not write it back.
  StructureMode1->setChecked(QSettings(QStringLiteral("Korvex"), QStringLiteral("korvex"))
                                 .value(kStructureModeKey)
                                 .toBool());
  Exit1 = AddMenuItem(File1, QString::fromUtf8("&退出"), QKeySequence(Qt::CTRL | Qt::Key_X));
  About1 = MainMenu1->addAction(QString::fromUtf8("&关于"));

  OpenDialog1 = std::make_unique<TOpenDialog>(this);
  OpenDialog1->Filter = QString::fromLatin1(kOpenFilter);
  OpenDialog1->FilterIndex = 1;
  // The user's home folder stands in for the root of the system drive.
  OpenDialog1->InitialDir = QDir::homePath();

  // Leaves a margin of 3 pixels beside and below the outer group box: it ends at 2 + 699 = 701 of
  // 704 across and at 0 + 183 = 183 of 186 down.
  SetClientSize(704, 186);

  connect(PDJXPSpeedButton1, &QToolButton::clicked, this,
          [this] { PDJXPSpeedButton1Click(PDJXPSpeedButton1); });
  connect(Analyse1, &QAction::triggered, this, [this] { PDJXPSpeedButton1Click(Analyse1); });
  connect(PDJXPSpeedButton2, &QToolButton::clicked, this,
          [this] { PDJXPSpeedButton2Click(PDJXPSpeedButton2); });
  connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(Exit1); });
  connect(PDJXPSpeedButton3, &QToolButton::clicked, this,
          [this] { PDJXPSpeedButton3Click(PDJXPSpeedButton3); });
  connect(About1, &QAction::triggered, this, [this] { About1Click(About1); });
  // Listens to toggled, not triggered, so a change made by code through setChecked is stored as
  // well as a click.
  connect(StructureMode1, &QAction::toggled, this, [](bool on) {
    QSettings(QStringLiteral("Korvex"), QStringLiteral("korvex")).setValue(kStructureModeKey, on);
  });
  connect(PDJXPEdit3, &TPDJXPEdit::DblClick, this, [this] { PDJXPEdit3DblClick(PDJXPEdit3); });
  connect(PDJXPEdit3, &QLineEdit::returnPressed, this, [this] { PDJXPEdit3DblClick(PDJXPEdit3); });
}

TForm1::~TForm1() = default;

QAction* TForm1::AddMenuItem(QMenu* menu, const QString& caption, const QKeySequence& shortcut) {
  QAction* item = menu->addAction(caption);
  item->setShortcut(shortcut);
  // Honoured from every window of the application, the about window included.
  item->setShortcutContext(Qt::ApplicationShortcut);
  if (Application != nullptr) Application->AddMenuShortcut(shortcut);
  return item;
}

void TForm1::PDJXPSpeedButton1Click(QObject*) {
  // The pass is one lambda, so the early return on cancel leaves only the lambda, with the fields
  // already reset.
  Application->Guarded([this] {
    PDJXPEdit1->SetText(QString());
    PDJXPEdit3->SetText(QString());
    // Forgotten before the dialog opens, so after a cancelled or broken-off pass the result box
    // cannot open the folder of an earlier one.
    images_folder_.clear();
    OpenDialog1->FileName = QString();
    OpenDialog1->Title = FromView(carving::texts::kOpenDialogTitle);
    Gauge1->SetMaxValue(100);
    Gauge1->SetProgress(0);
    // Cancelling is the user's own choice, not a failure: the pass ends here, having
    // read and written nothing.
    if (!OpenDialog1->Execute()) return;

    const QString name = OpenDialog1->FileName;
    // The images land beside the chosen file: its folder becomes the working folder.
    const QString folder = QFileInfo(name).absolutePath();
    // This changes the working folder of the whole process, so the absolute folder is worked out
    // first.
    QDir::setCurrent(folder);

    GaugeProgress gauge(*Gauge1);
    carving::PassOptions options{.output_folder = QFile::encodeName(folder).toStdString()};
    if (StructureMode1->isChecked()) options.mode = carving::DetectionMode::kStructure;
    evidence::EvidenceFileSystem fs(carving::RealFileSystem());  // evidence images as disks
    // The pass is declared after the file system and the gauge sink it is given, and so is
    // destroyed before them.
    carving::ExtractionPass pass(fs, gauge, options);
    // The name is shown only once the size query has returned; an exception there leaves the file
    // box empty.
    pass.QuerySize(QFile::encodeName(name).toStdString());
    PDJXPEdit1->SetText(name);
    pass.Load();
    pass.Walk();
    pass.Release();
    PDJXPEdit3->SetText(QString::fromStdString(pass.ResultText()));
    // A pass that found nothing leaves the folder empty, so double-clicking its result does
    // nothing.
    if (pass.ImagesWritten() > 0) images_folder_ = folder;
  });
}

void TForm1::PDJXPSpeedButton2Click(QObject*) { Application->Terminate(); }

void TForm1::Exit1Click(QObject* Sender) { PDJXPSpeedButton2Click(Sender); }

void TForm1::PDJXPSpeedButton3Click(QObject*) {
  // Form2 is a separate global that may be null, for instance once the window has been deleted and
  // its pointer reset.
  if (Form2 != nullptr) Form2->Show();
}

void TForm1::About1Click(QObject* Sender) { PDJXPSpeedButton3Click(Sender); }

void TForm1::PDJXPEdit3DblClick(QObject*) {
  if (images_folder_.isEmpty()) return;
  // Whether a file manager could open it is not examined, as for the about window's link.
  const QByteArray folder = QFile::encodeName(images_folder_);
  // The encoded bytes stay in a named local because constData() points into them for the length of
  // the call.
  ShellExecuteA(this, "open", folder.constData(), nullptr, nullptr, SW_SHOWNORMAL);
}
