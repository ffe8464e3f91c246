#include "Startup.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <algorithm>
#include <cstdio>

#include "Dialogs.h"
#include "Language_management.h"
#include "Language_subroutines.h"
#include "Mainunit.h"
#include "Skin_windowshape.h"
#include "TextWorkbook.h"
#include "Wizard.h"

QString ExecutableFolder() {
  const QFileInfo exe(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
  QString folder = exe.absolutePath();
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

void InstallFontSubstitutions() {
  // The design names faces of another platform; the pages keep those names and draw with
  // the installed faces that cover the same scripts.
  static bool done = false;
  if (done) return;
  done = true;
  QFont::insertSubstitutions(QStringLiteral("微軟正黑體"), {QStringLiteral("WenQuanYi Micro Hei"),
                                                            QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans"),
                                                        QStringLiteral("WenQuanYi Micro Hei")});
}

void PrefetchPageFiles(const QString& exeFolder) {
  // Once per run: a second early read would only replace the first.
  static bool started = false;
  if (started) return;
  started = true;
  // What the main page settles on when it is created; a guess that misses only reads in
  // vain.
  const TextWorkbook workbook = WizardTextWorkbook(exeFolder);
  TlanguageManagement::PrefetchLanguageTable(workbook.folder, workbook.sheet, workbook.prefix);
  const QString form = exeFolder + QStringLiteral("Form/");
  PrefetchSkin(form + DefaultLanguageName(QString()) + QLatin1Char('/'),
               form + QStringLiteral("English/"));
}

QString ChooseQtPlatform(const QString& qpaPlatform, const QString& waylandDisplay,
                         const QString& sessionType, const QString& display) {
  if (!qpaPlatform.isEmpty()) return QString();
  const bool wayland = !waylandDisplay.isEmpty() ||
                       sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
  if (wayland && !display.isEmpty()) return QStringLiteral("xcb");
  return QString();
}

void PrepareDesktopSession() {
  const QString platform = ChooseQtPlatform(
      qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("WAYLAND_DISPLAY"),
      qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("DISPLAY"));
  if (!platform.isEmpty()) qputenv("QT_QPA_PLATFORM", platform.toLatin1());
  QGuiApplication::setDesktopFileName(QStringLiteral(DUET_APP_ID));
}

int RunWizard(QApplication& app, Wizard& wizard) {
  // Termination asked for while the pages were built (no workbook, say) ends the program
  // as soon as the loop runs, without showing a page that has nothing to offer.
  if (!TerminationRequested() && wizard.MainForm) wizard.MainForm->show();
  app.exec();
  return 0;
}

QStringList WithoutQtOptions(const QStringList& arguments) {
  // Those of Qt 6's QCoreApplication, QGuiApplication, QApplication and its xcb platform;
  // each also with two dashes.
  static const QStringList kWithValue = {"-platform",
                                         "-platformpluginpath",
                                         "-platformtheme",
                                         "-plugin",
                                         "-qwindowgeometry",
                                         "-geometry",
                                         "-qwindowtitle",
                                         "-title",
                                         "-qwindowicon",
                                         "-icon",
                                         "-session",
                                         "-style",
                                         "-stylesheet",
                                         "-display",
                                         "-name",
                                         "-visual",
                                         "-qmljsdebugger"};
  static const QStringList kFlags = {"-reverse", "-widgetcount", "-testability", "-nograb",
                                     "-dograb",  "-qdevel",      "-qdebug"};
  static const QStringList kJoined = {"-style=", "-stylesheet=", "-qmljsdebugger="};
  QStringList left;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments.at(i);
    const QString name = arg.startsWith(QLatin1String("--")) ? arg.mid(1) : arg;
    if (kFlags.contains(name)) continue;
    if (kWithValue.contains(name) && i + 1 < arguments.size()) {
      ++i;
      continue;
    }
    const auto joined = [&name](const QString& prefix) { return name.startsWith(prefix); };
    if (std::any_of(kJoined.begin(), kJoined.end(), joined)) continue;
    left << arg;
  }
  return left;
}

int GuiUsageError(const char* program, const QString& problem) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
               problem.toLocal8Bit().constData(), program);
  return 2;
}
