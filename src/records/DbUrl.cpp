#include "DbUrl.h"

#include <libpq-fe.h>
#include <locale.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>
#include <QUrl>
#include <cstring>
#include <optional>

#include "PgOptions.h"

namespace {

// libpq's parse messages quote the text they could not read, which may be the password; and
// in a translation they quote it in that language's marks. Read in the C locale, each is
// known by its opening words and said in words of our own, without what it quotes.
QString ReasonInOwnWords(const QString& message) {
  static const QRegularExpression position(QStringLiteral("at position (\\d+)"));
  // What these two quote is the name of a setting, never its value.
  static const QRegularExpression named(
      QStringLiteral("^invalid (?:URI query parameter|connection option): ?\"([A-Za-z_]{1,40})\""));
  const struct {
    const char* opening;
    const char* said;
  } known[] = {
      {"end of string reached when looking for matching \"]\"",
       "an IPv6 address opened with [ is not closed with ]"},
      {"IPv6 host address may not be empty", "an empty IPv6 address []"},
      {"invalid percent-encoded token", "a % that two hex digits do not follow"},
      {"forbidden value %00", "%00 in a value"},
      {"missing key/value separator", "a parameter without ="},
      {"extra key/value separator", "a parameter with a second ="},
      {"missing \"=\" after", "a word without = (settings are written KEY=VALUE)"},
      {"unterminated quoted string", "a quoted value without its closing quote"},
      {"out of memory", "out of memory"},
  };
  for (const auto& k : known) {
    if (message.startsWith(QLatin1String(k.opening))) return QString::fromLatin1(k.said);
  }
  if (message.startsWith(QLatin1String("unexpected character"))) {
    const QRegularExpressionMatch at = position.match(message);
    return at.hasMatch()
               ? QStringLiteral("an unexpected character at position %1").arg(at.captured(1))
               : QStringLiteral("an unexpected character");
  }
  if (message.startsWith(QLatin1String("invalid URI query parameter")) ||
      message.startsWith(QLatin1String("invalid connection option"))) {
    const QRegularExpressionMatch name = named.match(message);
    return name.hasMatch() ? QStringLiteral("the unknown setting %1").arg(name.captured(1))
                           : QStringLiteral("an unknown setting");
  }
  // Another message (of another libpq version): its words before anything it quotes.
  const qsizetype end = message.indexOf(QRegularExpression(QStringLiteral("[\":]")));
  const QString opening = message.left(end).trimmed();
  return opening.isEmpty() ? QStringLiteral("libpq cannot read it") : opening;
}

// A value in a URI, with what would end or split its part percent-encoded.
QString Encoded(const QByteArray& value, const char* keep = "") {
  return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(value), keep));
}

using Settings = std::vector<ConninfoSetting>;

std::optional<QByteArray> ValueOf(const Settings& settings, const char* keyword) {
  for (const ConninfoSetting& s : settings) {
    if (s.keyword == keyword) return s.value;
  }
  return std::nullopt;
}

// The URI that says what `settings` say, but their secrets: the hosts in its authority when
// every one is a name or an address with its own port or none, else in its query (a socket
// folder, a port for every host).
QString ShownUri(const QString& scheme, const Settings& settings) {
  const std::optional<QByteArray> host = ValueOf(settings, "host");
  const std::optional<QByteArray> port = ValueOf(settings, "port");
  const QList<QByteArray> hosts = host ? host->split(',') : QList<QByteArray>();
  const QList<QByteArray> ports = port ? port->split(',') : QList<QByteArray>();
  bool inAuthority = host && (!port || ports.size() == hosts.size());
  for (const QByteArray& h : hosts) {
    if (h.isEmpty() || h.startsWith('/') || h.startsWith('@')) inAuthority = false;
  }
  QString shown = scheme + QStringLiteral("://");
  QStringList placed{QStringLiteral("dbname")};
  if (inAuthority) {
    if (const std::optional<QByteArray> user = ValueOf(settings, "user")) {
      shown += Encoded(*user) + u'@';
    }
    QStringList entries;
    for (qsizetype i = 0; i < hosts.size(); ++i) {
      QString entry =
          hosts[i].contains(':') ? u'[' + QString::fromLatin1(hosts[i]) + u']' : Encoded(hosts[i]);
      if (port && !ports[i].isEmpty()) entry += u':' + Encoded(ports[i]);
      entries << entry;
    }
    shown += entries.join(u',');
    placed << QStringLiteral("user") << QStringLiteral("host") << QStringLiteral("port");
  }
  QStringList query;
  const auto add = [&](const ConninfoSetting& s) {
    if (s.secret || placed.contains(QString::fromLatin1(s.keyword))) return;
    query << QString::fromLatin1(s.keyword) + u'=' + Encoded(s.value, "/:,@");
    placed << QString::fromLatin1(s.keyword);
  };
  // Where the server is, first.
  for (const char* first : {"host", "hostaddr", "port", "user"}) {
    for (const ConninfoSetting& s : settings) {
      if (s.keyword == first) add(s);
    }
  }
  for (const ConninfoSetting& s : settings) add(s);
  const std::optional<QByteArray> dbname = ValueOf(settings, "dbname");
  if (dbname) shown += u'/' + Encoded(*dbname);
  if (!query.isEmpty())
    shown += (dbname ? QStringLiteral("?") : QStringLiteral("/?")) + query.join(u'&');
  return shown;
}

// The keyword string that says what `settings` say, but their secrets.
QString ShownKeywords(const Settings& settings) {
  static const QRegularExpression plain(QStringLiteral("^[^\\s'\\\\]+$"));
  QStringList words;
  for (const ConninfoSetting& s : settings) {
    if (s.secret) continue;
    QString value = QString::fromUtf8(s.value);
    if (!plain.match(value).hasMatch()) {
      value.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
      value = u'\'' + value + u'\'';
    }
    words << QString::fromLatin1(s.keyword) + u'=' + value;
  }
  return words.join(u' ');
}

// A file's name given where a URL belongs: made of the characters of file names alone, so
// that repeating it cannot show a password (a URL's user:password@ or password=), and
// named as an SQLite file is, or naming one that is there.
bool LooksLikeFileName(const QString& text) {
  static const QRegularExpression plain(QStringLiteral("^[\\p{L}\\p{N}_./~+-]+$"));
  static const QRegularExpression extension(QStringLiteral("\\.(sqlite3?|db3?)$"),
                                            QRegularExpression::CaseInsensitiveOption);
  if (!plain.match(text).hasMatch()) return false;
  return extension.match(text).hasMatch() || text.contains(u'/') || QFileInfo(text).isFile();
}

}  // namespace

bool ReadConninfo(const QByteArray& conninfo, Settings* settings, QString* problem) {
  settings->clear();
  // The C locale for this thread alone: the program's own stays as the user set it.
  const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  const locale_t previous = c != locale_t(nullptr) ? ::uselocale(c) : locale_t(nullptr);
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.constData(), &message);
  if (c != locale_t(nullptr)) {
    ::uselocale(previous);
    ::freelocale(c);
  }
  if (options == nullptr) {
    *problem = ReasonInOwnWords(message ? QString::fromUtf8(message).trimmed()
                                        : QStringLiteral("out of memory"));
    PQfreemem(message);
    return false;
  }
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    // libpq marks what a dialog would hide ("*"): password and sslpassword.
    const bool secret = o->dispchar != nullptr && std::strchr(o->dispchar, '*') != nullptr;
    settings->push_back({QByteArray(o->keyword), QByteArray(o->val), secret});
  }
  PQconninfoFree(options);
  return true;
}

#include "PgOptions.h"

bool ParseRecordDb(const QString& url, RecordDb* db, QString* error) {
  if (url.startsWith(QLatin1String("sqlite:"))) {
    const QString path = url.mid(7);
    if (path.isEmpty()) {
      *error = QStringLiteral("--db sqlite: needs a file name (sqlite:PATH)");
      return false;
    }
    *db = {RecordDb::Kind::Sqlite, path, {}, url, false};
    return true;
  }
  const QString unknown = QStringLiteral(
      "unknown database URL: use sqlite:PATH or postgresql://USER@HOST/DATABASE, or libpq's "
      "settings (host=HOST dbname=DATABASE)");
  static const QRegularExpression schemeForm(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
  const QRegularExpressionMatch scheme = schemeForm.match(url);
  if (scheme.hasMatch()) {
    const QString name = scheme.captured(1);
    if (name != QLatin1String("postgresql") && name != QLatin1String("postgres")) {
      const QString lower = name.toLower();
      *error = lower == QLatin1String("postgresql") || lower == QLatin1String("postgres")
                   ? QStringLiteral(
                         "the database URL's scheme is written in lower case: "
                         "postgresql:// or postgres://")
                   : unknown;
      return false;
    }
  } else if (!url.contains(u'=')) {
    *error =
        LooksLikeFileName(url)
            ? QStringLiteral("unknown database URL: for the SQLite file %1, give --db sqlite:%1")
                  .arg(url)
            : unknown;
    return false;
  }
  Settings settings;
  QString problem;
  if (!ReadConninfo(url.toUtf8(), &settings, &problem)) {
    *error = QStringLiteral(
                 "cannot read the database URL (not repeated here, as it may hold a "
                 "password): %1")
                 .arg(problem);
    return false;
  }
  if (!CheckParameterValues(url, error)) return false;
  bool secret = false;
  for (const ConninfoSetting& s : settings) secret = secret || (s.secret && !s.value.isEmpty());
  *db = {RecordDb::Kind::Postgres,
         {},
         url,
         scheme.hasMatch() ? ShownUri(scheme.captured(1), settings) : ShownKeywords(settings),
         secret};
  return true;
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
