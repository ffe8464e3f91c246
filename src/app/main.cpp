// duet: the pairing wizard on the machine's hidraw receivers.
#include <QApplication>
#include <exception>

#include "Dialogs.h"
#include "HidPlatform.h"
#include "HidrawPlatform.h"
#include "Startup.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  // Read while the fonts load and the main page is built.
  PrefetchPageFiles(ExecutableFolder());
  InstallFontSubstitutions();
  HidrawPlatform platform;
  SetHidPlatform(&platform);
  int result = 0;
  try {
    CreatePages(ExecutableFolder());
    result = RunWizard(app);
  } catch (const std::exception& error) {
    CurrentDialogs().ShowException(QString::fromLocal8Bit(error.what()));
  } catch (...) {
    CurrentDialogs().ShowException(QString());
  }
  DestroyPages();
  SetHidPlatform(nullptr);
  return result;
}
