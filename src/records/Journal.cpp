#include "Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <chrono>
#include <thread>

#include "RecordSql.h"

namespace {

// A station waits this long for another process that holds the journal's write lock (a
// second station on the same file, a forwarder marking records sent) before it gives up.
constexpr int kBusyMs = 30000;

// The tables as the first journals made them (version 1).
const char kBaseSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS records (
  id INTEGER PRIMARY KEY,
  station TEXT NOT NULL,
  sequence INTEGER NOT NULL,
  time_ms INTEGER NOT NULL,
  utc_offset INTEGER NOT NULL,
  node TEXT NOT NULL,
  vendor TEXT NOT NULL,
  product TEXT NOT NULL,
  usage_page TEXT NOT NULL,
  mouse_id_before INTEGER,
  keyboard_id_before INTEGER,
  mouse_id_after INTEGER,
  keyboard_id_after INTEGER,
  angle INTEGER,
  mouse TEXT NOT NULL,
  keyboard TEXT NOT NULL,
  serial TEXT,
  version TEXT NOT NULL,
  mouse_duplicate TEXT,
  keyboard_duplicate TEXT,
  mouse_reason TEXT,
  keyboard_reason TEXT,
  committed_ms INTEGER NOT NULL,
  sent_ms INTEGER,
  UNIQUE (station, sequence));
CREATE INDEX IF NOT EXISTS records_waiting ON records (id) WHERE sent_ms IS NULL;
CREATE INDEX IF NOT EXISTS records_time ON records (time_ms);
CREATE INDEX IF NOT EXISTS records_mouse_id ON records (mouse_id_after);
CREATE INDEX IF NOT EXISTS records_keyboard_id ON records (keyboard_id_after);
CREATE INDEX IF NOT EXISTS records_serial ON records (serial) WHERE serial IS NOT NULL;
)sql";

QString Mode(mode_t mode) {
  return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

// Whether what `status` describes is the user's alone to change: owned by this user (or
// root) and writable by no group and no one else. `what` names it in the message.
bool OwnersOnly(const struct stat& status, const QString& what, const QString& path,
                QString* error) {
  if (status.st_uid != ::geteuid() && status.st_uid != 0) {
    *error = QStringLiteral(
                 "%1 %2 belongs to another user (uid %3), who could change the "
                 "records: keep the journal in a folder of your own")
                 .arg(what, path)
                 .arg(status.st_uid);
    return false;
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *error = QStringLiteral(
                 "%1 %2 can be written by others (mode %3), who could change the "
                 "records: chmod go-w %2, or keep the journal in a folder of your own")
                 .arg(what, path, Mode(status.st_mode));
    return false;
  }
  return true;
}

// Makes the missing folders of `folder` for the user alone (0700), as XDG's rules for base
// directories ask.
bool MakeFolder(const QString& folder, QString* error) {
  const QStringList parts = QDir::cleanPath(folder).split(u'/');
  QString path;
  for (const QString& part : parts) {
    path += part.isEmpty() && path.isEmpty() ? QStringLiteral("/") : part + u'/';
    if (part.isEmpty()) continue;
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
      *error = QStringLiteral("cannot make the folder %1 for the journal: %2")
                   .arg(folder, qt_error_string(errno));
      return false;
    }
  }
  return true;
}

// The journal's file as SQLite is to open it: `path` in the real folder it names, its
// symbolic links resolved, so that SQLite can open it without following any (a link in the
// file's place is refused). To write, the folder and the files must be the user's alone,
// and a new file is made for the user alone (0600); SQLite gives its companions the file's
// mode.
bool JournalFile(const QString& path, bool write, QString* file, QString* error) {
  const QFileInfo info(path);
  const QString folder = info.absolutePath();
  if (write && !QFileInfo::exists(folder) && !MakeFolder(folder, error)) return false;
  const QString real = QFileInfo(folder).canonicalFilePath();
  if (real.isEmpty()) {
    *error = write ? QStringLiteral(
                         "cannot use the folder %1 for the journal: there is no such "
                         "folder")
                         .arg(folder)
                   : QStringLiteral("no records at %1: there is no such folder").arg(path);
    return false;
  }
  struct stat status {};
  if (write) {
    if (::stat(QFile::encodeName(real).constData(), &status) != 0) {
      *error = QStringLiteral("cannot use the folder %1: %2").arg(folder, qt_error_string(errno));
      return false;
    }
    if (!OwnersOnly(status, QStringLiteral("the journal's folder"), real, error)) return false;
  }
  *file = real + u'/' + info.fileName();
  // The file, and those SQLite keeps beside it.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const QString name = *file + QLatin1String(suffix);
    if (::lstat(QFile::encodeName(name).constData(), &status) != 0) continue;
    const QString what =
        *suffix ? QStringLiteral("the journal's file") : QStringLiteral("the journal");
    if (S_ISLNK(status.st_mode)) {
      *error = QStringLiteral(
                   "%1 %2 is a symbolic link, which is not followed: name the file "
                   "itself")
                   .arg(what, name);
      return false;
    }
    if (write && !OwnersOnly(status, what, name, error)) return false;
  }
  if (write) {
    const int fd = ::open(QFile::encodeName(*file).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
    } else if (errno != EEXIST) {
      *error = QStringLiteral("cannot make the journal %1: %2").arg(path, qt_error_string(errno));
      return false;
    }
  }
  return true;
}

// Each later version as the step from the one before; a new journal takes them all. A
// record field added later is one more step: ALTER TABLE records ADD COLUMN.
const char* const kSteps[] = {
    // 2: the identity each record was made under (a journal's identity belongs to a
    // machine), the server it is for, and whether that server refused it. A record of
    // version 1 was made under the journal's one identity and is for no server: version 1
    // did not say whether a record that was never sent had been made with a server.
    R"sql(
CREATE TABLE destinations (id INTEGER PRIMARY KEY, server TEXT NOT NULL UNIQUE,
                           shown TEXT NOT NULL);
CREATE TABLE identities (journal TEXT PRIMARY KEY, machine TEXT NOT NULL,
                         made_ms INTEGER NOT NULL);
ALTER TABLE records ADD COLUMN journal TEXT;
ALTER TABLE records ADD COLUMN journal_alias TEXT;
ALTER TABLE records ADD COLUMN destination INTEGER;
ALTER TABLE records ADD COLUMN set_aside_ms INTEGER;
ALTER TABLE records ADD COLUMN set_aside_reason TEXT;
UPDATE records SET journal = (SELECT value FROM meta WHERE key = 'journal');
DROP INDEX records_waiting;
CREATE INDEX records_waiting ON records (destination, id)
  WHERE sent_ms IS NULL AND set_aside_ms IS NULL;
CREATE INDEX records_set_aside ON records (id) WHERE set_aside_ms IS NOT NULL;
)sql",
};
constexpr int kSchemaVersion = 1 + int(std::size(kSteps));

// The identity this machine gives new records.
const char kCurrentIdentity[] =
    "coalesce((SELECT journal FROM identities WHERE machine = ?%1 "
    "ORDER BY made_ms DESC, rowid DESC LIMIT 1), (SELECT value FROM meta WHERE key = 'journal'))";

QString MetaValue(const SqliteDb& db, const char* key) {
  SqliteStatement get(db, QStringLiteral("SELECT value FROM meta WHERE key = ?1"));
  get.Bind(1, QString::fromLatin1(key));
  return get.Step() == SQLITE_ROW ? get.Text(0) : QString();
}

QString NewIdentity() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The columns of a JournalEntry after the record's.
const char kEntryColumns[] =
    "id, committed_ms, coalesce(journal, ''), coalesce(journal_alias, ''), "
    "coalesce(destination, 0), coalesce(set_aside_ms, 0), coalesce(set_aside_reason, '')";

QString EntrySelect(const QString& where) {
  return QStringLiteral("SELECT %1, %2 FROM records WHERE %3 ORDER BY id")
      .arg(RecordColumnNames(JournalDialect()).join(u','), QLatin1String(kEntryColumns), where);
}

JournalEntry ReadEntry(const SqliteStatement& row) {
  constexpr int n = kRecordColumnCount;
  return {row.Int(n),     row.Int(n + 1), row.Text(n + 2), row.Text(n + 3),
          row.Int(n + 4), row.Int(n + 5), row.Text(n + 6), ReadRecord(row)};
}

bool ReadEntries(SqliteStatement& select, const SqliteDb& db, std::vector<JournalEntry>* entries,
                 QString* error) {
  int rc = SQLITE_ROW;
  while ((rc = select.Step()) == SQLITE_ROW) entries->push_back(ReadEntry(select));
  if (rc == SQLITE_DONE) return true;
  *error = db.LastError();
  return false;
}

}  // namespace

bool Journal::Open(const QString& path, const QString& machine, QString* error, bool makeFolder) {
  path_ = path;
  machine_ = machine;
  identityNews_.clear();
  // A folder that should be there and is not (a line's share that is not mounted) is not
  // quietly replaced by a local one.
  const QString folder = QFileInfo(path).absolutePath();
  if (!makeFolder && !QFileInfo(folder).isDir()) {
    *error = QStringLiteral("cannot use %1: the folder %2 does not exist").arg(path, folder);
    return false;
  }
  QString file;
  if (!JournalFile(path, true, &file, error)) return false;
  if (!db_.Open(file, SqliteDb::Mode::Create, kBusyMs, error)) return false;
  // Two stations may open a new journal at once. Turning a new file to WAL takes the write
  // lock while holding a read lock, which SQLite does not wait for (two such waits would
  // deadlock) but reports busy at once; the other's turn is over in moments, so the open
  // is tried again within the wait any write lock gets.
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    QString problem;
    if (db_.Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;", &problem)) {
      if (Prepare(&problem)) return true;
    } else if ((sqlite3_errcode(db_.Handle()) & 0xff) == SQLITE_BUSY &&
               waited.elapsed() < kBusyMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    *error = QStringLiteral("cannot use %1 as a journal: %2").arg(path, problem);
    db_.Close();
    return false;
  }
}

bool Journal::OpenForReading(const QString& path, QString* error, bool* empty) {
  path_ = path;
  if (empty != nullptr) *empty = false;
  if (!QFileInfo(path).isFile()) {
    *error = QStringLiteral("no records at %1: there is no such file").arg(path);
    return false;
  }
  QString file;
  if (!JournalFile(path, false, &file, error) ||
      !db_.Open(file, SqliteDb::Mode::ReadOnly, kBusyMs, error)) {
    return false;
  }
  // A file that SQLite cannot read (not a database, damaged, not readable) says why; a
  // database without a journal's table is another program's, or empty.
  SqliteStatement tables(db_, QStringLiteral("SELECT count(*), coalesce(sum(name = 'meta'), 0) "
                                             "FROM sqlite_schema"));
  const int rc = tables.Step();
  const QString id = rc == SQLITE_ROW && tables.Int(1) > 0 ? MetaValue(db_, "journal") : QString();
  if (rc != SQLITE_ROW || id.isEmpty()) {
    const bool none = rc == SQLITE_ROW && tables.Int(0) == 0;
    if (empty != nullptr) *empty = none;
    if (rc != SQLITE_ROW) {
      *error = QStringLiteral("cannot read %1: %2").arg(path, db_.LastError());
    } else if (none) {
      *error = QStringLiteral("%1 holds no station records yet").arg(path);
    } else {
      *error =
          QStringLiteral("%1 holds no station records: its tables are another program's").arg(path);
    }
    db_.Close();
    return false;
  }
  version_ = MetaValue(db_, "schema").toInt();
  return true;
}

bool Journal::Prepare(QString* error) {
  // Two stations may open a new journal at once: the first makes it, the second finds it.
  // An older journal is brought up to date whole or not at all.
  SqliteTransaction transaction(db_);
  if (!transaction.Begin(error)) return false;
  const bool made = [&] {
    SqliteStatement meta(db_, QStringLiteral("SELECT count(*) FROM sqlite_schema "
                                             "WHERE type = 'table' AND name = 'meta'"));
    return meta.Step() == SQLITE_ROW && meta.Int(0) == 1;
  }();
  int version = made ? MetaValue(db_, "schema").toInt() : 0;
  if (version == 0) {
    // Another program's database is left alone rather than given tables of ours.
    SqliteStatement tables(db_, QStringLiteral("SELECT count(*) FROM sqlite_schema"));
    if (tables.Step() != SQLITE_ROW || tables.Int(0) != 0) {
      *error = QStringLiteral("the file holds another program's data");
      return false;
    }
    if (!db_.Exec(kBaseSchema, error)) return false;
    SqliteStatement put(db_, QStringLiteral("INSERT INTO meta (key, value) VALUES "
                                            "('schema', '1'), ('journal', ?1)"));
    put.Bind(1, NewIdentity());
    if (!put.Run(error)) return false;
    version = 1;
  } else if (version > kSchemaVersion) {
    *error = QStringLiteral(
                 "it was written by a newer Duet (journal version %1; this one "
                 "knows %2)")
                 .arg(version)
                 .arg(kSchemaVersion);
    return false;
  }
  const bool upgraded = version < kSchemaVersion;
  for (; version < kSchemaVersion; ++version) {
    if (!db_.Exec(kSteps[version - 1], error)) return false;
  }
  if (upgraded) {
    SqliteStatement put(db_, QStringLiteral("UPDATE meta SET value = ?1 WHERE key = 'schema'"));
    put.Bind(1, QString::number(kSchemaVersion));
    if (!put.Run(error)) return false;
  }
  if (!TakeIdentity(true, error) || !transaction.Commit(error)) return false;
  version_ = kSchemaVersion;
  return true;
}

bool Journal::TakeIdentity(bool announce, QString* error) {
  SqliteStatement mine(db_, QStringLiteral("SELECT count(*) FROM identities WHERE machine = ?1"));
  mine.Bind(1, machine_);
  if (mine.Step() != SQLITE_ROW) {
    *error = db_.LastError();
    return false;
  }
  if (mine.Int(0) > 0) return true;
  SqliteStatement known(db_, QStringLiteral("SELECT count(*) FROM identities"));
  if (known.Step() != SQLITE_ROW) {
    *error = db_.LastError();
    return false;
  }
  // The first machine known to a journal (a new one, or one of version 1, which kept no
  // machine) takes the identity the journal was made with.
  const bool first = known.Int(0) == 0;
  SqliteStatement put(db_, QStringLiteral("INSERT INTO identities (journal, machine, made_ms) "
                                          "VALUES (?1, ?2, ?3)"));
  put.Bind(1, first ? MetaValue(db_, "journal") : NewIdentity());
  put.Bind(2, machine_);
  put.Bind(3, QDateTime::currentMSecsSinceEpoch());
  if (!put.Run(error)) return false;
  if (!first && announce) {
    identityNews_ = QStringLiteral(
                        "The journal %1 was last used on another machine (a copy of a "
                        "station's state, or a restore): the records made here from now on are "
                        "kept under a journal identity of this machine's own, so that they "
                        "cannot be taken for the other machine's.")
                        .arg(path_);
  }
  return true;
}

QString Journal::Id() {
  SqliteStatement get(db_,
                      QStringLiteral("SELECT ") + QString::fromLatin1(kCurrentIdentity).arg(1));
  get.Bind(1, machine_);
  return get.Step() == SQLITE_ROW ? get.Text(0) : QString();
}

QStringList Journal::OwnIdentities() {
  QStringList ids;
  if (version_ < 2) return ids;
  SqliteStatement get(db_, QStringLiteral("SELECT journal FROM identities WHERE machine = ?1"));
  get.Bind(1, machine_);
  while (get.Step() == SQLITE_ROW) ids << get.Text(0);
  return ids;
}

bool Journal::Destination(const QString& server, const QString& shown, int64_t* id,
                          QString* error) {
  SqliteStatement put(db_, QStringLiteral("INSERT INTO destinations (server, shown) VALUES "
                                          "(?1, ?2) ON CONFLICT (server) DO NOTHING"));
  put.Bind(1, server);
  put.Bind(2, shown);
  if (!put.Run(error)) return false;
  *id = FindDestination(server);
  if (*id > 0) return true;
  *error = db_.LastError();
  return false;
}

int64_t Journal::FindDestination(const QString& server) {
  if (version_ < 2) return 0;
  SqliteStatement get(db_, QStringLiteral("SELECT id FROM destinations WHERE server = ?1"));
  get.Bind(1, server);
  return get.Step() == SQLITE_ROW ? get.Int(0) : 0;
}

std::vector<JournalDestination> Journal::WaitingDestinations() {
  std::vector<JournalDestination> found;
  if (version_ < 2) return found;
  SqliteStatement get(db_, QStringLiteral("SELECT d.id, d.server, d.shown, count(*) FROM records r "
                                          "JOIN destinations d ON d.id = r.destination "
                                          "WHERE r.sent_ms IS NULL AND r.set_aside_ms IS NULL "
                                          "GROUP BY d.id ORDER BY d.id"));
  while (get.Step() == SQLITE_ROW) {
    found.push_back({get.Int(0), get.Text(1), get.Text(2), get.Int(3)});
  }
  return found;
}

bool Journal::Append(StationRecord& record, int64_t destination, QString* error) {
  const RecordDialect dialect = JournalDialect();
  QString problem;
  const auto fail = [&](const QString& why) {
    *error = QStringLiteral("cannot write the record to the journal %1: %2").arg(path_, why);
    return false;
  };
  SqliteTransaction transaction(db_);
  if (!transaction.Begin(&problem)) return fail(problem);
  SqliteStatement next(db_, QStringLiteral("SELECT coalesce(max(sequence), 0) + 1 FROM records "
                                           "WHERE station = ?1"));
  next.Bind(1, record.station);
  if (next.Step() != SQLITE_ROW) return fail(db_.LastError());
  StationRecord numbered = record;
  numbered.sequence = next.Int(0);

  const QStringList columns = RecordColumnNames(dialect);
  QStringList parameters;
  for (int i = 1; i <= columns.size() + 1; ++i) parameters << dialect.Parameter(i);
  const int n = int(columns.size()) + 2;
  SqliteStatement insert(
      db_, QStringLiteral("INSERT INTO records (%1, committed_ms, journal, destination) "
                          "VALUES (%2, %3, ?%4)")
               .arg(columns.join(u','), parameters.join(u','),
                    QString::fromLatin1(kCurrentIdentity).arg(n), QString::number(n + 1)));
  const std::vector<SqlValue> values = RecordValues(numbered);
  insert.BindAll(1, values);
  insert.Bind(int(values.size()) + 1, QDateTime::currentMSecsSinceEpoch());
  insert.Bind(n, machine_);
  insert.Bind(n + 1, destination > 0 ? SqlValue{SqlValue::Type::Int, destination, {}} : SqlValue{});
  if (!insert.Run(&problem) || !transaction.Commit(&problem)) return fail(problem);
  record.sequence = numbered.sequence;
  return true;
}

bool Journal::Waiting(int64_t destination, int limit, std::vector<JournalEntry>* entries,
                      QString* error) {
  entries->clear();
  SqliteStatement select(db_, EntrySelect(QStringLiteral("destination = ?1 AND sent_ms IS NULL "
                                                         "AND set_aside_ms IS NULL")) +
                                  QStringLiteral(" LIMIT ?2"));
  select.Bind(1, destination);
  select.Bind(2, int64_t(limit));
  return ReadEntries(select, db_, entries, error);
}

bool Journal::Entries(const JournalFilter& filter, std::vector<JournalEntry>* entries,
                      QString* error) {
  entries->clear();
  QStringList where{QStringLiteral("(?1 = '' OR station = ?1)"), QStringLiteral("time_ms >= ?2"),
                    QStringLiteral("(?3 IS NULL OR time_ms < ?3)"), QStringLiteral("id > ?4")};
  if (filter.setAsideOnly) where << QStringLiteral("set_aside_ms IS NOT NULL");
  if (filter.withoutSetAside) where << QStringLiteral("set_aside_ms IS NULL");
  SqliteStatement select(
      db_, EntrySelect(where.join(QStringLiteral(" AND "))) + QStringLiteral(" LIMIT ?5"));
  select.Bind(1, filter.station);
  select.Bind(2, filter.sinceMs);
  select.Bind(3, filter.untilMs ? SqlValue{SqlValue::Type::Int, *filter.untilMs, {}} : SqlValue{});
  select.Bind(4, filter.afterRowId);
  select.Bind(5, int64_t(filter.limit));
  return ReadEntries(select, db_, entries, error);
}

bool Journal::MarkSent(const std::vector<JournalEntry>& entries, int64_t sentMs, QString* error) {
  SqliteTransaction transaction(db_);
  if (!transaction.Begin(error)) return false;
  SqliteStatement mark(db_, QStringLiteral("UPDATE records SET sent_ms = ?1, set_aside_ms = NULL, "
                                           "set_aside_reason = NULL WHERE id = ?2"));
  for (const JournalEntry& entry : entries) {
    mark.Reset();
    mark.Bind(1, sentMs);
    mark.Bind(2, entry.rowId);
    if (!mark.Run(error)) return false;
  }
  return transaction.Commit(error);
}

bool Journal::SetAside(const JournalEntry& entry, const QString& reason, int64_t whenMs,
                       QString* error) {
  SqliteStatement mark(db_, QStringLiteral("UPDATE records SET set_aside_ms = ?1, "
                                           "set_aside_reason = ?2 WHERE id = ?3"));
  mark.Bind(1, whenMs);
  mark.Bind(2, reason);
  mark.Bind(3, entry.rowId);
  return mark.Run(error);
}

bool Journal::Alias(JournalEntry& entry, QString* error) {
  SqliteTransaction transaction(db_);
  if (!transaction.Begin(error)) return false;
  QString alias = Id();
  // An alias that collided too, or the identity the record was made under: the identity
  // is shared, and a new one is the only one known to be this journal's alone.
  if (!entry.alias.isEmpty() || alias == entry.journal || alias.isEmpty()) {
    alias = NewIdentity();
    SqliteStatement put(db_, QStringLiteral("INSERT INTO identities (journal, machine, made_ms) "
                                            "VALUES (?1, ?2, ?3)"));
    put.Bind(1, alias);
    put.Bind(2, machine_);
    put.Bind(3, QDateTime::currentMSecsSinceEpoch());
    if (!put.Run(error)) return false;
  }
  SqliteStatement mark(db_, QStringLiteral("UPDATE records SET journal_alias = ?1 WHERE id = ?2"));
  mark.Bind(1, alias);
  mark.Bind(2, entry.rowId);
  if (!mark.Run(error) || !transaction.Commit(error)) return false;
  entry.alias = alias;
  return true;
}

int64_t Journal::CountWaiting(int64_t destination) {
  if (version_ < 2) return 0;
  SqliteStatement count(db_, QStringLiteral("SELECT count(*) FROM records WHERE destination > 0 "
                                            "AND (?1 = 0 OR destination = ?1) "
                                            "AND sent_ms IS NULL AND set_aside_ms IS NULL"));
  count.Bind(1, destination);
  return count.Step() == SQLITE_ROW ? count.Int(0) : -1;
}

int64_t Journal::CountSetAside() {
  if (version_ < 2) return 0;
  SqliteStatement count(
      db_, QStringLiteral("SELECT count(*) FROM records WHERE set_aside_ms IS NOT NULL"));
  return count.Step() == SQLITE_ROW ? count.Int(0) : -1;
}

bool Journal::FindHolder(const StationRecord& record, IdKind kind, std::optional<IdHolder>* holder,
                         QString* error) {
  holder->reset();
  const std::optional<uint32_t> id = record.PairedId(kind);
  if (!id) return true;
  SqliteStatement find(db_, HolderSql(JournalDialect(), kind));
  find.BindAll(1, HolderParameters(record, kind, *id));
  const int rc = find.Step();
  if (rc == SQLITE_ROW) *holder = ReadHolder(find);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return true;
  *error = db_.LastError();
  return false;
}

bool Journal::Select(const QString& station, int64_t sinceMs, std::optional<int64_t> untilMs,
                     const std::function<void(const StationRecord&)>& onRecord, QString* error) {
  SqliteStatement select(db_, SelectRecordsSql(JournalDialect()));
  select.Bind(1, station);
  select.Bind(2, sinceMs);
  select.Bind(3, untilMs ? SqlValue{SqlValue::Type::Int, *untilMs, {}} : SqlValue{});
  int rc = SQLITE_ROW;
  while ((rc = select.Step()) == SQLITE_ROW) onRecord(ReadRecord(select));
  if (rc == SQLITE_DONE) return true;
  *error = QStringLiteral("cannot read %1: %2").arg(path_, db_.LastError());
  return false;
}

bool Journal::SelectSetAside(
    const QString& station, int64_t sinceMs, std::optional<int64_t> untilMs,
    const std::function<void(const JournalEntry&, const QString&)>& onEntry, QString* error) {
  if (version_ < 2) return true;
  SqliteStatement select(
      db_, QStringLiteral("SELECT %1, %2, coalesce((SELECT shown FROM destinations d "
                          "WHERE d.id = records.destination), '') FROM records "
                          "WHERE set_aside_ms IS NOT NULL AND (?1 = '' OR station = ?1) "
                          "AND time_ms >= ?2 AND (?3 IS NULL OR time_ms < ?3) "
                          "ORDER BY time_ms, station, sequence")
               .arg(RecordColumnNames(JournalDialect()).join(u','), QLatin1String(kEntryColumns)));
  select.Bind(1, station);
  select.Bind(2, sinceMs);
  select.Bind(3, untilMs ? SqlValue{SqlValue::Type::Int, *untilMs, {}} : SqlValue{});
  int rc = SQLITE_ROW;
  while ((rc = select.Step()) == SQLITE_ROW) {
    onEntry(ReadEntry(select), select.Text(kRecordColumnCount + 7));
  }
  if (rc == SQLITE_DONE) return true;
  *error = QStringLiteral("cannot read %1: %2").arg(path_, db_.LastError());
  return false;
}
