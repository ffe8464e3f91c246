// Start-up of the wizard, shared by duet (hidraw) and duet-sim (simulated receivers).
#pragma once

#include <QString>

class QApplication;

// The folder of the running executable, ending in "/". Taken from the real path of
// /proc/self/exe, so a symbolic link to the binary still finds Form/ beside the binary.
QString ExecutableFolder();

// Maps the design's font faces, which do not exist here, to installed ones. Once per run,
// before any page is created.
void InstallFontSubstitutions();

// Starts reading what the pages will read when they are created (the pictures of the skin
// and the text workbook) on other threads, so it is ready by the time the pages ask.
// CreatePages calls it; a program with other work to do first calls it earlier, once.
void PrefetchPageFiles(const QString& exeFolder);

// Creates the seven pages in their fixed order, the main page first. `exeFolder` as
// ExecutableFolder(). The pages live until DestroyPages.
void CreatePages(const QString& exeFolder);
void DestroyPages();

// Shows the main page (unless termination was asked for already) and runs the event loop.
// Returns the program's exit code.
int RunWizard(QApplication& app);
