// Cutting one field out of a delimited text.
#pragma once

#include <QChar>
#include <QString>
#include <cstdint>

// Field `index` (0-based) of `text` split at `delimiter`, with leading and trailing blanks and
// control characters (codes up to 32) removed. Empty fields count: ",a" has "" as field 0.
// The last character always belongs to the last field, even when it is the delimiter
// ("word." split at "." gives "word." as field 0). A field that does not exist, or a
// negative index, gives the empty text.
QString GetDelimitedField(const QString& text, QChar delimiter, int32_t index);

// `text` without its leading and trailing blanks and control characters (codes up to 32).
QString TrimControls(const QString& text);
