// duet: the pairing wizard on the machine's hidraw receivers.
#include <QApplication>
#include <exception>

#include "Dialogs.h"
#include "HidPlatform.h"
#include "HidrawPlatform.h"
#include "Startup.h"
#include "Wizard.h"

int main(int argc, char** argv) {
  SelectQtPlatform();
  QApplication app(argc, argv);
  // Ties the windows to the desktop entry: its name and icon in the task bar and docks.
  QGuiApplication::setDesktopFileName(QStringLiteral(DUET_APP_ID));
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
