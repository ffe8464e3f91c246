// The passes that fill a page's labels and radio buttons from the language table.
#pragma once

#include <QString>

class QLabel;
class QWidget;
class TlanguageManagement;

// Fill caption (text) and hint (tool tip) of every widget below `form` whose class is
// exactly QLabel (resp. QRadioButton), from `section` of `texts`. Keys:
// "<form>-><widget>->Caption", then "<widget>->Caption"; the same with "->Hint". The texts'
// escapes are expanded. Texts not found leave the widget as it is; a found empty text
// empties it.
void ApplyLabelTexts(const TlanguageManagement& texts, QWidget* form, const QString& section);
void ApplyRadioButtonTexts(const TlanguageManagement& texts, QWidget* form, const QString& section);

// How a workbook text shows on a label or a button: its carriage returns ("%R1", "%R2"),
// alone or before a line feed, are line breaks, as line feeds are. Qt draws a lone carriage
// return as a blank.
QString DisplayedText(const QString& text);

// Shows `text` on a plain label exactly as written: markup characters are shown, not
// interpreted, and line breaks break lines.
void SetPlainLabelText(QLabel* label, const QString& text);
