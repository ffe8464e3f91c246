#include "Journal.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include "RecordSql.h"

namespace {

constexpr int kSchemaVersion = 1;
// A station waits this long for another process that holds the journal's write lock (a
// second station on the same file, a forwarder marking records sent) before it gives up.
constexpr int kBusyMs = 30000;

const char kSchema[] = R"sql(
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

QString MetaValue(const SqliteDb& db, const char* key) {
  SqliteStatement get(db, QStringLiteral("SELECT value FROM meta WHERE key = ?1"));
  get.Bind(1, QString::fromLatin1(key));
  return get.Step() == SQLITE_ROW ? get.Text(0) : QString();
}

}  // namespace

bool Journal::Open(const QString& path, QString* error) {
  path_ = path;
  const QString folder = QFileInfo(path).absolutePath();
  if (!QFileInfo::exists(folder)) {
    if (!QDir().mkpath(folder)) {
      *error = QStringLiteral("cannot make the folder %1 for the journal").arg(folder);
      return false;
    }
    // What a program keeps under XDG_STATE_HOME is the user's own.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  if (!db_.Open(path, SqliteDb::Mode::Create, kBusyMs, error)) return false;
  QString problem;
  if (!db_.Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;", &problem) ||
      !Prepare(&problem)) {
    *error = QStringLiteral("cannot use %1 as a journal: %2").arg(path, problem);
    db_.Close();
    return false;
  }
  return true;
}

bool Journal::OpenForReading(const QString& path, QString* error) {
  path_ = path;
  if (!QFileInfo(path).isFile()) {
    *error = QStringLiteral("no records at %1: there is no such file").arg(path);
    return false;
  }
  if (!db_.Open(path, SqliteDb::Mode::ReadOnly, kBusyMs, error)) return false;
  id_ = MetaValue(db_, "journal");
  if (id_.isEmpty()) {
    *error = QStringLiteral("%1 holds no station records").arg(path);
    db_.Close();
    return false;
  }
  return true;
}

bool Journal::Prepare(QString* error) {
  // Two stations may open a new journal at once: the first makes it, the second finds it.
  SqliteTransaction transaction(db_);
  if (!transaction.Begin(error)) return false;
  const QString version = MetaValue(db_, "schema");
  if (version.isEmpty()) {
    // Another program's database is left alone rather than given tables of ours.
    SqliteStatement tables(db_, QStringLiteral("SELECT count(*) FROM sqlite_schema"));
    if (tables.Step() != SQLITE_ROW || tables.Int(0) != 0) {
      *error = QStringLiteral("the file holds another program's data");
      return false;
    }
  }
  if (!db_.Exec(kSchema, error)) return false;
  if (version.isEmpty()) {
    SqliteStatement put(db_, QStringLiteral("INSERT INTO meta (key, value) VALUES "
                                            "('schema', ?1), ('journal', ?2)"));
    put.Bind(1, QString::number(kSchemaVersion));
    put.Bind(2, QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!put.Run(error)) return false;
  } else if (version.toInt() > kSchemaVersion) {
    *error = QStringLiteral(
                 "it was written by a newer Duet (journal version %1; this one "
                 "knows %2)")
                 .arg(version)
                 .arg(kSchemaVersion);
    return false;
  }
  if (!transaction.Commit(error)) return false;
  id_ = MetaValue(db_, "journal");
  return true;
}

bool Journal::Append(StationRecord& record, QString* error) {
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
  SqliteStatement insert(db_, QStringLiteral("INSERT INTO records (%1, committed_ms) VALUES (%2)")
                                  .arg(columns.join(u','), parameters.join(u',')));
  const std::vector<SqlValue> values = RecordValues(numbered);
  insert.BindAll(1, values);
  insert.Bind(int(values.size()) + 1, QDateTime::currentMSecsSinceEpoch());
  if (!insert.Run(&problem) || !transaction.Commit(&problem)) return fail(problem);
  record.sequence = numbered.sequence;
  return true;
}

bool Journal::Waiting(int limit, std::vector<JournalEntry>* entries, QString* error) {
  entries->clear();
  const RecordDialect dialect = JournalDialect();
  QStringList columns = RecordColumnNames(dialect);
  SqliteStatement select(db_, QStringLiteral("SELECT %1, id, committed_ms FROM records "
                                             "WHERE sent_ms IS NULL ORDER BY id LIMIT ?1")
                                  .arg(columns.join(u',')));
  select.Bind(1, int64_t(limit));
  int rc = SQLITE_ROW;
  while ((rc = select.Step()) == SQLITE_ROW) {
    entries->push_back(
        {select.Int(kRecordColumnCount), select.Int(kRecordColumnCount + 1), ReadRecord(select)});
  }
  if (rc == SQLITE_DONE) return true;
  *error = db_.LastError();
  return false;
}

bool Journal::MarkSent(const std::vector<JournalEntry>& entries, int64_t sentMs, QString* error) {
  SqliteTransaction transaction(db_);
  if (!transaction.Begin(error)) return false;
  SqliteStatement mark(db_, QStringLiteral("UPDATE records SET sent_ms = ?1 WHERE id = ?2"));
  for (const JournalEntry& entry : entries) {
    mark.Reset();
    mark.Bind(1, sentMs);
    mark.Bind(2, entry.rowId);
    if (!mark.Run(error)) return false;
  }
  return transaction.Commit(error);
}

int64_t Journal::CountWaiting() {
  SqliteStatement count(db_, QStringLiteral("SELECT count(*) FROM records WHERE sent_ms IS NULL"));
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

bool Journal::Select(const QString& station, int64_t sinceMs,
                     const std::function<void(const StationRecord&)>& onRecord, QString* error) {
  SqliteStatement select(db_, SelectRecordsSql(JournalDialect()));
  select.Bind(1, station);
  select.Bind(2, sinceMs);
  int rc = SQLITE_ROW;
  while ((rc = select.Step()) == SQLITE_ROW) onRecord(ReadRecord(select));
  if (rc == SQLITE_DONE) return true;
  *error = QStringLiteral("cannot read %1: %2").arg(path_, db_.LastError());
  return false;
}
