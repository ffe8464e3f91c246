/*
 * Returns the trimmed first line of the first candidate file that opens and is not blank, or
 * empty; the environment variable's file replaces both standard paths.
 */
#include "MachineId.h"

#include <QFile>
#include <QStringList>

QString MachineId() {
  QStringList candidates{QStringLiteral("/etc/machine-id"),
                         QStringLiteral("/var/lib/dbus/machine-id")};
  if (const QString chosen = qEnvironmentVariable("DUET_MACHINE_ID_FILE"); !chosen.isEmpty()) {
    // The named file becomes the only candidate: if it cannot be read or is blank, the result is
    // empty, with no fallback to the standard paths.
    candidates = {chosen};
  }
  for (const QString& path : candidates) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    QString id = QString::fromUtf8(file.readLine(256)).trimmed();
    if (!id.isEmpty()) return id;
  }
  return {};
}
