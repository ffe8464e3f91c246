/*
 * Checks the shipped workbook against what the program needs. For each of three language
 * identifiers it loads that column from the shipped folder and requires the sheet to read. It then
 * requires every key in kPageKeys, and every key parsed from the text source, to come back
 * non-empty and not "@@". A second test requires the two Chinese columns to hold Han characters
 * that the English column lacks, and to differ from each other.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include "LanguageFixture.h"

namespace {

// Every key the pages look up: caption keys of their labels and radio buttons, and the
// texts they fetch themselves.
const std::pair<const char*, std::vector<const char*>> kPageKeys[] = {
    {"MainUnit",
     {"MainForm->lb_Title->Caption", "MainForm->lb_Tips->Caption", "MainForm->lb_RedTips->Caption",
      "MainForm->lb_DeviceArrival->Caption", "MainForm->rb_KeyboardPair->Caption",
      "MainForm->rb_MousePair->Caption", "advcb_Model", "advspbtn_Next", "DeviceArrival",
      "DeviceRemove", "Tips", "Tips1", "Tips2", "Tips3", "Tips4"}},
    {"MousePair",
     {"MousePairForm->lb_Title->Caption", "MousePairForm->lb_HoldMR->Caption",
      "MousePairForm->lb_SetBattery->Caption", "htmlb_PairStep", "advspbtn_Back"}},
    {"KeyboardPair",
     {"KeyboardPairForm->lb_Title->Caption", "KeyboardPairForm->lb_TakeBattery->Caption",
      "KeyboardPairForm->lb_SetBattery->Caption", "htmlb_PairStep", "advspbtn_Back"}},
    {"MouseCheck",
     {"MouseCheckForm->lb_Title->Caption", "MouseCheckForm->rb_Success->Caption",
      "MouseCheckForm->rb_Fail->Caption", "htmlb_PairStep", "advspbtn_Next", "advspbtn_Back"}},
    {"KeyboardCheck",
     {"KeyboardCheckForm->lb_Title->Caption", "KeyboardCheckForm->rb_Success->Caption",
      "KeyboardCheckForm->rb_Fail->Caption", "htmlb_PairStep", "advspbtn_Next", "advspbtn_Back"}},
    {"PairFinish",
     {"FinishForm->lb_MouseTitle->Caption", "FinishForm->lb_KeyboardTitle->Caption", "htmlb_Mouse",
      "htmlb_Keyboard", "advspbtn_Finish", "advspbtn_Back"}},
};

// The three identifiers that the language-name tests map to English, ChineseT and ChineseS; each
// selects one column of the workbook.
const uint16_t kShippedLanguages[] = {0x0409, 0x0404, 0x0804};

// (section, key) of every entry of the text source.
std::vector<std::pair<QString, QString>> SourceKeys() {
  // Stays empty when the source cannot be opened, which the caller's ASSERT_FALSE turns into a
  // test failure rather than a silent pass.
  std::vector<std::pair<QString, QString>> keys;
  QFile file(DUET_TEXTS_SOURCE);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return keys;
  QTextStream in(&file);
  QString section;
  while (!in.atEnd()) {
    const QString line = in.readLine();
    // Blank and '#' lines are skipped first, so line.front() below is never called on an empty
    // line.
    if (line.trimmed().isEmpty() || line.trimmed().startsWith('#')) continue;
    if (line.startsWith('[')) {
      // Drops the first and last character, so "[MainUnit]" becomes "MainUnit"; that section
      // applies to every key line until the next bracket line.
      section = line.mid(1, line.size() - 2);
    } else if (!line.front().isSpace()) {
      // Only unindented lines are keys, and the whole line is the key; indented lines are skipped.
      keys.emplace_back(section, line);
    }
  }
  return keys;
}

TEST(ShippedWorkbook, HoldsEveryPageKeyInEveryLanguage) {
  for (uint16_t langId : kShippedLanguages) {
    TestTable table;
    const QString column = table.texts.LoadLanguageTable(
        QStringLiteral(DUET_SHIPPED_WORKBOOK_FOLDER "/"), langId, "", "Duet", "Duet");
    // Puts the loaded column's name into every failure message of this pass.
    SCOPED_TRACE(column.toStdString());
    ASSERT_TRUE(table.texts.SheetRead()) << table.errors.join('\n').toStdString();
    for (const auto& [section, keys] : kPageKeys) {
      for (const char* key : keys) {
        const QString text = table.texts.GetText(section, key);
        EXPECT_FALSE(text.isEmpty()) << section << " " << key;
        EXPECT_NE(text, "@@") << section << " " << key;
      }
    }
    // Parsed again for each language, so each pass checks the full source against that column.
    const auto sourceKeys = SourceKeys();
    ASSERT_FALSE(sourceKeys.empty());
    for (const auto& [section, key] : sourceKeys) {
      const QString text = table.texts.GetText(section, key);
      EXPECT_FALSE(text.isEmpty() || text == "@@")
          << section.toStdString() << " " << key.toStdString();
    }
  }
}

TEST(ShippedWorkbook, ChineseColumnsAreTranslated) {
  TestTable english, traditional, simplified;
  const QString folder = QStringLiteral(DUET_SHIPPED_WORKBOOK_FOLDER "/");
  english.texts.LoadLanguageTable(folder, 0x0409, "", "Duet", "Duet");
  traditional.texts.LoadLanguageTable(folder, 0x0404, "", "Duet", "Duet");
  simplified.texts.LoadLanguageTable(folder, 0x0804, "", "Duet", "Duet");
  const QRegularExpression han(QStringLiteral("\\p{Han}"));
  // Only these MainUnit texts are compared, and each must differ between traditional and
  // simplified, not merely contain Han characters.
  for (const char* key : {"Tips1", "Tips2", "Tips3", "Tips4", "DeviceArrival"}) {
    EXPECT_FALSE(english.texts.GetText("MainUnit", key).contains(han)) << key;
    EXPECT_TRUE(traditional.texts.GetText("MainUnit", key).contains(han)) << key;
    EXPECT_TRUE(simplified.texts.GetText("MainUnit", key).contains(han)) << key;
    EXPECT_NE(traditional.texts.GetText("MainUnit", key), simplified.texts.GetText("MainUnit", key))
        << key;
  }
}

}  // namespace
