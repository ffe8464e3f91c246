// duet: the pairing wizard on the machine's hidraw receivers.
#include <QApplication>
#include <exception>

#include "Dialogs.h"
#include "HidPlatform.h"
#include "HidrawPlatform.h"
#include "Startup.h"
#include "Wizard.h"

int main(int argc, char** argv) {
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
    CurrentDialogs().ShowException(QString::fromLocal8Bit(error.what()));
  } catch (...) {
    CurrentDialogs().ShowException(QString());
  }
  wizard.DestroyPages();
  SetHidPlatform(nullptr);
  return result;
}
