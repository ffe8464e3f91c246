// duet: the pairing wizard on the machine's hidraw receivers.
#include <QApplication>
#include <exception>

#include "Dialogs.h"
#include "HidPlatform.h"
#include "HidrawPlatform.h"
#include "Startup.h"
#include "Wizard.h"

int main(int argc, char** argv) {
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
  result = EndWizard(wizard, result);
  SetHidPlatform(nullptr);
  return result;
}
