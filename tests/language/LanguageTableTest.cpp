#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "LanguageFixture.h"

namespace {

TEST(LanguageStore, ComparesSectionsAndKeysWithoutLetterCase) {
  LanguageStore store;
  store.WriteString("MainUnit", "lb_Title->Caption", "one");
  store.WriteString("MAINUNIT", "LB_TITLE->caption", "two");
  store.WriteString("", "", "empty names are names");
  EXPECT_EQ(store.ReadString("mainunit", "LB_Title->Caption", "@@"), "two");
  EXPECT_EQ(store.ReadString("", "", "@@"), "empty names are names");
  EXPECT_EQ(store.ReadString("MainUnit", "other", "dflt"), "dflt");
  EXPECT_EQ(store.ReadString("Other", "lb_Title->Caption", "dflt"), "dflt");
  // Spelling of the first write, value of the last.
  const auto entries = store.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].section, "MainUnit");
  EXPECT_EQ(entries[0].key, "lb_Title->Caption");
  EXPECT_EQ(entries[0].value, "two");
}

TEST(LanguageTable, AnswersNotFoundBeforeLoading) {
  TlanguageManagement texts;
  EXPECT_EQ(texts.GetText("MainUnit", "lb_Title->Caption"), "@@");
  EXPECT_EQ(texts.Table(), nullptr);
}

// The same table written by xlwt and by our own BIFF8 writer must read the same.
class TableRules : public ::testing::TestWithParam<const char*> {
 protected:
  void Load(uint16_t langId, const QString& subSectionPath = {}) {
    folder.Add(GetParam(), "Duet.xls");
    column = table.texts.LoadLanguageTable(folder.Path(), langId, subSectionPath, "Duet", "Duet");
    ASSERT_TRUE(table.texts.SheetRead()) << table.errors.join('\n').toStdString();
  }
  QString Text(const char* section, const char* key) { return table.texts.GetText(section, key); }

  WorkbookFolder folder;
  TestTable table;
  QString column;
};

TEST_P(TableRules, StoresRowsUnderTheirSections) {
  Load(0x0409);
  EXPECT_EQ(column, "English");
  EXPECT_TRUE(table.errors.isEmpty());
  EXPECT_EQ(Text("", "TopKey"), "top");
  EXPECT_EQ(Text("MainUnit", "lb_Title->Caption"), "Plain title");
  EXPECT_EQ(Text("MainUnit", "MainForm->lb_Title->Caption"), "Main title");
  EXPECT_EQ(Text("MainUnit", "Dup"), "second");
  EXPECT_EQ(Text("MainUnit", "Empty"), "");
  EXPECT_EQ(Text("MainUnit", "Marker"), "@@");
  EXPECT_EQ(Text("MainUnit", "Number"), "42");
  EXPECT_EQ(Text("MainUnit", "Fraction"), "1.5");
  EXPECT_EQ(Text("MainUnit", "Later"), "later");  // the section continued further down
  EXPECT_EQ(Text("mainunit", "LB_TITLE->CAPTION"), "Plain title");
  EXPECT_EQ(Text("MainUnit", "Missing"), "@@");
  EXPECT_EQ(Text("Missing", "Dup"), "@@");
  // "[MousePair" has no closing bracket: its last letter goes instead.
  EXPECT_EQ(Text("MousePai", "Half"), "half");
  EXPECT_EQ(Text("MousePair", "Half"), "@@");
  // "[" and "[]" both open the section with the empty name.
  EXPECT_EQ(Text("", "Unnamed"), "unnamed");
  EXPECT_EQ(Text("", "Bracketed"), "bracketed");
  // Texts are stored as written; escapes are the form passes' business.
  EXPECT_EQ(Text("Escapes", "Raw"), "a\\\\\\\\b%B12c");
}

TEST_P(TableRules, FollowsAliasesAndStopsCycles) {
  Load(0x0409);
  // Alias1 -> Alias2 -> mainunit, in any letter case, for every key.
  EXPECT_EQ(Text("Alias1", "Later"), "later");
  EXPECT_EQ(Text("alias2", "Dup"), "second");
  // An alias answers from its target only, even for keys it holds itself.
  EXPECT_EQ(Text("Alias1", "OwnKey"), "@@");
  EXPECT_EQ(Text("CycleA", "Key"), "@@");
  EXPECT_EQ(Text("CycleB", "Anything"), "@@");
}

TEST_P(TableRules, ReadsTheChosenLanguageColumnInAnyLetterCase) {
  Load(0x0404);
  EXPECT_EQ(column, "ChineseT");
  EXPECT_EQ(Text("MainUnit", "lb_Title->Caption"), "一般標題");
  EXPECT_EQ(Text("MainUnit", "Empty"), "空");
  // The alias itself is a text of the chosen column.
  EXPECT_EQ(Text("Lang", "Half"), "半");
}

TEST_P(TableRules, HeaderSpelledInOtherLetterCaseStillMatches) {
  Load(0x0804);  // the fixture's header says "chineses"
  EXPECT_EQ(Text("MainUnit", "lb_Title->Caption"), "一般标题");
  EXPECT_EQ(Text("Lang", "Later"), "稍后");
}

TEST_P(TableRules, TriesSubSectionsLongestFirst) {
  const std::pair<const char*, const char*> cases[] = {
      {"A.B", "deep AB"}, {"A", "deep A"}, {"", "plain"}, {"C.D", "plain"}, {"A.C", "deep A"}};
  for (const auto& [path, expected] : cases) {
    TestTable fresh;
    WorkbookFolder where;
    where.Add(GetParam(), "Duet.xls");
    fresh.texts.LoadLanguageTable(where.Path(), 0x0409, path, "Duet", "Duet");
    EXPECT_EQ(fresh.texts.SubSectionPath, path);
    EXPECT_EQ(fresh.texts.GetText("Path", "Deep"), expected) << path;
    EXPECT_EQ(fresh.texts.GetText("Path", "Only"), "only plain") << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, TableRules, ::testing::Values("basic.xls", "handmade.xls"));

TEST(LanguageTable, FallsBackToTheEnglishColumn) {
  WorkbookFolder folder;
  folder.Add("english_only.xls", "Duet.xls");
  TestTable table;
  EXPECT_EQ(table.texts.LoadLanguageTable(folder.Path(), 0x0404, "", "Duet", "Duet"), "ChineseT");
  EXPECT_EQ(table.texts.GetText("MainUnit", "Key"), "english value");
}

// Outcome of loading one folder: which message, which workbook, how many failures.
struct ListingCase {
  const char* what;
  std::vector<std::pair<const char*, const char*>> files;  // fixture, name in the folder
  const char* prefix;
  bool found;
  const char* key;       // looked up in "MainUnit" afterwards
  const char* expected;  // what it gives
};

TEST(LanguageTable, PicksTheFirstQualifyingWorkbook) {
  const ListingCase cases[] = {
      {"nothing at all", {}, "Duet", false, "Key", "@@"},
      {"only other extensions",
       {{"english_only.xls", "Duet.xlsx"}, {"english_only.xls", "Duet.txt"}},
       "Duet",
       false,
       "Key",
       "@@"},
      {"prefix in other letter case",
       {{"english_only.xls", "duet.xls"}},
       "Duet",
       false,
       "Key",
       "@@"},
      {"extension in capitals",
       {{"english_only.xls", "Duet.XLS"}},
       "Duet",
       true,
       "Key",
       "english value"},
      {"first of two in name order",
       {{"english_only.xls", "Duet_b.xls"}, {"basic.xls", "Duet_a.xls"}},
       "Duet",
       true,
       "Later",
       "later"},
      {"empty prefix takes any",
       {{"english_only.xls", "zz.xls"}, {"basic.xls", "Aa.xls"}},
       "",
       true,
       "Later",
       "later"},
      {"prefix longer than the name", {{"english_only.xls", "Du.xls"}}, "Duet", false, "Key", "@@"},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.what);
    WorkbookFolder folder;
    for (const auto& [fixture, name] : c.files) folder.Add(fixture, name);
    TestTable table;
    table.texts.LoadLanguageTable(folder.Path(), 0x0409, "", "Duet", c.prefix);
    EXPECT_EQ(table.texts.WorkbookFound(), c.found);
    EXPECT_EQ(table.texts.Table() != nullptr, c.found);
    EXPECT_EQ(table.texts.GetText("MainUnit", c.key), c.expected);
  }
}

TEST(LanguageTable, SkipsDanglingLinksButNotFolders) {
  WorkbookFolder folder;
  ASSERT_TRUE(QFile::link(folder.FilePath("gone.xls"), folder.FilePath("Duet0.xls")));
  ASSERT_TRUE(QDir(folder.FilePath("")).mkdir("Duet1.xls"));
  folder.Add("english_only.xls", "Duet2.xls");
  TestTable table;
  table.texts.LoadLanguageTable(folder.Path(), 0x0409, "", "Duet", "Duet");
  // The folder qualifies by name and is tried; Duet2.xls is never reached.
  EXPECT_TRUE(table.texts.WorkbookFound());
  EXPECT_EQ(table.errors.size(), 3);
  EXPECT_EQ(table.texts.GetText("MainUnit", "Key"), "@@");
  EXPECT_NE(table.texts.Table(), nullptr);
}

struct FailureCase {
  const char* fixture;
  const char* reader;  // nullptr: the real helper
  const char* errorStart;
  const char* counter;
};

TEST(LanguageTable, FailedAttemptsAreRetriedAndReported) {
  const FailureCase cases[] = {
      // Neither the chosen column nor English: the first row fails at its value.
      {"no_language.xls", nullptr,
       "Excel Read Error - Duet : SheetName( Duet ), ErrorMsg1( WorkbookFieldError", "4"},
      {"no_ident.xls", nullptr, "Excel Read Error - Duet : SheetName( Duet ), ErrorMsg1( ", "1"},
      {"other_sheet.xls", nullptr,
       "Excel Read Error - Duet : SheetName( Duet ), ErrorMsg1( WorkbookSheetError", "-20"},
      {"basic.xls", "/nonexistent/duet-xls-reader",
       "Excel Read Error - Duet : SheetName( Duet ), ErrorCode( 2 ), ErrorMsg3( ", "-20"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    WorkbookFolder folder;
    folder.Add(c.fixture, "Duet.xls");
    TestTable table;
    if (c.reader) table.texts.SetReaderProgram(c.reader);
    table.texts.LoadLanguageTable(folder.Path(), 0x0404, "", "Duet", "Duet");
    EXPECT_FALSE(table.texts.SheetRead());
    EXPECT_EQ(table.waits, std::vector<int>({1000, 1000, 1000}));
    ASSERT_EQ(table.errors.size(), 3);
    for (const QString& error : table.errors) {
      EXPECT_TRUE(error.startsWith(c.errorStart)) << error.toStdString();
      EXPECT_TRUE(error.endsWith(QStringLiteral(" ), ErrorCounter( %1 )").arg(c.counter)))
          << error.toStdString();
    }
    ASSERT_NE(table.texts.Table(), nullptr);
    EXPECT_TRUE(table.texts.Table()->IsEmpty());
  }
}

// A workbook that the reader refuses reads no better a second later unless it changes: once
// it has settled (not written for a while), one attempt says all. A reader that could not
// even start says nothing about the workbook, and is tried again.
TEST(LanguageTable, ASettledWorkbookThatCannotBeReadIsNotTriedAgain) {
  const struct {
    const char* why;
    const char* fixture;  // nullptr: a text file
    const char* reader;   // nullptr: the real helper
    int attempts;
  } cases[] = {
      {"no such sheet", "other_sheet.xls", nullptr, 1},
      {"not a workbook", nullptr, nullptr, 1},
      {"no Ident column", "no_ident.xls", nullptr, 1},
      {"no reader", "basic.xls", "/nonexistent/duet-xls-reader", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    WorkbookFolder folder;
    if (c.fixture) {
      folder.Add(c.fixture, "Duet.xls");
    } else {
      folder.AddText("Duet.xls");
    }
    folder.Settle("Duet.xls");
    TestTable table;
    if (c.reader) table.texts.SetReaderProgram(c.reader);
    table.texts.LoadLanguageTable(folder.Path(), 0x0409, "", "Duet", "Duet");
    EXPECT_FALSE(table.texts.SheetRead());
    EXPECT_EQ(table.texts.ReadAttempts(), c.attempts);
    EXPECT_EQ(table.errors.size(), c.attempts);
    EXPECT_EQ(table.waits.size(), static_cast<size_t>(c.attempts == 1 ? 0 : c.attempts));
  }
}

}  // namespace
