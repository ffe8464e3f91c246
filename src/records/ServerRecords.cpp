#include "ServerRecords.h"

#include <QStringList>

#include "RecordSql.h"

namespace server_records {

namespace {

const char kSchema[] = R"sql(
BEGIN;
SELECT pg_advisory_xact_lock(hashtext('duet_station_records'));
CREATE TABLE IF NOT EXISTS duet_meta (key text PRIMARY KEY, value text NOT NULL);
CREATE TABLE IF NOT EXISTS duet_station_records (
  station text NOT NULL,
  journal uuid NOT NULL,
  sequence bigint NOT NULL,
  time timestamptz NOT NULL,
  utc_offset integer NOT NULL,
  node text NOT NULL,
  vendor text NOT NULL,
  product text NOT NULL,
  usage_page text NOT NULL,
  mouse_id_before bigint,
  keyboard_id_before bigint,
  mouse_id_after bigint,
  keyboard_id_after bigint,
  angle integer,
  mouse text NOT NULL,
  keyboard text NOT NULL,
  serial text,
  version text NOT NULL,
  mouse_duplicate text,
  keyboard_duplicate text,
  mouse_reason text,
  keyboard_reason text,
  committed_at timestamptz NOT NULL,
  received_at timestamptz NOT NULL DEFAULT clock_timestamp(),
  PRIMARY KEY (station, journal, sequence));
CREATE INDEX IF NOT EXISTS duet_station_records_time ON duet_station_records (time);
CREATE INDEX IF NOT EXISTS duet_station_records_mouse_id ON duet_station_records (mouse_id_after);
CREATE INDEX IF NOT EXISTS duet_station_records_keyboard_id
  ON duet_station_records (keyboard_id_after);
CREATE INDEX IF NOT EXISTS duet_station_records_serial ON duet_station_records (serial)
  WHERE serial IS NOT NULL;
INSERT INTO duet_meta (key, value) VALUES ('station_records_schema', '1') ON CONFLICT DO NOTHING;
COMMIT;
)sql";

// The version of the server's tables; 0 when they are not there yet.
bool SchemaVersion(PgConnection& pg, int* version, QString* error) {
  bool present = false;
  if (!pg.Exec(QStringLiteral("SELECT to_regclass('duet_meta') IS NOT NULL AND "
                              "to_regclass('duet_station_records') IS NOT NULL"),
               {}, error, [&](const PgRow& row) { present = row.Text(0) == u't'; })) {
    return false;
  }
  *version = 0;
  if (!present) return true;
  return pg.Exec(QStringLiteral("SELECT value FROM duet_meta WHERE key = 'station_records_schema'"),
                 {}, error, [&](const PgRow& row) { *version = row.Text(0).toInt(); });
}

}  // namespace

bool Prepare(PgConnection& pg, QString* error) {
  int version = 0;
  if (!SchemaVersion(pg, &version, error)) return false;
  if (version == 0) {
    QString problem;
    if (!pg.Exec(QString::fromLatin1(kSchema), {}, &problem)) {
      *error = QStringLiteral("cannot make the record tables: %1").arg(problem);
      // A failed script leaves its transaction open on a live connection.
      QString ignored;
      pg.Exec(QStringLiteral("ROLLBACK"), {}, &ignored);
      return false;
    }
    if (!SchemaVersion(pg, &version, error)) return false;
  }
  if (version > kSchemaVersion) {
    *error = QStringLiteral(
                 "the server's record tables are of a newer Duet (version %1; this "
                 "one writes version %2)")
                 .arg(version)
                 .arg(kSchemaVersion);
    return false;
  }
  return true;
}

bool Insert(PgConnection& pg, const QString& journalId, const std::vector<JournalEntry>& entries,
            QString* error) {
  if (entries.empty()) return true;
  const RecordDialect dialect = ServerDialect();
  const QStringList columns = RecordColumnNames(dialect);
  std::vector<SqlValue> parameters{{SqlValue::Type::Text, 0, journalId}};
  QStringList rows;
  for (const JournalEntry& entry : entries) {
    QStringList placeholders{dialect.Parameter(1)};
    for (SqlValue& value : RecordValues(entry.record)) {
      parameters.push_back(std::move(value));
      const int n = int(parameters.size());
      // The first record column is the time, given in milliseconds.
      placeholders << (placeholders.size() == 1 ? dialect.TimeFromMs(n) : dialect.Parameter(n));
    }
    parameters.push_back({SqlValue::Type::Int, entry.committedMs, {}});
    placeholders << dialect.TimeFromMs(int(parameters.size()));
    rows << u'(' + placeholders.join(u',') + u')';
  }
  // A NOTIFY is delivered when its transaction commits, and only then; a payload must stay
  // under 8000 bytes, which 1000 characters of UTF-8 do.
  const QString sql =
      QStringLiteral(
          "WITH inserted AS (INSERT INTO %1 (journal, %2, committed_at) VALUES %3 "
          "ON CONFLICT (station, journal, sequence) DO NOTHING RETURNING station) "
          "SELECT pg_notify('%4', left(station, 1000)) "
          "FROM (SELECT DISTINCT station FROM inserted) news")
          .arg(dialect.table, columns.join(u','), rows.join(u','), QLatin1String(kRecordsChannel));
  return pg.Exec(sql, parameters, error);
}

bool FindHolder(PgConnection& pg, const StationRecord& record, IdKind kind,
                std::optional<IdHolder>* holder, QString* error) {
  holder->reset();
  const std::optional<uint32_t> id = record.PairedId(kind);
  if (!id) return true;
  return pg.Exec(HolderSql(ServerDialect(), kind), HolderParameters(record, kind, *id), error,
                 [&](const PgRow& row) { *holder = ReadHolder(row); });
}

bool Select(PgConnection& pg, const QString& station, int64_t sinceMs,
            const std::function<void(const StationRecord&)>& onRecord, QString* error) {
  return pg.Exec(
      SelectRecordsSql(ServerDialect()),
      {{SqlValue::Type::Text, 0, station}, {SqlValue::Type::Int, sinceMs, {}}}, error,
      [&](const PgRow& row) { onRecord(ReadRecord(row)); }, 60000);
}

}  // namespace server_records
