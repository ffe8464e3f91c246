// Where the wizard's text workbook lies and which sheet it reads: the main page loads it
// when it is created, and the start-up prefetch reads the same sheet early. Both take it
// from here, since a prefetch that looked elsewhere would only read in vain.
#pragma once

#include <QString>

struct TextWorkbook {
  QString folder;  // ends in a separator
  QString sheet;
  QString prefix;  // the start of the workbook's file name
};

// The workbook of the wizard whose executable lies in `exeFolder` (ending in a separator).
inline TextWorkbook WizardTextWorkbook(const QString& exeFolder) {
  return {exeFolder + QStringLiteral("Form/Texts/"), QStringLiteral("Duet"),
          QStringLiteral("Duet")};
}
