#include "PgTrouble.h"

#include <QRegularExpression>
#include <QStringList>

PgTrouble TroubleOfState(const QString& sqlstate) {
  if (sqlstate.size() != 5) return PgTrouble::Outage;
  const QStringView kind = QStringView(sqlstate).left(2);
  // 28: invalid authorization (a password refused, no such role, no pg_hba.conf entry);
  // 3D000: no such database; 3F000: no such schema; 42501: no right to connect or to a
  // table; 42703, 42804: a table whose columns are not Duet's.
  if (kind == u"28") return PgTrouble::Setting;
  for (const char* state : {"3D000", "3F000", "42501", "42703", "42804"}) {
    if (sqlstate == QLatin1String(state)) return PgTrouble::Setting;
  }
  // 22: data exception; 23: integrity constraint; 54000: a program limit such as an index
  // row's size; P0: an exception a trigger of the server's raised.
  if (kind == u"22" || kind == u"23" || kind == u"P0" || sqlstate == u"54000") {
    return PgTrouble::Data;
  }
  return PgTrouble::Outage;
}

ConnectError ReadConnectError(const QString& libpqMessage) {
  // With verbose errors libpq writes the server's answer as "FATAL:  28P01: password
  // authentication failed …" followed by a line "LOCATION:  auth_failed, auth.c:334". The
  // words before the colons are translated; the layout is not.
  static const QRegularExpression state(QStringLiteral(":  ([0-9A-Z]{5}): "));
  static const QRegularExpression location(QStringLiteral("^\\S+:  \\S+, \\S+:\\d+$"));
  ConnectError result;
  QStringList lines;
  for (const QString& line : libpqMessage.split(u'\n')) {
    if (location.match(line).hasMatch()) continue;
    lines << line;
  }
  result.message = lines.join(u'\n');
  if (const QRegularExpressionMatch m = state.match(result.message); m.hasMatch()) {
    result.sqlstate = m.captured(1);
    result.message.replace(m.capturedStart(), m.capturedLength(), QStringLiteral(":  "));
  }
  return result;
}
