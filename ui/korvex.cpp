// The program: the application object, the main window, the about window, the loop.
#include <cstdio>
#include <cstdlib>

#include "carving/texts.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/platform/application.h"

namespace {

// Without a display the toolkit would abort; say so plainly instead.
bool HasDisplay() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
  if (!HasDisplay()) {
    std::fprintf(stderr, "korvex: no display to show the window on\n");
    return 1;
  }
  TApplication application(argc, argv);
  Application->SetTitle(QString::fromUtf8(carving::texts::kApplicationTitle.data(),
                                          carving::texts::kApplicationTitle.size()));
  Application->setWindowIcon(QIcon(QStringLiteral(":/korvex.png")));
  // Desktops that group windows by their desktop entry show its name, the title.
  Application->setDesktopFileName(QStringLiteral("korvex"));
  Application->CreateForm(Form1);
  Application->CreateForm(Form2);
  Application->Run();
  return 0;
}
