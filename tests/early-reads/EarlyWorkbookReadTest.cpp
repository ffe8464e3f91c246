// A workbook read started early is taken by the read it was started for, once, and only
// while the workbook is as it was; every other read runs the helper itself.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include "LanguageStore.h"
#include "Language_management.h"
#include "WorkbookReader.h"

namespace {

class EarlyWorkbookReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QFile::copy(DUET_SHIPPED_WORKBOOK, Workbook()));
    // The real helper behind a script that notes each start.
    QFile script(Helper());
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho started >> '%1'\nexec '%2' \"$@\"\n")
                     .arg(dir_.filePath("starts"), QStringLiteral(DUET_XLS_READER))
                     .toUtf8());
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }

  QString Folder() const { return dir_.path() + QLatin1Char('/'); }
  QString Workbook() const { return dir_.filePath("Duet.xls"); }
  QString Helper() const { return dir_.filePath("reader.sh"); }

  int Starts() const {
    QFile log(dir_.filePath("starts"));
    if (!log.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(log.readAll().count('\n'));
  }

  // The texts a table loaded from the folder holds, as "section/key=value" lines.
  QStringList LoadTexts() const {
    TlanguageManagement texts;
    texts.SetReaderProgram(Helper());
    texts.SetRetryWait([](int) {});
    texts.LoadLanguageTable(Folder(), 0x0409, QString(), QStringLiteral("Duet"),
                            QStringLiteral("Duet"));
    QStringList lines;
    if (!texts.Table()) return lines;
    for (const LanguageStore::Entry& e : texts.Table()->Entries())
      lines << e.section + QLatin1Char('/') + e.key + QLatin1Char('=') + e.value;
    return lines;
  }

  static bool ReadSheet(const QString& program, const QString& path, const QString& sheet) {
    return ReadWorkbookSheet(
        program, path, sheet, [](const QStringList&) { return true; }, nullptr);
  }

  QTemporaryDir dir_;
};

TEST_F(EarlyWorkbookReadTest, TheTableTakesTheEarlyReadAndHoldsTheSameTexts) {
  const QStringList direct = LoadTexts();
  ASSERT_FALSE(direct.isEmpty());
  ASSERT_EQ(Starts(), 1);

  TlanguageManagement::PrefetchLanguageTable(Folder(), QStringLiteral("Duet"),
                                             QStringLiteral("Duet"), Helper());
  EXPECT_EQ(LoadTexts(), direct);
  EXPECT_EQ(Starts(), 2);
  // Taken once: the next load reads again.
  EXPECT_EQ(LoadTexts(), direct);
  EXPECT_EQ(Starts(), 3);
}

TEST_F(EarlyWorkbookReadTest, AChangedWorkbookIsReadAgain) {
  TlanguageManagement::PrefetchLanguageTable(Folder(), QStringLiteral("Duet"),
                                             QStringLiteral("Duet"), Helper());
  {
    QFile file(Workbook());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                 QFileDevice::FileModificationTime));
  }
  EXPECT_FALSE(LoadTexts().isEmpty());
  EXPECT_EQ(Starts(), 2);
}

TEST_F(EarlyWorkbookReadTest, OtherReadsRunTheHelperThemselvesAndDropTheEarlyOne) {
  PrefetchWorkbookSheet(Helper(), Workbook(), QStringLiteral("Duet"));
  EXPECT_FALSE(ReadSheet(Helper(), Workbook(), QStringLiteral("No such sheet")));
  EXPECT_EQ(Starts(), 2);
  EXPECT_TRUE(ReadSheet(Helper(), Workbook(), QStringLiteral("Duet")));
  EXPECT_EQ(Starts(), 3);

  // Nothing of an early run leaks into a read of another program either.
  PrefetchWorkbookSheet(Helper(), Workbook(), QStringLiteral("Duet"));
  EXPECT_FALSE(ReadSheet(dir_.filePath("missing-reader"), Workbook(), QStringLiteral("Duet")));
}

}  // namespace
