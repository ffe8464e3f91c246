// The passes that fill a page's labels and radio buttons from the language table.
#pragma once

#include <QString>

class QWidget;
class TlanguageManagement;

// Fill caption (text) and hint (tool tip) of every widget below `form` whose class is
// exactly QLabel (resp. QRadioButton), from `section` of `texts`. Keys:
// "<form>-><widget>->Caption", then "<widget>->Caption"; the same with "->Hint". The texts'
// escapes are expanded. Texts not found leave the widget as it is; a found empty text
// empties it.
void ApplyLabelTexts(const TlanguageManagement& texts, QWidget* form, const QString& section);
void ApplyRadioButtonTexts(const TlanguageManagement& texts, QWidget* form, const QString& section);
