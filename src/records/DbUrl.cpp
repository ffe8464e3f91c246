#include "DbUrl.h"

#include <libpq-fe.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include "PgOptions.h"

bool ParseRecordDb(const QString& url, RecordDb* db, QString* error) {
  if (url.startsWith(QLatin1String("sqlite:"))) {
    const QString path = url.mid(7);
    if (path.isEmpty()) {
      *error = QStringLiteral("--db sqlite: needs a file name (sqlite:PATH)");
      return false;
    }
    *db = {RecordDb::Kind::Sqlite, path, {}, url};
    return true;
  }
  if (url.startsWith(QLatin1String("postgresql://")) ||
      url.startsWith(QLatin1String("postgres://"))) {
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.toUtf8().constData(), &message);
    if (options == nullptr) {
      *error = QStringLiteral("cannot read the database URL %1: %2")
                   .arg(UrlWithoutPassword(url), message ? QString::fromUtf8(message).trimmed()
                                                         : QStringLiteral("out of memory"));
      PQfreemem(message);
      return false;
    }
    PQconninfoFree(options);
    if (!CheckParameterValues(url, error)) return false;
    *db = {RecordDb::Kind::Postgres, {}, url, UrlWithoutPassword(url)};
    return true;
  }
  *error =
      QStringLiteral("unknown database URL %1: use sqlite:PATH or postgresql://USER@HOST/DATABASE")
          .arg(UrlWithoutPassword(url));
  return false;
}

QString UrlWithoutPassword(const QString& url) {
  static const QRegularExpression userPassword(QStringLiteral("^([a-z]+://[^:@/?]*):[^@/?]*@"));
  static const QRegularExpression passwordParameter(QStringLiteral("([?&])password=[^&]*&?"));
  QString shown = url;
  shown.replace(userPassword, QStringLiteral("\\1@"));
  shown.replace(passwordParameter, QStringLiteral("\\1"));
  if (shown.endsWith(u'?') || shown.endsWith(u'&')) shown.chop(1);
  return shown;
}

QString DefaultJournalPath() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  // XDG's rules for base directories say to ignore a relative path there.
  if (state.isEmpty() || !QDir::isAbsolutePath(state)) {
    state = QDir::homePath() + QStringLiteral("/.local/state");
  }
  return state + QStringLiteral("/duet/journal.sqlite");
}

QString SimulatedJournalPath() {
  return QFileInfo(DefaultJournalPath()).dir().filePath(QStringLiteral("simulated-journal.sqlite"));
}

QString DefaultStationName() {
  return QSysInfo::machineHostName();
}
