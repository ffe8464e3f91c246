/*
 * Builds the companion program's path under the executable folder and starts it through a hook
 * that tests can replace.
 */
#include "Companion.h"

#include <QProcess>

namespace {
std::function<bool(const QString&)> launcherHook;
}

QString CompanionProgramPath(const QString& exeFolder) {
  // exeFolder is joined directly, so it must end with a separator. For example, "/opt/duet/" gives
  // "/opt/duet/Halcyon_Relay/Halcyon_Relay".
  return exeFolder + QStringLiteral("Halcyon_Relay/Halcyon_Relay");
}

bool StartCompanionProgram(const QString& program) {
  if (launcherHook) return launcherHook(program);
  return QProcess::startDetached(program, QStringList());
}

void SetCompanionLauncher(std::function<bool(const QString&)> launcher) {
  launcherHook = std::move(launcher);
}
