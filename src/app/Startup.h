// Start-up of the wizard, shared by duet (hidraw) and duet-sim (simulated receivers).
#pragma once

#include <QString>
#include <QStringList>

class QApplication;
class Wizard;

// The folder of the running executable, ending in "/". Taken from the real path of
// /proc/self/exe, so a symbolic link to the binary still finds Form/ beside the binary.
QString ExecutableFolder();

// Maps the design's font faces, which do not exist here, to installed ones. Once per run,
// before any page is created.
void InstallFontSubstitutions();

// Starts reading what the pages will read when they are created (the pictures of the skin
// and the text workbook) on other threads, so it is ready by the time the pages ask.
// Wizard::CreatePages calls it; a program with other work to do first calls it earlier, once.
void PrefetchPageFiles(const QString& exeFolder);

// Shows `wizard`'s main page (unless termination was asked for already) and runs the event
// loop. Returns the program's exit code.
int RunWizard(QApplication& app, Wizard& wizard);

// The Qt platform the wizard runs on when the user chose none. A Wayland compositor places
// every top-level window itself and ignores moves, so the pages could not take over from
// each other at one place; on a Wayland session with an X server at hand (XWayland) the
// wizard runs on xcb. Returns the platform to use, or an empty text for Qt's own choice.
// The arguments are the environment's QT_QPA_PLATFORM, WAYLAND_DISPLAY,
// XDG_SESSION_TYPE and DISPLAY.
QString ChooseQtPlatform(const QString& qpaPlatform, const QString& waylandDisplay,
                         const QString& sessionType, const QString& display);

// Before the application object exists: applies ChooseQtPlatform to this process's
// environment, and ties the windows to the desktop entry the packaging installs (its name
// and icon in task bars and docks).
void PrepareDesktopSession();

// `arguments` (without the program's name) less the options QApplication takes out of them
// as it starts: -platform NAME, -display NAME, -style NAME, -reverse and the rest of Qt's
// common options, with one dash or two. A program checks what is left for its own before
// it makes the application, so that an unknown option is a usage error also where there is
// no display (making the application would abort there). An option whose value is missing
// is left in.
QStringList WithoutQtOptions(const QStringList& arguments);

// The usage error of a GUI program: one line that says what is wrong, one that says where
// the help is, on standard error. Returns the exit status, 2.
int GuiUsageError(const char* program, const QString& problem);
