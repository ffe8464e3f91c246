// duet: the pairing wizard on the machine's hidraw receivers.
#include <QApplication>
#include <cstdio>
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
    "Options, which start no wizard:\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "It also takes Qt's common options (-platform NAME, -display NAME, -style NAME, ...).\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the application exists, so that they work without a display, as does
  // the usage error of anything else but Qt's own options.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const QStringList own = WithoutQtOptions(arguments);
  for (const QString& arg : own) {
    if (arg == QLatin1String("--version")) return PrintVersion("duet");
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      return std::fputs(kUsage, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  if (!own.isEmpty()) {
    const QString& first = own.first();
    const bool option = first.size() > 1 && first.startsWith(QLatin1Char('-'));
    return GuiUsageError("duet", (option ? QStringLiteral("unrecognized option '%1'")
                                         : QStringLiteral("unexpected argument '%1'"))
                                     .arg(first));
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
