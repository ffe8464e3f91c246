/*
 * Produces the records report from a Postgres server or a journal file. Each record read goes to
 * ReportWriter, which counts it per station and per hour on the station's clock, and prints it in
 * text, JSON or CSV when records are wanted. Finish must come after the last record: it writes a
 * CSV header that was never written and the summary table. For a journal, set-aside entries follow
 * Finish. The Parse functions turn --since and --until text into times for the query.
 */
#include "RecordReport.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "DbUrl.h"
#include "Format.h"
#include "Journal.h"
#include "PgConnection.h"
#include "Record.h"
#include "ServerRecords.h"

namespace {

constexpr int64_t kHourMs = 3600 * 1000;

struct HourCounts {
  int utcOffset = 0;
  ResultCounts results;
};

// Per station, per hour of the station's own clock (its start in UTC milliseconds).
using Summary = std::map<std::pair<QString, int64_t>, HourCounts>;

void Count(Summary& summary, const StationRecord& r) {
  // For example, a UTC+1 record at 10:30 UTC is 11:30 local; its local hour starts at 11:00,
  // stored as 10:00 UTC. At UTC+5:30, 10:00 UTC is 15:30 local, so the hour starting 15:00 is
  // stored as 09:30 UTC.
  const int offset = r.time.offsetFromUtc();
  const int64_t localMs = r.time.toMSecsSinceEpoch() + int64_t(offset) * 1000;
  // The double modulo rounds down for times before the epoch too, where % alone would give a
  // negative remainder.
  const int64_t localHour = localMs - (((localMs % kHourMs) + kHourMs) % kHourMs);
  HourCounts& counts = summary[{r.station, localHour - int64_t(offset) * 1000}];
  // Kept so that WriteSummary can print the hour on the station's clock.
  counts.utcOffset = offset;
  counts.results.Add(r);
}

QString TextLine(const StationRecord& r) {
  QStringList parts{LocalTimestamp(r.time), ResultWord(r),
                    QStringLiteral("%1 #%2").arg(r.station).arg(r.sequence), r.node};
  if (!r.serial.isEmpty()) parts << QStringLiteral("serial ") + r.serial;
  parts << QStringLiteral("usage page ") + Hex4(r.usagePage) << OutcomeTexts(r);
  QString line = parts.join(QStringLiteral("  "));
  // A duplicate line is added under the record only when both a holder and an after-ID exist for
  // that kind.
  for (const IdKind kind : {IdKind::Mouse, IdKind::Keyboard}) {
    const std::optional<IdHolder>& holder = r.Duplicate(kind);
    const std::optional<uint32_t> id = r.IdAfter(kind);
    if (holder && id) line += QStringLiteral("\n  ") + DuplicateText(kind, *id, *holder, r.time);
  }
  return line;
}

class ReportWriter {
 public:
  ReportWriter(const ReportQuery& query, const ReportOutput& out) : query_(query), out_(out) {}

  void Record(const StationRecord& r) {
    // Every record is counted for the summary, including when only the summary is printed.
    ++records_;
    Count(summary_, r);
    if (!query_.records) return;
    switch (query_.format) {
      case ReportFormat::Text:
        out_.text(TextLine(r) + u'\n');
        break;
      case ReportFormat::Json:
        out_.object(RecordJson(r));
        break;
      case ReportFormat::Csv:
        // The CSV header goes out once, before the first row.
        if (!headerWritten_) out_.text(CsvLine(RecordCsvHeader()));
        headerWritten_ = true;
        out_.text(CsvLine(RecordCsvRow(r)));
        break;
    }
  }

  // Tables end; an empty result leaves the CSV's headers alone.
  void Finish() {
    // A CSV of records that found none still gets its header line.
    if (query_.records && query_.format == ReportFormat::Csv && !headerWritten_) {
      out_.text(CsvLine(RecordCsvHeader()));
    }
    // Text and JSON skip the summary when no record came; CSV still writes the summary's header
    // row.
    if (query_.summary && (records_ > 0 || query_.format == ReportFormat::Csv)) WriteSummary();
  }

  int64_t Records() const { return records_; }

  void SetAside(const JournalEntry& entry, const QString& server) {
    if (!query_.records) return;
    const StationRecord& r = entry.record;
    // Set-aside entries go to JSON and text only; CSV leaves them out.
    if (query_.format == ReportFormat::Json) {
      out_.object({{"event", "setAside"},
                   {"time", LocalTimestamp(r.time)},
                   {"station", r.station},
                   {"sequence", qint64(r.sequence)},
                   {"node", r.node},
                   {"serial", r.serial.isEmpty() ? QJsonValue() : QJsonValue(r.serial)},
                   {"server", server},
                   {"reason", entry.setAsideReason}});
    } else if (query_.format == ReportFormat::Text) {
      // The heading goes out once, before the first set-aside entry.
      if (!setAsideTold_) {
        out_.text(QStringLiteral(
            "\nSet aside, refused by their server (duetctl send --set-aside --db URL sends them "
            "again):\n"));
      }
      setAsideTold_ = true;
      QStringList parts{LocalTimestamp(r.time),
                        QStringLiteral("%1 #%2").arg(r.station).arg(r.sequence), r.node};
      if (!r.serial.isEmpty()) parts << QStringLiteral("serial ") + r.serial;
      parts << QStringLiteral("for %1: %2").arg(server, entry.setAsideReason);
      out_.text(parts.join(QStringLiteral("  ")) + u'\n');
    }
  }

 private:
  void WriteSummary() {
    std::vector<QStringList> rows{{"station", "hour", "receivers", "paired", "failed"}};
    ResultCounts total;
    // The map orders keys by station, then by the hour's UTC start, so rows come sorted.
    for (const auto& [key, hourCounts] : summary_) {
      const QString hour = LocalTimestamp(TimeAtOffset(key.second, hourCounts.utcOffset));
      const ResultCounts& counts = hourCounts.results;
      if (query_.format == ReportFormat::Json) {
        out_.object({{"event", "summary"},
                     {"station", key.first},
                     {"hour", hour},
                     {"receivers", counts.receivers},
                     {"paired", counts.paired},
                     {"failed", counts.failed}});
      }
      rows.push_back({key.first, hour, QString::number(counts.receivers),
                      QString::number(counts.paired), QString::number(counts.failed)});
      total.receivers += counts.receivers;
      total.paired += counts.paired;
      total.failed += counts.failed;
    }
    if (query_.format == ReportFormat::Csv) {
      // When records were printed, a blank CRLF line separates them from the summary table.
      if (query_.records) out_.text(QStringLiteral("\r\n"));
      for (const QStringList& row : rows) out_.text(CsvLine(row));
    } else if (query_.format == ReportFormat::Text) {
      // A person reads the sum under the hours; CSV and JSON hold the hours alone, which a
      // spreadsheet or a script sums and would count twice with a total among them.
      rows.push_back({QStringLiteral("total"), QString(), QString::number(total.receivers),
                      QString::number(total.paired), QString::number(total.failed)});
      // Columns as wide as their widest cell; the counts aligned right.
      std::vector<qsizetype> widths(rows.front().size(), 0);
      // Each column is as wide as its widest cell, headers and the total row included.
      for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
      }
      if (query_.records) out_.text(QStringLiteral("\n"));
      for (const QStringList& row : rows) {
        QStringList cells;
        for (qsizetype i = 0; i < row.size(); ++i) {
          // Station and hour are padded on the right; the counts are padded on the left so their
          // digits line up.
          cells << (i < 2 ? row[i].leftJustified(widths[i]) : row[i].rightJustified(widths[i]));
        }
        out_.text(cells.join(QStringLiteral("  ")) + u'\n');
      }
    }
  }

  const ReportQuery& query_;
  const ReportOutput& out_;
  Summary summary_;
  int64_t records_ = 0;
  bool headerWritten_ = false;
  bool setAsideTold_ = false;
};

}  // namespace

bool WriteReport(const ReportQuery& query, const ReportOutput& out, QString* error,
                 PgTrouble* trouble, ReportFound* found) {
  // A null trouble or found points at a local, so the code below can write through them without
  // checks. Trouble starts as Outage.
  PgTrouble ignored = PgTrouble::Outage;
  if (trouble == nullptr) trouble = &ignored;
  *trouble = PgTrouble::Outage;
  ReportFound unused;
  if (found == nullptr) found = &unused;
  *found = {};
  RecordDb db;
  // A --db text that does not parse can never work, so it is a setting.
  if (!query.db.isEmpty() && !ParseRecordDb(query.db, &db, error)) {
    *trouble = PgTrouble::Setting;
    return false;
  }
  // No station record predates the epoch.
  const int64_t sinceMs = query.since ? query.since->toMSecsSinceEpoch() : 0;
  const std::optional<int64_t> untilMs =
      query.until ? std::optional<int64_t>(query.until->toMSecsSinceEpoch()) : std::nullopt;
  ReportWriter writer(query, out);
  const auto onRecord = [&](const StationRecord& r) { writer.Record(r); };
  // Nothing there to choose from is an empty result, said as such.
  const auto nothing = [&](const QString& why) {
    writer.Finish();
    found->why = why;
    return true;
  };

  if (!query.db.isEmpty() && db.kind == RecordDb::Kind::Postgres) {
    PgConnection pg;
    pg.SetInterruption(-1, query.stop);
    QString problem;
    if (!pg.Connect(db.uri, query.connectTimeoutMs, &problem)) {
      *error = QStringLiteral("cannot reach %1: %2").arg(db.shown, problem);
      *trouble = pg.Trouble();
      return false;
    }
    bool present = false;
    // A closed connection is an outage. An open one with no SQLSTATE means the check itself found
    // tables it will not read, which is a setting. Otherwise the server's state decides.
    if (!server_records::CheckTables(pg, &present, &problem)) {
      *error = QStringLiteral("cannot read the records of %1: %2").arg(db.shown, problem);
      // A table Duet did not make is a setting; a failed question is what it was.
      *trouble = !pg.IsOpen()                ? PgTrouble::Outage
                 : pg.ErrorState().isEmpty() ? PgTrouble::Setting
                                             : pg.Trouble();
      return false;
    }
    // A line's server before its first station sent a record.
    if (!present) return nothing(QStringLiteral("%1 holds no station records yet").arg(db.shown));
    if (!server_records::Select(pg, query.station, sinceMs, untilMs, onRecord, &problem)) {
      *error = QStringLiteral("cannot read the records of %1: %2").arg(db.shown, problem);
      *trouble = pg.Trouble();
      return false;
    }
    writer.Finish();
    found->records = writer.Records();
    return true;
  }
  // --db's path comes first, then the journal path given, then the machine's default.
  const QString path = !query.db.isEmpty()            ? db.path
                       : !query.journalPath.isEmpty() ? query.journalPath
                                                      : DefaultJournalPath();
  // This machine's journal is made by its first station: before that it holds no records
  // rather than being missing. A file named with --db that is not there is a mistake.
  // A link in its place is the journal's to refuse, not a missing one.
  if (const QFileInfo file(path); query.db.isEmpty() && !file.exists() && !file.isSymLink()) {
    return nothing(
        QStringLiteral("no station has kept a record on this machine yet (there is no journal "
                       "at %1)")
            .arg(path));
  }
  Journal journal;
  bool empty = false;
  // An empty journal fails to open with `empty` set. Its message becomes the reason for the empty
  // result, and error is cleared so the caller sees success.
  if (!journal.OpenForReading(path, error, &empty)) {
    if (!empty) return false;
    const QString why = *error;
    error->clear();
    return nothing(why);
  }
  if (!journal.Select(query.station, sinceMs, untilMs, onRecord, error)) return false;
  writer.Finish();
  found->records = writer.Records();
  // The set-aside entries are written after Finish, so in text they follow the summary. The server
  // path lists none.
  return journal.SelectSetAside(
      query.station, sinceMs, untilMs,
      [&](const JournalEntry& entry, const QString& server) { writer.SetAside(entry, server); },
      error);
}

bool ParseReportSince(const QString& text, const QDateTime& now, QDateTime* since, QString* error) {
  return ParseReportTime(QStringLiteral("--since"), text, now, since, error);
}

bool ParseReportTime(const QString& option, const QString& text, const QDateTime& now,
                     QDateTime* since, QString* error) {
  // One to six digits and one unit. "90m" gives 5400 seconds, so `since` is now minus 90 minutes;
  // even 999999w stays well inside qint64.
  static const QRegularExpression relative(QStringLiteral("^(\\d{1,6})([smhdw])$"));
  const QString trimmed = text.trimmed();
  if (const QRegularExpressionMatch m = relative.match(trimmed); m.hasMatch()) {
    const qint64 count = m.captured(1).toLongLong();
    const char unit = m.captured(2).at(0).toLatin1();
    const qint64 seconds = count * (unit == 's'   ? 1
                                    : unit == 'm' ? 60
                                    : unit == 'h' ? 3600
                                    : unit == 'd' ? 86400
                                                  : 7 * 86400);
    *since = now.addSecs(-seconds);
    return true;
  }
  QString iso = trimmed;
  // A space in place of the date/time "T" is accepted, so "YYYY-MM-DD hh:mm" reads like ISO.
  if (iso.size() > 10 && iso.at(10) == u' ') iso[10] = u'T';
  QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
  if (!time.isValid()) {
    const QDate date = QDate::fromString(iso, Qt::ISODate);
    // A bare date of exactly ten characters means the start of that day on local time.
    if (date.isValid() && iso.size() == 10) time = date.startOfDay();
  }
  if (!time.isValid()) {
    *error = QStringLiteral(
                 "%1 %2 is not a time: give a date (2026-12-13), a date and "
                 "time (2026-12-13T09:00) or a time back from now (30s, 30m, 8h, 2d, 1w)")
                 .arg(option, text);
    return false;
  }
  *since = time;
  return true;
}

bool ParseReportSpan(const QString& sinceText, const QString& untilText, const QDateTime& now,
                     std::optional<QDateTime>* since, std::optional<QDateTime>* until,
                     QString* error) {
  for (const auto& [option, text, time] :
       {std::tuple{QStringLiteral("--since"), sinceText, since},
        std::tuple{QStringLiteral("--until"), untilText, until}}) {
    // Both are cleared first, so an empty text leaves its bound unset; a failure returns at once
    // with whatever was set before.
    time->reset();
    if (text.isEmpty()) continue;
    QDateTime parsed;
    if (!ParseReportTime(option, text, now, &parsed, error)) return false;
    *time = parsed;
  }
  // Equal times are refused too. --since D --until D with the same bare date D gives the same
  // start of day for both, so the error applies.
  if (*since && *until && **until <= **since) {
    *error = QStringLiteral(
                 "--until %1 is not later than --since %2: --until takes the records "
                 "before it")
                 .arg(untilText, sinceText);
    // A day given to both is the likeliest way here.
    const QString given = untilText.trimmed();
    // The hint appears only when --until was a bare date; it suggests the next day as the end.
    if (const QDate day = QDate::fromString(given, Qt::ISODate);
        day.isValid() && given.size() == 10) {
      *error += QStringLiteral("; for the whole of %1, give --until %2")
                    .arg(day.toString(Qt::ISODate), day.addDays(1).toString(Qt::ISODate));
    }
    return false;
  }
  return true;
}
