#include "LineTally.h"

#include <QStringList>
#include <functional>

#include "PgConnection.h"
#include "RecordSql.h"
#include "SqliteDb.h"

namespace {

constexpr int64_t kQuarterMs = 15 * 60 * 1000;

// Runs one statement and hands its rows over one at a time.
using RunSql =
    std::function<bool(const QString& sql, const std::vector<SqlValue>& parameters,
                       const std::function<void(const RecordRow&)>& onRow, QString* error)>;

// The fixture a record was made at, once records carry one.
QString FixtureColumn() {
  return QStringLiteral("''");
}

// An instant in milliseconds since the epoch, from an expression of the time column's type.
// date_part's double holds every millisecond of our times exactly, and is worked out much
// faster than extract's numeric, which counts here: it runs for every recent record.
QString EpochMs(const RecordDialect& d, const QString& time) {
  return d.timestamp ? QStringLiteral("(date_part('epoch', %1) * 1000)::bigint").arg(time) : time;
}

// The columns ReadRecord reads, in its order.
QString RecordSelectList(const RecordDialect& d) {
  QStringList columns = RecordColumnNames(d);
  columns[0] = d.TimeMs({});
  return columns.join(QStringLiteral(", "));
}

void ReadCount(const RecordRow& row, TallyCount& count) {
  count.station = row.Text(0);
  count.fixture = row.Text(1);
  count.utcOffset = int(row.Int(2));
  count.mouse = row.Text(3);
  count.keyboard = row.Text(4);
  count.receivers = row.Int(5);
  count.mouseDuplicates = row.Int(6);
  count.keyboardDuplicates = row.Int(7);
}

bool Read(const RecordDialect& d, const RunSql& run, const TallyQuery& query, LineTally* tally,
          QString* error) {
  *tally = {};
  const QString counted = QStringLiteral(
                              "station, %1, utc_offset, mouse, keyboard, count(*), "
                              "count(mouse_duplicate), count(keyboard_duplicate)")
                              .arg(FixtureColumn());
  const QString last = EpochMs(d, QStringLiteral("max(%1)").arg(d.TimeColumn({})));
  const std::vector<SqlValue> since{{SqlValue::Type::Int, query.sinceMs, {}}};
  const QString totals =
      QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 < %5 GROUP BY 1, 2, 3, 4, 5")
          .arg(counted, last, d.table, d.TimeColumn({}), d.TimeFromMs(1));
  if (query.totals && !run(
                          totals, since,
                          [&](const RecordRow& row) {
                            TotalCount count;
                            ReadCount(row, count);
                            count.lastMs = row.Int(8);
                            tally->totals.push_back(count);
                          },
                          error)) {
    return false;
  }

  // The quarter hour of the station's clock, as the instant it began: stations whose clocks
  // are a quarter hour apart from UTC count by the same quarters.
  const QString quarter = QStringLiteral("((%1 + utc_offset * 1000) / %2) * %2 - utc_offset * 1000")
                              .arg(EpochMs(d, d.TimeColumn({})))
                              .arg(kQuarterMs);
  const QString recent =
      QStringLiteral(
          "SELECT %1, %2, %3, coalesce(mouse_reason, ''), "
          "coalesce(keyboard_reason, '') FROM %4 WHERE %5 >= %6 "
          "GROUP BY 1, 2, 3, 4, 5, 10, 11, 12")
          .arg(counted, last, quarter, d.table, d.TimeColumn({}), d.TimeFromMs(1));
  if (!run(
          recent, since,
          [&](const RecordRow& row) {
            RecentCount count;
            ReadCount(row, count);
            count.lastMs = row.Int(8);
            count.quarterMs = row.Int(9);
            count.mouseReason = row.Text(10);
            count.keyboardReason = row.Text(11);
            tally->recent.push_back(count);
          },
          error)) {
    return false;
  }

  const QString latest = QStringLiteral(
                             "SELECT %1 FROM %2 ORDER BY %3 DESC, station, sequence DESC "
                             "LIMIT %4")
                             .arg(RecordSelectList(d), d.table, d.TimeColumn({}))
                             .arg(query.latest);
  if (!run(
          latest, {}, [&](const RecordRow& row) { tally->latest.push_back(ReadRecord(row)); },
          error)) {
    return false;
  }

  const QString duplicates =
      QStringLiteral(
          "SELECT %1 FROM %2 WHERE %3 >= %4 AND (mouse_duplicate IS NOT NULL OR "
          "keyboard_duplicate IS NOT NULL) ORDER BY %3 DESC, station, sequence DESC LIMIT %5")
          .arg(RecordSelectList(d), d.table, d.TimeColumn({}), d.TimeFromMs(1))
          .arg(query.duplicates);
  return run(
      duplicates, since,
      [&](const RecordRow& row) { tally->duplicates.push_back(ReadRecord(row)); }, error);
}

void ReadSetAsideCount(const RecordRow& row, LineTally* tally) {
  tally->setAside.push_back({row.Text(0), row.Text(1), row.Int(2)});
}

// The server's notes of the records stations set aside, where its tables keep them (an
// older Duet's do not) and this role may read them. A role without the grant still gets
// every other figure.
bool ReadServerSetAside(const RunSql& run, LineTally* tally, QString* error) {
  int table = 0;  // 0: no such table, 1: readable, 2: not for this role
  if (!run(
          QStringLiteral("SELECT CASE WHEN to_regclass('duet_set_aside') IS NULL THEN 0 "
                         "WHEN has_table_privilege(to_regclass('duet_set_aside'), 'SELECT') "
                         "THEN 1 ELSE 2 END"),
          {}, [&](const RecordRow& row) { table = int(row.Int(0)); }, error)) {
    return false;
  }
  if (table == 2) {
    tally->setAsideProblem =
        QStringLiteral("this role may not read duet_set_aside (GRANT SELECT ON duet_set_aside)");
  }
  if (table != 1) return true;
  tally->setAsideKnown = true;
  return run(
      QStringLiteral("SELECT station, reason, count(*) FROM duet_set_aside GROUP BY 1, 2"), {},
      [&](const RecordRow& row) { ReadSetAsideCount(row, tally); }, error);
}

// The journal's own records set aside. A journal of the first version kept none; one that
// never had a server to send to (an SQLite store of the line) can set none aside.
bool ReadJournalSetAside(const RunSql& run, LineTally* tally, QString* error) {
  bool kept = false;
  if (!run(
          QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND "
                         "name = 'destinations'"),
          {}, [&](const RecordRow& row) { kept = row.Int(0) > 0; }, error)) {
    return false;
  }
  if (!kept) return true;
  bool sends = false;
  if (!run(
          QStringLiteral("SELECT EXISTS (SELECT 1 FROM destinations)"), {},
          [&](const RecordRow& row) { sends = row.Int(0) != 0; }, error) ||
      !run(
          QStringLiteral("SELECT station, coalesce(set_aside_reason, ''), count(*) FROM "
                         "records WHERE set_aside_ms IS NOT NULL GROUP BY 1, 2"),
          {}, [&](const RecordRow& row) { ReadSetAsideCount(row, tally); }, error)) {
    return false;
  }
  tally->setAsideKnown = sends || !tally->setAside.empty();
  return true;
}

}  // namespace

bool ReadLineTally(PgConnection& pg, const TallyQuery& query, LineTally* tally, QString* error) {
  // One snapshot for every statement, as a report would see the records at one moment.
  // Memory enough to count a day's records in a hash table rather than sort them on disk:
  // a tenth of the time for 50,000 of them.
  if (!pg.Exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; "
                              "SET LOCAL work_mem = '32MB'"),
               {}, error)) {
    return false;
  }
  QString state;
  const RunSql run = [&](const QString& sql, const std::vector<SqlValue>& parameters,
                         const std::function<void(const RecordRow&)>& onRow, QString* problem) {
    const bool done = pg.Exec(sql, parameters, problem, [&](const PgRow& row) { onRow(row); });
    if (!done) state = pg.ErrorState();
    return done;
  };
  const bool read =
      Read(ServerDialect(), run, query, tally, error) && ReadServerSetAside(run, tally, error);
  QString ignored;
  if (!read) {
    if (pg.IsOpen()) pg.Exec(QStringLiteral("ROLLBACK"), {}, &ignored);
    // 42P01, undefined_table: no station has sent a record yet.
    if (state == QLatin1String("42P01") && pg.IsOpen()) {
      *tally = {};
      return true;
    }
    return false;
  }
  return pg.Exec(QStringLiteral("COMMIT"), {}, error);
}

bool ReadLineTally(SqliteDb& db, const TallyQuery& query, LineTally* tally, QString* error) {
  if (!db.Exec("BEGIN", error)) return false;
  const RunSql run = [&](const QString& sql, const std::vector<SqlValue>& parameters,
                         const std::function<void(const RecordRow&)>& onRow, QString* problem) {
    SqliteStatement statement(db, sql);
    if (!statement.Prepared()) {
      *problem = db.LastError();
      return false;
    }
    statement.BindAll(1, parameters);
    int rc = SQLITE_ROW;
    while ((rc = statement.Step()) == SQLITE_ROW) onRow(statement);
    if (rc == SQLITE_DONE) return true;
    *problem = db.LastError();
    return false;
  };
  const bool read =
      Read(JournalDialect(), run, query, tally, error) && ReadJournalSetAside(run, tally, error);
  QString ignored;
  if (!read) {
    db.Exec("ROLLBACK", &ignored);
    return false;
  }
  return db.Exec("COMMIT", error);
}
