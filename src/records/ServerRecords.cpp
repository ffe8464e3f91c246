#include "ServerRecords.h"

#include <QStringList>
#include <algorithm>
#include <map>

#include "RecordSql.h"

namespace server_records {

namespace {

// The tables as the first Duet made them (version 1).
const char kBaseSchema[] = R"sql(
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
)sql";

// Each later version as the step from the one before; new tables take them all. A record
// field added later is one more step: ALTER TABLE duet_station_records ADD COLUMN.
const char* const kSteps[] = {
    // 2: the records stations set aside because the server refused them.
    R"sql(
CREATE TABLE IF NOT EXISTS duet_set_aside (
  station text NOT NULL,
  journal uuid NOT NULL,
  sequence bigint NOT NULL,
  time timestamptz NOT NULL,
  reason text NOT NULL,
  set_aside_at timestamptz NOT NULL DEFAULT clock_timestamp(),
  PRIMARY KEY (station, journal, sequence));
)sql",
};
static_assert(1 + std::size(kSteps) == kSchemaVersion);

// What fits: a payload of NOTIFY is shorter than 8000 bytes, which 1999 characters of UTF-8
// always are; an index entry of the set-aside note's key well under PostgreSQL's 2704 bytes.
constexpr int kPayloadChars = 1999;
constexpr int kNoteStationBytes = 1000;
constexpr int kNoteReasonBytes = 2000;

SqlValue Text(const QString& text) {
  return {SqlValue::Type::Text, 0, text};
}
SqlValue Int(int64_t value) {
  return {SqlValue::Type::Int, value, {}};
}

struct TablesState {
  bool records = false;
  bool meta = false;
  int version = 0;  // 0: no version mark
};

bool ReadState(PgConnection& pg, TablesState* state, QString* error) {
  *state = {};
  if (!pg.Exec(QStringLiteral("SELECT to_regclass('duet_station_records') IS NOT NULL, "
                              "to_regclass('duet_meta') IS NOT NULL"),
               {}, error, [&](const PgRow& row) {
                 state->records = row.Text(0) == u't';
                 state->meta = row.Text(1) == u't';
               })) {
    return false;
  }
  if (!state->meta) return true;
  return pg.Exec(QStringLiteral("SELECT value FROM duet_meta WHERE key = 'station_records_schema'"),
                 {}, error, [&](const PgRow& row) { state->version = row.Text(0).toInt(); });
}

// Why the tables must not be written, or empty.
QString Refusal(const TablesState& state) {
  if (state.version > kSchemaVersion) {
    return QStringLiteral(
               "the server's record tables are of a newer Duet (version %1; this one "
               "writes version %2)")
        .arg(state.version)
        .arg(kSchemaVersion);
  }
  if (state.records && state.version == 0) {
    return QStringLiteral(
        "the database holds a table duet_station_records that Duet did not make (duet_meta "
        "has no version mark for it); Duet leaves it alone: rename it, or name another "
        "database");
  }
  return {};
}

void Rollback(PgConnection& pg) {
  // A failed statement leaves its transaction open on a live connection.
  if (!pg.IsOpen()) return;
  QString ignored;
  pg.Exec(QStringLiteral("ROLLBACK"), {}, &ignored);
}

QString KeyText(const QString& station, const QString& journal, int64_t sequence) {
  return station + u'\n' + journal.toLower() + u'\n' + QString::number(sequence);
}

// The columns compared to tell a repeat from a collision, in the order of ComparedValues:
// the record's, its time in milliseconds, and its commit's.
QStringList ComparedColumns() {
  const RecordDialect d = ServerDialect();
  QStringList columns = RecordColumnNames(d);
  columns[0] = d.TimeMs({});
  columns << QStringLiteral("(extract(epoch from committed_at) * 1000)::bigint");
  return columns;
}

std::vector<SqlValue> ComparedValues(const JournalEntry& entry) {
  std::vector<SqlValue> values = RecordValues(entry.record);
  values.push_back(Int(entry.committedMs));
  return values;
}

bool SameValues(const PgRow& row, const std::vector<SqlValue>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    const int column = int(i);
    switch (values[i].type) {
      case SqlValue::Type::Null:
        if (!row.IsNull(column)) return false;
        break;
      case SqlValue::Type::Int:
        if (row.IsNull(column) || row.Int(column) != values[i].number) return false;
        break;
      case SqlValue::Type::Text:
        if (row.IsNull(column) || row.Text(column) != values[i].text) return false;
        break;
    }
  }
  return true;
}

// (station, journal, sequence) IN (...) for `entries`, parameters appended to `parameters`.
QString KeysIn(const std::vector<const JournalEntry*>& entries, bool aliases,
               std::vector<SqlValue>& parameters) {
  QStringList keys;
  for (const JournalEntry* entry : entries) {
    parameters.push_back(Text(entry->record.station));
    parameters.push_back(Text(aliases ? entry->alias : entry->journal));
    parameters.push_back(Int(entry->record.sequence));
    const int n = int(parameters.size());
    keys << QStringLiteral("($%1, $%2::uuid, $%3::bigint)").arg(n - 2).arg(n - 1).arg(n);
  }
  return QStringLiteral("(station, journal, sequence) IN (%1)").arg(keys.join(u','));
}

}  // namespace

QString CutToBytes(const QString& text, int bytes) {
  QByteArray utf8 = text.toUtf8();
  if (utf8.size() <= bytes) return text;
  qsizetype end = bytes;
  // Back to the first byte of the character cut through.
  while (end > 0 && (uchar(utf8.at(end)) & 0xC0) == 0x80) --end;
  utf8.truncate(end);
  return QString::fromUtf8(utf8);
}

bool CheckTables(PgConnection& pg, bool* present, QString* error) {
  TablesState state;
  if (!ReadState(pg, &state, error)) return false;
  *present = state.records;
  if (state.records && state.version == 0) {
    *error = Refusal(state);
    return false;
  }
  return true;
}

bool Prepare(PgConnection& pg, QString* error, PgTrouble* trouble) {
  *trouble = PgTrouble::Outage;
  TablesState state;
  if (!ReadState(pg, &state, error)) return false;
  if (state.records && state.version == kSchemaVersion) return true;
  const auto refuse = [&](const QString& why) {
    *error = why;
    *trouble = PgTrouble::Setting;
    return false;
  };
  if (const QString why = Refusal(state); !why.isEmpty()) return refuse(why);

  // Stations that start at once take turns; the one that comes second finds the work done.
  QString problem;
  const auto failed = [&] {
    *trouble = TroubleOfState(pg.ErrorState());
    *error = QStringLiteral("cannot make the record tables: %1").arg(problem);
    Rollback(pg);
    return false;
  };
  if (!pg.Exec(QStringLiteral("BEGIN; SELECT pg_advisory_xact_lock(hashtext('%1'))")
                   .arg(QLatin1String(kChannel)),
               {}, &problem) ||
      !ReadState(pg, &state, &problem)) {
    return failed();
  }
  if (const QString why = Refusal(state); !why.isEmpty()) {
    Rollback(pg);
    return refuse(why);
  }
  int version = state.version;
  if (!state.records) {
    if (!pg.Exec(QString::fromLatin1(kBaseSchema), {}, &problem)) return failed();
    version = 1;
  }
  for (; version < kSchemaVersion; ++version) {
    if (!pg.Exec(QString::fromLatin1(kSteps[version - 1]), {}, &problem)) return failed();
  }
  if (!pg.Exec(QStringLiteral("INSERT INTO duet_meta (key, value) VALUES "
                              "('station_records_schema', $1) ON CONFLICT (key) DO UPDATE "
                              "SET value = excluded.value"),
               {Text(QString::number(kSchemaVersion))}, &problem) ||
      !pg.Exec(QStringLiteral("COMMIT"), {}, &problem)) {
    return failed();
  }
  return true;
}

bool Insert(PgConnection& pg, const std::vector<JournalEntry>& entries, bool aliases,
            InsertResult* result, QString* error) {
  *result = {};
  if (entries.empty()) return true;
  const RecordDialect dialect = ServerDialect();
  const QStringList columns = RecordColumnNames(dialect);
  std::vector<SqlValue> parameters;
  QStringList rows;
  std::map<QString, size_t> byKey;
  for (size_t i = 0; i < entries.size(); ++i) {
    const JournalEntry& entry = entries[i];
    const QString& journal = aliases ? entry.alias : entry.journal;
    byKey[KeyText(entry.record.station, journal, entry.record.sequence)] = i;
    parameters.push_back(Text(journal));
    QStringList placeholders{dialect.Parameter(int(parameters.size()))};
    for (SqlValue& value : RecordValues(entry.record)) {
      parameters.push_back(std::move(value));
      const int n = int(parameters.size());
      // The first record column is the time, given in milliseconds.
      placeholders << (placeholders.size() == 1 ? dialect.TimeFromMs(n) : dialect.Parameter(n));
    }
    parameters.push_back(Int(entry.committedMs));
    placeholders << dialect.TimeFromMs(int(parameters.size()));
    rows << u'(' + placeholders.join(u',') + u')';
  }

  // One statement, so one transaction: the insert, the notification (delivered when it
  // commits, and only then), and the end of the line's notes of records set aside that
  // arrive now. A station that dies while it waits leaves a statement the server still
  // commits; it is sent again at the next start and found there.
  parameters.push_back(Text(QLatin1String(kChannel)));
  const int channel = int(parameters.size());
  // A note names its record as NoteSetAside made it: under the record's own journal
  // identity and with the station's name cut to fit, whatever key the record arrives under.
  QStringList notes;
  for (const JournalEntry& entry : entries) {
    if (entry.setAsideMs == 0) continue;
    parameters.push_back(Text(entry.record.station));
    parameters.push_back(Text(aliases ? entry.alias : entry.journal));
    parameters.push_back(Int(entry.record.sequence));
    parameters.push_back(Text(CutToBytes(entry.record.station, kNoteStationBytes)));
    parameters.push_back(Text(entry.journal));
    const int n = int(parameters.size());
    notes << QStringLiteral("($%1, $%2::uuid, $%3::bigint, $%4, $%5::uuid)")
                 .arg(n - 4)
                 .arg(n - 3)
                 .arg(n - 2)
                 .arg(n - 1)
                 .arg(n);
  }
  const QString gone = notes.isEmpty()
                           ? QString()
                           : QStringLiteral(
                                 ", gone AS (DELETE FROM duet_set_aside d USING ins, (VALUES %1) "
                                 "n (station, journal, sequence, note_station, note_journal) "
                                 "WHERE ins.station = n.station AND ins.journal = n.journal AND "
                                 "ins.sequence = n.sequence AND d.station = n.note_station AND "
                                 "d.journal = n.note_journal AND d.sequence = n.sequence)")
                                 .arg(notes.join(u','));
  std::vector<bool> written(entries.size(), false);
  if (!pg.Exec(QStringLiteral(
                   "WITH ins AS (INSERT INTO %1 (journal, %2, committed_at) VALUES %3 "
                   "ON CONFLICT (station, journal, sequence) DO NOTHING "
                   "RETURNING station, journal, sequence)%4, "
                   "told AS (SELECT pg_notify($%5, left(station, %6)) FROM "
                   "(SELECT DISTINCT station FROM ins) s) "
                   "SELECT station, journal::text, sequence, (SELECT count(*) FROM told) FROM ins")
                   .arg(dialect.table, columns.join(u','), rows.join(u','), gone)
                   .arg(channel)
                   .arg(kPayloadChars),
               parameters, error, [&](const PgRow& row) {
                 const auto found = byKey.find(KeyText(row.Text(0), row.Text(1), row.Int(2)));
                 if (found != byKey.end()) written[found->second] = true;
               })) {
    return false;
  }

  // Each key the server had already, compared with the record it holds. This reads what
  // is committed now, so a record that another station's statement wrote under the same
  // key while this one waited for it is seen too.
  std::vector<const JournalEntry*> held;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (written[i]) {
      result->arrived.push_back(i);
    } else {
      held.push_back(&entries[i]);
    }
  }
  if (held.empty()) return true;
  std::vector<SqlValue> keys;
  const QString where = KeysIn(held, aliases, keys);
  std::vector<bool> same(entries.size(), false);
  if (!pg.Exec(QStringLiteral("SELECT %1, station, journal::text, sequence FROM %2 WHERE %3")
                   .arg(ComparedColumns().join(u','), dialect.table, where),
               keys, error, [&](const PgRow& row) {
                 const int n = kRecordColumnCount + 1;
                 const auto found =
                     byKey.find(KeyText(row.Text(n), row.Text(n + 1), row.Int(n + 2)));
                 if (found == byKey.end()) return;
                 same[found->second] = SameValues(row, ComparedValues(entries[found->second]));
               })) {
    return false;
  }
  for (const JournalEntry* entry : held) {
    const size_t i = size_t(entry - entries.data());
    if (same[i]) {
      result->arrived.push_back(i);
      result->repeats.push_back(i);
    } else {
      result->collided.push_back(i);
    }
  }
  std::sort(result->arrived.begin(), result->arrived.end());
  return true;
}

bool NoteSetAside(PgConnection& pg, const JournalEntry& entry, const QString& reason,
                  QString* error) {
  // The note notifies as a record does, in its own statement, so that a line's page that
  // listens hears of it when it commits rather than at the next record.
  const RecordDialect d = ServerDialect();
  return pg.Exec(QStringLiteral("WITH note AS (INSERT INTO duet_set_aside (station, journal, "
                                "sequence, time, reason) VALUES ($1, $2::uuid, $3, %1, $5) "
                                "ON CONFLICT (station, journal, sequence) DO UPDATE SET "
                                "reason = excluded.reason, set_aside_at = clock_timestamp() "
                                "RETURNING 1) "
                                "SELECT pg_notify($6, left($7, %2)) FROM note")
                     .arg(d.TimeFromMs(4))
                     .arg(kPayloadChars),
                 {Text(CutToBytes(entry.record.station, kNoteStationBytes)), Text(entry.journal),
                  Int(entry.record.sequence), Int(entry.record.time.toMSecsSinceEpoch()),
                  Text(CutToBytes(reason, kNoteReasonBytes)), Text(QLatin1String(kChannel)),
                  Text(entry.record.station)},
                 error);
}

bool FindOtherJournal(PgConnection& pg, const QString& station, const QStringList& own,
                      std::optional<OtherJournal>* found, QString* error) {
  found->reset();
  // Journal identities are UUIDs, which need no quoting in an array literal.
  const QString ownArray = u'{' + own.join(u',') + u'}';
  return pg.Exec(
      QStringLiteral("SELECT journal::text, (extract(epoch from max(time)) * 1000)::bigint "
                     "FROM duet_station_records WHERE station = $1 "
                     "AND time > clock_timestamp() - interval '1 hour' "
                     "AND NOT journal = ANY ($2::uuid[]) "
                     "GROUP BY journal ORDER BY 2 DESC LIMIT 1"),
      {Text(station), Text(ownArray)}, error, [&](const PgRow& row) {
        *found = OtherJournal{row.Text(0), row.Int(1)};
      });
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
            std::optional<int64_t> untilMs,
            const std::function<void(const StationRecord&)>& onRecord, QString* error) {
  return pg.Exec(
      SelectRecordsSql(ServerDialect()),
      {{SqlValue::Type::Text, 0, station},
       {SqlValue::Type::Int, sinceMs, {}},
       untilMs ? SqlValue{SqlValue::Type::Int, *untilMs, {}} : SqlValue{}},
      error, [&](const PgRow& row) { onRecord(ReadRecord(row)); }, 60000);
}

}  // namespace server_records
