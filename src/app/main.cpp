// duet: the pairing wizard on the machine's hidraw receivers.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <exception>

#include "Dialogs.h"
#include "DuetVersion.h"
#include "HidPlatform.h"
#include "HidrawPlatform.h"
#include "Startup.h"
#include "Wizard.h"

namespace {

const char kUsage[] =
    "Usage: duet\n"
    "The Duet pairing wizard: plug in the receiver, start duet and follow its pages.\n"
    "It takes no options but these two, which start no wizard:\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the application exists, so they work without a display. Any other
  // argument is left to Qt, as ever.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) return PrintVersion("duet");
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      return std::fputs(kUsage, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  PrepareDesktopSession();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  // Read while the fonts load and the main page is built.
  PrefetchPageFiles(ExecutableFolder());
  InstallFontSubstitutions();
  HidrawPlatform platform;
  SetHidPlatform(&platform);
  int result = 0;
  Wizard wizard(ExecutableFolder());
  try {
    wizard.CreatePages(QStringLiteral(__DATE__));
    result = RunWizard(app, wizard);
  } catch (const std::exception& error) {
    // Shown like any other error, but the program did not do its work: a launcher or a
    // script sees that in the status.
    CurrentDialogs().ShowException(QString::fromLocal8Bit(error.what()));
    result = 1;
  } catch (...) {
    CurrentDialogs().ShowException(QString());
    result = 1;
  }
  result = wizard.EndProgram(result);
  SetHidPlatform(nullptr);
  return result;
}
