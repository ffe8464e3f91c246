// Start-up of the wizard, shared by duet (hidraw) and duet-sim (simulated receivers).
#pragma once

#include <QString>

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
