/*
 * Builds the statements and value lists that the SQLite journal and the PostgreSQL server both use
 * for station records, with RecordDialect supplying the table name, how time is stored and the
 * parameter sign. The Column enum fixes the positions shared by RecordColumnNames, RecordValues,
 * SelectRecordsSql and ReadRecord, so a column that is added or moved must change all four
 * together, along with kRecordColumnCount. Writing binds RecordValues to RecordColumnNames;
 * reading runs SelectRecordsSql and then ReadRecord; a duplicate search runs HolderSql with
 * HolderParameters and then ReadHolder.
 */
#include "RecordSql.h"

#include <QStringList>

#include "Format.h"

namespace {

// The station log's columns, the time split into the instant and its UTC offset.
enum Column {
  // Positions 0 to 20, which is kRecordColumnCount (21): RecordCsvHeader's order with utc_offset
  // inserted at index 1.
  kTimeMs,
  kUtcOffset,
  kNode,
  kVendor,
  kProduct,
  kUsagePage,
  kMouseIdBefore,
  kKeyboardIdBefore,
  kMouseIdAfter,
  kKeyboardIdAfter,
  kAngle,
  kMouse,
  kKeyboard,
  kStation,
  kSerial,
  kVersion,
  kSequence,
  kMouseDuplicate,
  kKeyboardDuplicate,
  kMouseReason,
  kKeyboardReason,
};

// A NULL column gives no ID; otherwise the stored 64-bit number is narrowed to uint32_t.
std::optional<uint32_t> OptionalId(const RecordRow& row, int column) {
  if (row.IsNull(column)) return std::nullopt;
  return uint32_t(row.Int(column));
}

// A default SqlValue{} is SQL NULL, which these helpers return for absent values.
SqlValue Int(int64_t value) {
  return {SqlValue::Type::Int, value, {}};
}
SqlValue Text(const QString& text) {
  return {SqlValue::Type::Text, 0, text};
}
// An empty serial, reason or holder is stored as SQL NULL rather than '', which HolderSql's
// "serial IS NULL" tests rely on.
SqlValue TextOrNull(const QString& text) {
  return text.isEmpty() ? SqlValue{} : Text(text);
}
SqlValue IdOrNull(const std::optional<uint32_t>& id) {
  return id ? Int(*id) : SqlValue{};
}
// Prefixed("r", "time") gives "r.time"; an empty alias gives the bare column.
QString Prefixed(const QString& alias, const QString& column) {
  return alias.isEmpty() ? column : alias + u'.' + column;
}

}  // namespace

// The journal's time_ms is returned as is; on the server a timestamp 1.5 s after the epoch gives
// extract 1.5, times 1000, which is 1500.
QString RecordDialect::TimeMs(const QString& alias) const {
  if (!timestamp) return Prefixed(alias, QStringLiteral("time_ms"));
  return QStringLiteral("(extract(epoch from %1) * 1000)::bigint")
      .arg(Prefixed(alias, QStringLiteral("time")));
}

QString RecordDialect::TimeColumn(const QString& alias) const {
  return Prefixed(alias, timestamp ? QStringLiteral("time") : QStringLiteral("time_ms"));
}

// On the server, parameter n in milliseconds is turned into a timestamptz (epoch plus n ms), so it
// compares directly with the time column.
QString RecordDialect::TimeFromMs(int n) const {
  if (!timestamp) return Parameter(n);
  return QStringLiteral("(timestamptz 'epoch' + %1::bigint * interval '1 millisecond')")
      .arg(Parameter(n));
}

RecordDialect JournalDialect() {
  return {QStringLiteral("records"), false, u'?'};
}

RecordDialect ServerDialect() {
  return {QStringLiteral("duet_station_records"), true, u'$'};
}

// For the journal, index 0 of the CSV header becomes "time_ms" and "utc_offset" is pushed in at
// index 1, shifting every later name by one to match the enum.
QStringList RecordColumnNames(const RecordDialect& dialect) {
  QStringList columns = RecordCsvHeader();
  columns[kTimeMs] = dialect.TimeColumn({});
  columns.insert(kUtcOffset, QStringLiteral("utc_offset"));
  return columns;
}

// Starts as 21 NULLs; angle stays NULL when the record has none.
std::vector<SqlValue> RecordValues(const StationRecord& r) {
  std::vector<SqlValue> values(kRecordColumnCount);
  values[kTimeMs] = Int(r.time.toMSecsSinceEpoch());
  values[kUtcOffset] = Int(r.time.offsetFromUtc());
  values[kNode] = Text(r.node);
  values[kVendor] = Text(Hex4(r.vendor));
  values[kProduct] = Text(Hex4(r.product));
  values[kUsagePage] = Text(Hex4(r.usagePage));
  values[kMouseIdBefore] = IdOrNull(r.mouseIdBefore);
  values[kKeyboardIdBefore] = IdOrNull(r.keyboardIdBefore);
  values[kMouseIdAfter] = IdOrNull(r.mouseIdAfter);
  values[kKeyboardIdAfter] = IdOrNull(r.keyboardIdAfter);
  if (r.angle) values[kAngle] = Int(*r.angle);
  values[kMouse] = Text(r.mouse);
  values[kKeyboard] = Text(r.keyboard);
  values[kStation] = Text(r.station);
  values[kSerial] = TextOrNull(r.serial);
  values[kVersion] = Text(r.version);
  values[kSequence] = Int(r.sequence);
  values[kMouseDuplicate] = TextOrNull(HolderToText(r.mouseDuplicate));
  values[kKeyboardDuplicate] = TextOrNull(HolderToText(r.keyboardDuplicate));
  values[kMouseReason] = TextOrNull(r.mouseReason);
  values[kKeyboardReason] = TextOrNull(r.keyboardReason);
  return values;
}

// The time column is replaced by the TimeMs expression, so ReadRecord always gets milliseconds
// whichever dialect ran the query.
QString SelectRecordsSql(const RecordDialect& d) {
  QStringList columns = RecordColumnNames(d);
  columns[kTimeMs] = d.TimeMs({});
  // The server learns the type of a parameter from its use: the NULL test names it too.
  const QString until = d.Parameter(3) + (d.timestamp ? QStringLiteral("::bigint") : QString());
  // An empty parameter 1 matches every station; ordering by station and sequence after time keeps
  // records with equal times in a stable order.
  return QStringLiteral(
             "SELECT %1 FROM %2 WHERE (%3 = '' OR station = %3) AND %4 >= %5 "
             "AND (%6 IS NULL OR %4 < %7) ORDER BY %4, station, sequence")
      .arg(columns.join(QStringLiteral(", ")), d.table, d.Parameter(1), d.TimeColumn({}),
           d.TimeFromMs(2), until, d.TimeFromMs(3));
}

// Reads by enum position, so the row must come from SelectRecordsSql's column order.
StationRecord ReadRecord(const RecordRow& row) {
  StationRecord r;
  r.station = row.Text(kStation);
  r.sequence = row.Int(kSequence);
  r.time = TimeAtOffset(row.Int(kTimeMs), int(row.Int(kUtcOffset)));
  r.node = row.Text(kNode);
  // QString::toUInt returns 0 for text that is not hex, so an unreadable vendor, product or usage
  // page reads back as 0.
  r.vendor = uint16_t(row.Text(kVendor).toUInt(nullptr, 16));
  r.product = uint16_t(row.Text(kProduct).toUInt(nullptr, 16));
  r.usagePage = uint16_t(row.Text(kUsagePage).toUInt(nullptr, 16));
  r.mouseIdBefore = OptionalId(row, kMouseIdBefore);
  r.keyboardIdBefore = OptionalId(row, kKeyboardIdBefore);
  r.mouseIdAfter = OptionalId(row, kMouseIdAfter);
  r.keyboardIdAfter = OptionalId(row, kKeyboardIdAfter);
  if (!row.IsNull(kAngle)) r.angle = int(row.Int(kAngle));
  r.mouse = row.Text(kMouse);
  r.keyboard = row.Text(kKeyboard);
  r.serial = row.Text(kSerial);
  r.version = row.Text(kVersion);
  r.mouseDuplicate = HolderFromText(row.Text(kMouseDuplicate));
  r.keyboardDuplicate = HolderFromText(row.Text(kKeyboardDuplicate));
  r.mouseReason = row.Text(kMouseReason);
  r.keyboardReason = row.Text(kKeyboardReason);
  return r;
}

// NOT EXISTS drops r when a later record of the same receiver (same serial, vendor and product;
// only when r has a serial) shows a different ID, so r no longer holds it. With $2 set, r counts
// when its serial is absent or differs, or its vendor or product differs; with $2 empty, r counts
// when it has a serial, or in any case when $5 is 0. The newest match wins.
QString HolderSql(const RecordDialect& d, IdKind kind) {
  // Parameters: 1 the ID, 2 this receiver's serial number ('' for none), 3 its vendor,
  // 4 its product, 5 whether it arrived already holding the ID (1) or not (0).
  QString sql = QStringLiteral(
      "SELECT r.station, r.sequence, %TIMEMS%, r.utc_offset, r.node, r.serial "
      "FROM %TABLE% r "
      "WHERE r.%KIND%_id_after = $1 "
      "AND NOT EXISTS (SELECT 1 FROM %TABLE% l WHERE r.serial IS NOT NULL "
      "  AND l.serial = r.serial AND l.vendor = r.vendor AND l.product = r.product "
      "  AND %LTIME% > %RTIME% "
      "  AND l.%KIND%_id_after IS NOT NULL AND l.%KIND%_id_after <> r.%KIND%_id_after) "
      "AND (($2 <> '' AND (r.serial IS NULL OR r.serial <> $2 "
      "                    OR r.vendor <> $3 OR r.product <> $4)) "
      "  OR ($2 = '' AND (r.serial IS NOT NULL OR $5 = 0))) "
      "ORDER BY %RTIME% DESC LIMIT 1");
  // Each placeholder is replaced wherever it appears; $1 to $5 stay as written.
  sql.replace(QLatin1String("%TIMEMS%"), d.TimeMs(QStringLiteral("r")))
      .replace(QLatin1String("%TABLE%"), d.table)
      .replace(QLatin1String("%KIND%"), IdKindName(kind))
      .replace(QLatin1String("%LTIME%"), d.TimeColumn(QStringLiteral("l")))
      .replace(QLatin1String("%RTIME%"), d.TimeColumn(QStringLiteral("r")));
  // For the journal every '$' becomes '?', so "$1" is sent to SQLite as "?1".
  if (d.parameter != u'$') sql.replace(u'$', d.parameter);
  return sql;
}

std::vector<SqlValue> HolderParameters(const StationRecord& record, IdKind kind, uint32_t id) {
  // An unset IdBefore never equals id. Example: mouseIdBefore 0x1234 and a paired mouse ID of
  // 0x1234 give parameter 5 the value 1.
  const bool heldBefore = record.IdBefore(kind) == id;
  return {Int(id), Text(record.serial), Text(Hex4(record.vendor)), Text(Hex4(record.product)),
          Int(heldBefore ? 1 : 0)};
}

// Positions follow HolderSql's SELECT list: the time is rebuilt from the milliseconds in column 2
// and the offset in column 3.
IdHolder ReadHolder(const RecordRow& row) {
  IdHolder holder;
  holder.station = row.Text(0);
  holder.sequence = row.Int(1);
  holder.time = TimeAtOffset(row.Int(2), int(row.Int(3)));
  holder.node = row.Text(4);
  holder.serial = row.Text(5);
  return holder;
}
