#include "Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>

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

QString MetaValue(const SqliteDb& db, const char* key) {
  SqliteStatement get(db, QStringLiteral("SELECT value FROM meta WHERE key = ?1"));
  get.Bind(1, QString::fromLatin1(key));
  return get.Step() == SQLITE_ROW ? get.Text(0) : QString();
}

}  // namespace

bool Journal::Open(const QString& path, QString* error) {
  path_ = path;
  QString file;
  if (!JournalFile(path, true, &file, error)) return false;
  if (!db_.Open(file, SqliteDb::Mode::Create, kBusyMs, error)) return false;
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
  QString file;
  if (!JournalFile(path, false, &file, error) ||
      !db_.Open(file, SqliteDb::Mode::ReadOnly, kBusyMs, error)) {
    return false;
  }
  // A file that SQLite cannot read (not a database, damaged, not readable) says why; a
  // database without a journal's table is another program's, or empty.
  SqliteStatement tables(db_,
                         QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = 'meta'"));
  const int rc = tables.Step();
  if (rc == SQLITE_ROW && tables.Int(0) > 0) id_ = MetaValue(db_, "journal");
  if (rc != SQLITE_ROW || id_.isEmpty()) {
    *error = rc == SQLITE_ROW ? QStringLiteral("%1 holds no station records").arg(path)
                              : QStringLiteral("cannot read %1: %2").arg(path, db_.LastError());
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
