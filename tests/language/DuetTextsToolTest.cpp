#include <gtest/gtest.h>

#include <QProcess>

#include "LanguageFixture.h"

namespace {

struct ToolRun {
  int exitCode;
  QByteArray out;
  QByteArray err;
};

ToolRun DuetTexts(const QStringList& args) {
  QProcess process;
  process.start(QStringLiteral(DUET_TEXTS_TOOL), args);
  process.waitForFinished(30000);
  return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

TEST(DuetTexts, DumpsEveryEntryWithEscapes) {
  WorkbookFolder folder;
  folder.Add("forms.xls", "Duet.xls");
  const ToolRun run = DuetTexts({"--lang", "English", folder.Path()});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  const QList<QByteArray> lines = run.out.split('\n');
  EXPECT_EQ(lines.first(), "Form\tTestForm->lb_Title->Caption\tqualified title");
  EXPECT_TRUE(lines.contains("Form\tControls\tline\\nfeed\\ttab\\rreturn"));
  EXPECT_TRUE(
      lines.contains("Form\tTestForm->rb_Choice->Hint\tchoose" + QByteArray(8, '\\') + "now"));
  EXPECT_TRUE(lines.contains("Form\tlb_Empty->Caption\t"));
}

TEST(DuetTexts, LooksKeysUpLikeTheProgram) {
  WorkbookFolder folder;
  folder.Add("basic.xls", "Duet.xls");
  const ToolRun run =
      DuetTexts({"--lang", "ChineseT", "--sub-section-path", "A", folder.Path(), "mainunit",
                 "LB_TITLE->Caption", "Path", "Deep", "Alias1", "Later", "MainUnit", "Missing"});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(QString::fromUtf8(run.out), "一般標題\ndeep A\n稍後\n@@\n");
}

TEST(DuetTexts, HonoursPrefixAndSheet) {
  WorkbookFolder folder;
  folder.Add("other_sheet.xls", "Texts.xls");
  const ToolRun run = DuetTexts(
      {"--prefix", "Texts", "--sheet", "Texts", "--lang", "English", folder.Path(), "", "TopKey"});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(run.out, "top\n");
}

TEST(DuetTexts, ExitCodesSayWhatWentWrong) {
  WorkbookFolder empty;
  const ToolRun missing = DuetTexts({empty.Path()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.err.contains("XLS File Not Found!! Closing..."));
  EXPECT_TRUE(missing.out.isEmpty());

  const QStringList usageErrors[] = {{},
                                     {empty.Path(), "MainUnit"},
                                     {"--bogus", empty.Path()},
                                     {"--lang"},
                                     {"--lang", "Klingon", empty.Path()}};
  for (const QStringList& args : usageErrors) {
    const ToolRun run = DuetTexts(args);
    EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
    EXPECT_TRUE(run.err.contains("usage:"));
  }
}

}  // namespace
