/*
 * Checks the platform layer from outside: the error box and its text, the open dialog's filter
 * strings, addresses handed to the desktop, and termination. The tests share the global
 * Application object, which must exist before they run. Those that raise an error box queue their
 * OK presses first and then compare what ModalDriver recorded; the shell tests read the addresses
 * that UrlRecorder caught in place of a real browser or file manager.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <iterator>
#include <stdexcept>

#include "modal_driver.h"
#include "ui/platform/application.h"
#include "ui/platform/open_dialog.h"
#include "ui/platform/shell.h"
#include "url_recorder.h"

// The last character's code is compared with that of '.', 0x2E. A comma (0x2C) and a dash (0x2D)
// lie below it and get nothing, '.' itself is equal and gets nothing, while '/' (0x2F) is the
// first to get a stop. An empty message has no last character and stays empty.
TEST(ErrorBox, AppendsAFullStopOnlyAfterCharactersAboveIt) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"File not found", "File not found."},
      {"I/O error 5", "I/O error 5."},  // '5' comes after '.'
      {"Already ends.", "Already ends."},
      {"Ends in a comma,", "Ends in a comma,"},  // ',' and '-' come before '.'
      {"Ends in a dash -", "Ends in a dash -"},
      {"Ends in a slash /", "Ends in a slash /."},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TApplication::ErrorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown))
        << c.message;
  }
  // A Chinese character lies far above '.', so the same comparison adds a plain ASCII full stop.
  EXPECT_EQ(TApplication::ErrorBoxText(QString::fromUtf8("无法打开")),
            QString::fromUtf8("无法打开."));
}

TEST(ErrorBox, AFailureLeavingAHandlerIsShownAndTheApplicationGoesOn) {
  ModalDriver driver;
  // Two presses for three calls: the third handler throws nothing and opens no box. Both are
  // queued up front because Guarded returns only after its box has been closed.
  driver.PressOk();
  driver.PressOk();
  bool after = false;
  Application->Guarded([] { throw std::runtime_error("Disk full"); });
  // An int carries no message, so the box is expected to show a fixed text, ended with a full stop
  // like the others.
  Application->Guarded([] { throw 42; });
  Application->Guarded([&] { after = true; });
  EXPECT_TRUE(after);
  ASSERT_EQ(driver.boxes.size(), 2u);
  EXPECT_EQ(driver.boxes[0].title, QStringLiteral("Korvex 2.0"));
  EXPECT_EQ(driver.boxes[0].text, QStringLiteral("Disk full."));
  EXPECT_EQ(driver.boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(driver.boxes[0].buttons, 1);
  EXPECT_EQ(driver.boxes[1].text, QStringLiteral("Unknown exception."));
  EXPECT_TRUE(driver.unexpected.empty());
}

namespace {

// An object whose handling of any event fails, as a handler without its own guard would.
class FailingReceiver : public QObject {
 public:
  bool event(QEvent*) override { throw std::runtime_error("Stream read error"); }
};

}  // namespace

TEST(ErrorBox, TheMessageLoopShowsWhatEscapesAHandlerAllTheSame) {
  ModalDriver driver;
  driver.PressOk();
  FailingReceiver receiver;
  QEvent event(QEvent::User);
  // No Guarded call surrounds this one. sendEvent passes through the application object's
  // notify(), so the exception has to end there, as a box and a false result, instead of reaching
  // the test.
  EXPECT_FALSE(QCoreApplication::sendEvent(&receiver, &event));
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].title, QStringLiteral("Korvex 2.0"));
  EXPECT_EQ(driver.boxes[0].text, QStringLiteral("Stream read error."));
}

TEST(OpenDialog, FilterEntriesKeepTheirShownNamesAndListWhatTheyName) {
  // Shown names and pattern lists alternate between the '|' signs, and ';' separates the patterns
  // of one list. Three pairs therefore give three entries; in the dialog's form each ';' becomes a
  // space and the list follows the name in parentheses.
  const QString filter = QStringLiteral(
      "All types (*.*)|*.*|EXE files (*.exe)|*.exe|Word files (*.doc, *docx)|*.doc;*.docx");
  EXPECT_EQ(TOpenDialog::ShownNames(filter),
            (QStringList{"All types (*.*)", "EXE files (*.exe)", "Word files (*.doc, *docx)"}));
  // "*.*" lists names without an extension too; the comma in a shown name is not
  // taken for a pattern.
  EXPECT_EQ(TOpenDialog::DialogFilters(filter),
            (QStringList{"All types (*.*) (*)", "EXE files (*.exe) (*.exe)",
                         "Word files (*.doc, *docx) (*.doc *.docx)"}));
}

TEST(Shell, HandsTheAddressToTheDesktopOncePerCall) {
  UrlRecorder browser;
  const char* address = "http://korvex.example.org/programmy/korvex-english";
  // A null verb and "open" must have the same effect.
  ShellExecuteA(nullptr, nullptr, address, nullptr, nullptr, SW_SHOWNORMAL);
  ShellExecuteA(nullptr, "open", address, nullptr, nullptr, SW_SHOWNORMAL);
  ASSERT_EQ(browser.urls.size(), 2);
  EXPECT_EQ(browser.urls[0].toString(), QString::fromLatin1(address));
  EXPECT_EQ(browser.urls[1], browser.urls[0]);
}

TEST(Shell, HandsALocalPathOverAsAFileAddressWhateverItsCharacters) {
  UrlRecorder file_manager(QStringLiteral("file"));
  // The file system's bytes come back exactly, "#", "?" and "%" included.
  const char* const paths[] = {"/tmp/out", "/tmp/a b#c?d%20e", "/tmp/\xE5\x9B\xBE\xE7\x89\x87"};
  for (const char* path : paths) {
    ShellExecuteA(nullptr, "open", path, nullptr, nullptr, SW_SHOWNORMAL);
  }
  // An assertion that stops the test, since the loop below indexes the list by the position of
  // each path.
  ASSERT_EQ(file_manager.urls.size(), static_cast<qsizetype>(std::size(paths)));
  for (size_t i = 0; i < std::size(paths); ++i) {
    const QUrl& url = file_manager.urls[static_cast<qsizetype>(i)];
    EXPECT_TRUE(url.isLocalFile()) << url.toString().toStdString();
    // Had the second path been parsed as an address, it would have ended at '#' as "/tmp/a b",
    // with the rest taken for a fragment. Comparing encoded bytes shows that nothing was cut off
    // or decoded on the way.
    EXPECT_EQ(QFile::encodeName(url.toLocalFile()), QByteArray(paths[i]));
  }
}

TEST(Application, TerminateEndsTheLoop) {
  // The spy counts only signals emitted after it is built, so it comes before the call.
  QSignalSpy terminate(Application, &TApplication::TerminateRequested);
  Application->Terminate();
  EXPECT_EQ(terminate.count(), 1);
  EXPECT_TRUE(Application->Terminated());
}
