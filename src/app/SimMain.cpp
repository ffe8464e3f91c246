// duet-sim: the wizard on simulated receivers, with a window to plug and unplug them.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>

#include "Dialogs.h"
#include "DuetVersion.h"
#include "HidPlatform.h"
#include "HidrawPlatform.h"
#include "Mainunit.h"
#include "ReceiverBench.h"
#include "ScreenshotWalk.h"
#include "SimHidPlatform.h"
#include "SimulatorWindow.h"
#include "Startup.h"
#include "TAdvPopupMenu.h"
#include "Wizard.h"

namespace {

bool ParseReceiver(const QString& text, uint16_t* usagePage, bool* none) {
  *none = text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0;
  if (*none) return true;
  static const QStringList kKinds = {QStringLiteral("FF01"), QStringLiteral("FF02"),
                                     QStringLiteral("FF03"), QStringLiteral("FFA0")};
  if (!kKinds.contains(text.toUpper())) return false;
  *usagePage = static_cast<uint16_t>(text.toUInt(nullptr, 16));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("The Duet pairing wizard on simulated receivers."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  QCommandLineOption receiver(
      QStringLiteral("receiver"),
      QStringLiteral("Receiver plugged in at start: FF01, FF02, FF03, FFA0 or none."),
      QStringLiteral("kind"), QStringLiteral("FF02"));
  QCommandLineOption screenshots(
      QStringLiteral("screenshots"),
      QStringLiteral("Walk the whole wizard by itself, write one PNG per step into DIR, exit."),
      QStringLiteral("DIR"));
  QCommandLineOption quitWhenIdle(
      QStringLiteral("quit-when-idle"),
      QStringLiteral("Exit as soon as the main page is shown and the event loop is idle."));
  QCommandLineOption pairMouseFor(
      QStringLiteral("pair-mouse-for"),
      QStringLiteral("Choose the first mouse model, press Next and exit after SECONDS of "
                     "pairing with no mouse in range (for measuring the polling)."),
      QStringLiteral("SECONDS"));
  QCommandLineOption uhid(
      QStringLiteral("uhid"),
      QStringLiteral("Make the receivers on this kernel through /dev/uhid and run the wizard on "
                     "the real hidraw platform (needs the module uhid and access to /dev/uhid)."));
  parser.addOption(receiver);
  parser.addOption(uhid);
  parser.addOption(pairMouseFor);
  parser.addOption(screenshots);
  parser.addOption(quitWhenIdle);

  // Everything is checked before the application with its windows exists, so that help,
  // version and usage errors need no display. What is left once Qt's own options are out
  // is the program's; "-receiver" is "--receiver", not seven one-letter options.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const auto usageError = [](const QString& problem) { return GuiUsageError("duet-sim", problem); };
  const QStringList own = WithoutQtOptions(arguments);
  if (!parser.parse(QStringList{QStringLiteral("duet-sim")} + own)) {
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
      // Named as it was written.
      for (const QString& arg : own) {
        const QString name = arg.section(QLatin1Char('='), 0, 0);
        if (name.size() > 1 && name.startsWith(QLatin1Char('-')) &&
            QStringView(name).mid(name.startsWith(QLatin1String("--")) ? 2 : 1) ==
                unknown.first()) {
          return usageError(QStringLiteral("unrecognized option '%1'").arg(name));
        }
      }
    }
    return usageError(parser.errorText());
  }
  if (parser.isSet(version)) return PrintVersion("duet-sim");
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    // Under its name, not the path it was started by; --help-all also lists what
    // QCoreApplication adds.
    char name[] = "duet-sim";
    char all[] = "--help-all";
    char* plainArgv[] = {name, parser.isSet(help) ? nullptr : all, nullptr};
    int plainArgc = parser.isSet(help) ? 1 : 2;
    QCoreApplication plain(plainArgc, plainArgv);
    if (!parser.isSet(help)) parser.process(plain);
    parser.showHelp(0);
  }
  if (!parser.positionalArguments().isEmpty()) {
    return usageError(
        QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
  }
  int pairSeconds = 0;
  if (parser.isSet(pairMouseFor)) {
    bool whole = false;
    pairSeconds = parser.value(pairMouseFor).toInt(&whole);
    if (!whole || pairSeconds < 1) {
      return usageError(QStringLiteral("--pair-mouse-for takes whole seconds, not \"%1\"")
                            .arg(parser.value(pairMouseFor)));
    }
  }

  uint16_t usagePage = 0;
  bool none = false;
  if (!ParseReceiver(parser.value(receiver), &usagePage, &none)) {
    return usageError(QStringLiteral("--receiver takes FF01, FF02, FF03, FFA0 or none, not \"%1\"")
                          .arg(parser.value(receiver)));
  }

  const QString shotFolder = parser.value(screenshots);
  if (parser.isSet(screenshots) && !QDir().mkpath(shotFolder)) {
    return usageError(QStringLiteral("cannot create the folder %1").arg(shotFolder));
  }

  PrepareDesktopSession();
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("duet-sim"));
  app.setQuitOnLastWindowClosed(false);

  // Read while the simulator window is built.
  PrefetchPageFiles(ExecutableFolder());
  InstallFontSubstitutions();
  SimHidPlatform platform;
  std::unique_ptr<HidrawPlatform> hidraw;
  std::unique_ptr<ReceiverBench> bench;
  QElapsedTimer clock;
  clock.start();
  if (parser.isSet(uhid)) {
    hidraw = std::make_unique<HidrawPlatform>();
    SetHidPlatform(hidraw.get());
    bench = std::make_unique<UhidBench>();
  } else {
    SetHidPlatform(&platform);
    bench = std::make_unique<SimBench>(platform, [&clock] { return clock.elapsed(); });
  }
  SimulatorWindow simulator(*bench);
  if (!none) {
    QString error;
    if (simulator.PlugReceiver(usagePage, &error).isEmpty()) {
      std::fprintf(stderr, "duet-sim: %s\n", qPrintable(error));
      SetHidPlatform(nullptr);
      return 1;
    }
  }

  // The walk answers its own dialogs: nothing may wait for a person.
  std::unique_ptr<Dialogs> walkDialogs;
  if (parser.isSet(screenshots)) {
    walkDialogs = MakeWalkDialogs();
    SetDialogs(walkDialogs.get());
  }

  int result = 0;
  Wizard wizard(ExecutableFolder());
  try {
    wizard.CreatePages(QStringLiteral(__DATE__));
    // A zero-delay single shot is a posted call that would run before the main page's own
    // start-up checks, which showing the page posts later; a timer runs after them.
    constexpr int kAfterStartUpMs = 1;
    if (parser.isSet(screenshots)) {
      QTimer::singleShot(kAfterStartUpMs,
                         [&] { result = WalkWizard(wizard, shotFolder, simulator); });
    } else if (parser.isSet(pairMouseFor)) {
      QTimer::singleShot(kAfterStartUpMs, [seconds = pairSeconds, &wizard] {
        TMainForm& main = *wizard.MainForm;
        main.ModelItemClick(main.advpm_Model->Items().first());
        main.advspbtn_NextClick();
        QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
      });
    } else if (parser.isSet(quitWhenIdle)) {
      // Two posted calls: the second is posted behind the main page's start-up checks and
      // first paint, which showing the page posts, so it runs once they are done and quits
      // without waiting on a timer.
      QTimer::singleShot(0, qApp, [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
    } else {
      simulator.show();
      simulator.move(0, 0);
    }
    result = -1;
    const int loop = RunWizard(app, wizard);
    if (parser.isSet(screenshots) && result == -1) {
      std::fprintf(stderr, "duet-sim: the wizard ended at start-up; nothing to walk\n");
      result = 1;
    }
    if (result <= 0) result = loop;
  } catch (const std::exception& error) {
    CurrentDialogs().ShowException(QString::fromLocal8Bit(error.what()));
    result = 1;
  }
  result = wizard.EndProgram(result);
  SetDialogs(nullptr);
  SetHidPlatform(nullptr);
  return result;
}
