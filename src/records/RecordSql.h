// The SQL that the journal (SQLite) and the server (PostgreSQL) share: records are written,
// read back and searched for device IDs by the same statements, which differ only in the
// table's name, how a time is stored and how parameters are written.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "Record.h"

// A row of a query result, whichever database it came from.
class RecordRow {
 public:
  virtual ~RecordRow() = default;
  virtual bool IsNull(int column) const = 0;
  virtual int64_t Int(int column) const = 0;
  virtual QString Text(int column) const = 0;
};

// A value to bind to a statement: SQL NULL, a whole number or a text.
struct SqlValue {
  enum class Type { Null, Int, Text };
  Type type = Type::Null;
  int64_t number = 0;
  QString text;
};

struct RecordDialect {
  QString table;
  // The journal keeps a record's time as milliseconds since the epoch (time_ms); the server
  // as a timestamp (time), which people querying it by hand can read.
  bool timestamp = false;
  QChar parameter;  // '?' (SQLite: ?1, ?2, …) or '$' (PostgreSQL: $1, $2, …)

  // The record's time in milliseconds since the epoch, of the table aliased `alias`.
  QString TimeMs(const QString& alias) const;
  // The time column, for comparing and ordering.
  QString TimeColumn(const QString& alias) const;
  // The time given as milliseconds in parameter `n`, for comparing with TimeColumn.
  QString TimeFromMs(int n) const;
  QString Parameter(int n) const { return parameter + QString::number(n); }
};
RecordDialect JournalDialect();
RecordDialect ServerDialect();

// The record columns as stored, in the order of RecordValues: the station log's columns
// and the record's own (RecordCsvHeader), the time as time_ms or time and its utc_offset.
QStringList RecordColumnNames(const RecordDialect& dialect);
// The record's values in that order, its time as milliseconds since the epoch.
std::vector<SqlValue> RecordValues(const StationRecord& record);

// SELECT of the record columns in the order ReadRecord reads them, of the records of one
// station (parameter 1; an empty text: every station) whose time is at or after parameter
// 2 and, unless parameter 3 is NULL, before parameter 3 (milliseconds since the epoch),
// oldest first.
QString SelectRecordsSql(const RecordDialect& dialect);
inline constexpr int kRecordColumnCount = 21;
StationRecord ReadRecord(const RecordRow& row);

// The latest record of another receiver that holds the `kind` ID `record` just paired,
// with its parameters. A receiver holds the ID it left the station with (whether it paired
// there or came with it) until a later record of the same receiver shows another one.
// Another receiver: where both have serial numbers, one with another serial number (or
// vendor or product); where neither has one, they cannot be told apart, so every other
// record counts, unless this receiver already held the ID when it arrived (the same
// receiver paired to the same device again); where one has a serial number and the other
// none, they are different receivers.
QString HolderSql(const RecordDialect& dialect, IdKind kind);
std::vector<SqlValue> HolderParameters(const StationRecord& record, IdKind kind, uint32_t id);
IdHolder ReadHolder(const RecordRow& row);
