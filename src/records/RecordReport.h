// The records of a line read back: every record, and a summary per station and hour, from
// a journal, an SQLite store or the line's PostgreSQL server.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

#include "PgTrouble.h"

enum class ReportFormat { Text, Json, Csv };

struct ReportQuery {
  QString db;           // as --db: empty (the local journal), sqlite:PATH or a PostgreSQL URI
  QString journalPath;  // the local journal when `db` is empty; empty: DefaultJournalPath()
  QString station;      // empty: every station
  std::optional<QDateTime> since;
  std::optional<QDateTime> until;  // the records before this time only
  ReportFormat format = ReportFormat::Text;
  bool records = true;  // one line (text), object (JSON) or row (CSV) per record, oldest first
  // Per station and hour of the station's clock: receivers, paired and failed (see
  // ResultOf). In JSON one {"event": "summary", …} object each; in CSV a table of its own,
  // after an empty line when the records come first; in text a table that ends with a
  // total row.
  bool summary = true;
  int connectTimeoutMs = 5000;
  // Asked while the server is waited for (a host name looked up included); true gives the
  // report up with the error "stopped".
  std::function<bool()> stop;
};
// With the records of a journal, the records set aside (refused by their server) follow:
// in text a list of their own after the summary, in JSON one {"event": "setAside", …}
// object each; CSV holds the records' table alone.

// Where a report goes: text and CSV as they are, line ends included; JSON one object at a
// time.
struct ReportOutput {
  std::function<void(const QString&)> text;
  std::function<void(const QJsonObject&)> object;
};

// What a report found.
struct ReportFound {
  int64_t records = 0;  // the records the query chose, shown or counted in the summary
  // Why there was nothing to choose from at all, where that is more than "no records"
  // says: no journal on this machine yet, a database that holds no station records yet.
  QString why;
};

// Writes the report. An empty result is one thing whatever made it empty (nothing chosen,
// no journal on this machine yet, a database that holds no station records yet): in CSV
// the header of each table, in text and JSON nothing, and `found` says so. False with a
// message when the records cannot be read (a file named that is not there or cannot be
// read, a server that does not answer); nothing is ever created or changed. `trouble`
// says whether a server's failure is an outage or a setting that cannot work.
bool WriteReport(const ReportQuery& query, const ReportOutput& output, QString* error,
                 PgTrouble* trouble = nullptr, ReportFound* found = nullptr);

// --since TIME: an ISO 8601 date or date and time ("2026-12-13", "2026-12-13T09:00",
// "2026-12-13 09:00:30+01:00"; local time without an offset), or a time back from `now`
// in seconds, minutes, hours, days or weeks: "30s", "30m", "8h", "2d", "1w".
bool ParseReportSince(const QString& text, const QDateTime& now, QDateTime* since, QString* error);
// The same for the option named `option` (--until).
bool ParseReportTime(const QString& option, const QString& text, const QDateTime& now,
                     QDateTime* time, QString* error);
// --since and --until as given (an empty text: not given), each read as above; --until
// must be later than --since, as the records before it are the ones taken.
bool ParseReportSpan(const QString& sinceText, const QString& untilText, const QDateTime& now,
                     std::optional<QDateTime>* since, std::optional<QDateTime>* until,
                     QString* error);
