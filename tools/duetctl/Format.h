// How duetctl writes numbers, IDs, node names and times, in text and JSON alike.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

// "FF02": four upper-case hex digits.
QString Hex4(uint16_t value);

// "439041101 (0x1A2B3C4D)".
QString IdText(uint32_t id);

// "hidraw2" before "hidraw10": runs of digits compare by value.
bool NaturalLess(const QString& a, const QString& b);

// ISO 8601 with the local offset written out ("+01:00", and "+00:00" rather than "Z").
QString LocalTimestamp(const QDateTime& time);

// "mouse" for kind 1, "keyboard" for kind 2.
QString KindName(uint8_t kind);
