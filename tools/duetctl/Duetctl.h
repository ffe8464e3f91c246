// duetctl: command-line access to a receiver for engineers and scripts.
#pragma once

#include <QStringList>
#include <QTextStream>

#include "DuetctlClock.h"
#include "ExitStatus.h"

class HidPlatform;

// Runs one duetctl command line (without the program name). `hardware` is the platform
// used without --simulate; --simulate builds its own. The current HID platform is
// restored before returning.
int RunDuetctl(const QStringList& arguments, HidPlatform& hardware, QTextStream& out,
               QTextStream& err, const DuetctlClock& clock);
