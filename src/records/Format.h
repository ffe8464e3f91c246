// How duetctl writes numbers, IDs, node names, times and CSV cells, in text, JSON and the
// station's records alike: one definition each, shared by the commands and the records.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// "FF02": four upper-case hex digits.
QString Hex4(uint16_t value);

// "439041101 (0x1A2B3C4D)".
QString IdText(uint32_t id);

// "hidraw2" before "hidraw10": runs of digits compare by value.
bool NaturalLess(const QString& a, const QString& b);

// ISO 8601 with the offset of `time` written out ("+01:00", and "+00:00" rather than "Z").
QString LocalTimestamp(const QDateTime& time);

// One CSV line ending in CRLF; a field holding a quote, a comma or a line break is quoted.
// A field that a spreadsheet would run as a formula (it begins with =, +, -, @, a tab or a
// CR) gets a leading ' so that it shows as text; a plain number ("-5", "+1.5") stays.
QString CsvLine(const QStringList& fields);
// An ID as a CSV cell: the number, or empty when it could not be read.
QString IdCell(const std::optional<uint32_t>& id);

// One JSON object on one line, as scripts read it.
QString JsonLine(const QJsonObject& object);
// An ID as a JSON value: the number, or null when it could not be read.
QJsonValue IdValue(const std::optional<uint32_t>& id);
