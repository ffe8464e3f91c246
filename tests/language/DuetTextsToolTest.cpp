/*
 * Runs the duet-texts tool as a child process against temporary folders of fixture workbooks and
 * checks its exit code, standard output and standard error. Each test builds a WorkbookFolder,
 * passes the tool options, a folder or file, and optional section and key pairs, then compares
 * what came back. Exit code 0 is success, 1 a workbook or output failure reported on one line, and
 * 2 a usage error followed by a hint to run --help.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <functional>
#include <vector>

#include "LanguageFixture.h"

namespace {

// What one run left behind: the exit code and both streams, read in full once the process is done.
struct ToolRun {
  int exitCode;
  QByteArray out;
  QByteArray err;
};

// Starts the tool named by DUET_TEXTS_TOOL, waits at most 30 s and collects the result. A
// non-empty outputFile sends standard output to that file, so out stays empty; the /dev/full test
// uses this to make every write fail.
ToolRun DuetTexts(const QStringList& args, const QString& outputFile = {}) {
  QProcess process;
  if (!outputFile.isEmpty()) process.setStandardOutputFile(outputFile);
  process.start(QStringLiteral(DUET_TEXTS_TOOL), args);
  process.waitForFinished(30000);
  return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// With nothing after the folder, the tool dumps every entry as section, key and value separated by
// tabs, writing control characters as backslash escapes.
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
  // An empty value still gets its line, which ends in the tab.
  EXPECT_TRUE(lines.contains("Form\tlb_Empty->Caption\t"));
}

// Each section and key pair after the folder prints one line, looked up as GetText does.
// mainunit/LB_TITLE->Caption ignores letter case, Path/Deep takes sub-section A, Alias1/Later goes
// through the alias, and MainUnit/Missing prints the marker @@.
TEST(DuetTexts, LooksKeysUpLikeTheProgram) {
  WorkbookFolder folder;
  folder.Add("basic.xls", "Duet.xls");
  const ToolRun run =
      DuetTexts({"--lang", "ChineseT", "--sub-section-path", "A", folder.Path(), "mainunit",
                 "LB_TITLE->Caption", "Path", "Deep", "Alias1", "Later", "MainUnit", "Missing"});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(QString::fromUtf8(run.out), "一般標題\ndeep A\n稍後\n@@\n");
}

// --prefix picks the workbook by the start of its name, --sheet picks the sheet, and the empty
// section holds TopKey.
TEST(DuetTexts, HonoursPrefixAndSheet) {
  WorkbookFolder folder;
  folder.Add("other_sheet.xls", "Texts.xls");
  const ToolRun run = DuetTexts(
      {"--prefix", "Texts", "--sheet", "Texts", "--lang", "English", folder.Path(), "", "TopKey"});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(run.out, "top\n");
}

// A missing workbook gives exit code 1 and exactly one line on stderr. Each usage error gives exit
// code 2 and two lines: the complaint, then the --help hint.
TEST(DuetTexts, ExitCodesSayWhatWentWrong) {
  WorkbookFolder empty;
  const ToolRun missing = DuetTexts({empty.Path()});
  EXPECT_EQ(missing.exitCode, 1);
  // One message, the one with the reason: not the wizard's words before it.
  EXPECT_EQ(missing.err.count('\n'), 1) << missing.err.toStdString();
  EXPECT_TRUE(missing.err.startsWith("duet-texts: no workbook found: "));
  EXPECT_TRUE(missing.out.isEmpty());

  // No arguments, a language spelt with a hyphen, a section with no key, an unknown option, --lang
  // with no value, an empty value in either form, a value given to --help, and an unknown
  // language.
  const QStringList usageErrors[] = {{},
                                     {"--lang", "zh-TW", empty.Path()},
                                     {empty.Path(), "MainUnit"},
                                     {"--bogus", empty.Path()},
                                     {"--lang"},
                                     {"--lang", "", empty.Path()},
                                     {"--lang=", empty.Path()},
                                     {"--help=yes"},
                                     {"--lang", "Klingon", empty.Path()}};
  for (const QStringList& args : usageErrors) {
    const ToolRun run = DuetTexts(args);
    EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
    EXPECT_TRUE(run.err.endsWith("\nTry 'duet-texts --help' for more information.\n"))
        << run.err.toStdString();
    EXPECT_EQ(run.err.count('\n'), 2) << run.err.toStdString();
  }
}

// The message names the full path it tried, the folder followed by Duet.xls, together with the
// system's reason.
TEST(DuetTexts, NamesTheWorkbookItLookedForAndWhy) {
  WorkbookFolder empty;
  const ToolRun none = DuetTexts({empty.Path()});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(none.err.contains(("no workbook found: " + empty.Path() +
                                 "Duet.xls: No such file "
                                 "or directory\n")
                                    .toUtf8()))
      << none.err.toStdString();

  // A folder that does not exist is reported by the folder's own path.
  const QString gone = empty.Path() + "gone/";
  const ToolRun noFolder = DuetTexts({gone});
  EXPECT_EQ(noFolder.exitCode, 1);
  EXPECT_TRUE(noFolder.err.contains((gone + ": No such file or directory").toUtf8()))
      << noFolder.err.toStdString();

  // A workbook name that is no file to read: the reason comes once, not once per attempt.
  struct Case {
    const char* why;
    std::function<void(const QString& path)> make;
  };
  std::vector<Case> cases = {
      {"not a regular file", [](const QString& path) { QDir().mkdir(path); }},
  };
  if (geteuid() != 0) {  // root reads whatever the mode bits say
    cases.push_back({"Permission denied", [](const QString& path) {
                       QFile::copy(Fixture("basic.xls"), path);
                       // Only the owner's write bit is left, so the copy cannot be opened for
                       // reading.
                       QFile::setPermissions(path, QFile::WriteOwner);
                     }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WorkbookFolder folder;
    const QString path = folder.FilePath("Duet.xls");
    c.make(path);
    const ToolRun run = DuetTexts({folder.Path()});
    EXPECT_EQ(run.exitCode, 1);
    // The whole of stderr is this one line: the path and the reason.
    EXPECT_EQ(run.err, "duet-texts: " + path.toUtf8() + ": " + c.why + "\n");
  }
}

// What a translator gets wrong most: the workbook saved in the newer format, the program's
// Form folder named in place of Form/Texts, a workbook the reader cannot take. Each is one
// plain line that says what to do, without the program's read-error text.
TEST(DuetTexts, WorkbookMistakesSayWhatToDo) {
  // One mistake: what builds it in the folder, what is appended to the folder path on the command
  // line, and the expected start of the message.
  struct Case {
    const char* what;
    std::function<void(WorkbookFolder&)> make;
    QString given;  // relative to the folder
    QString says;   // "%1": the folder
  };
  // holds(at) returns a maker that places a good workbook in the subfolder at, so the folder that
  // is named holds no workbook itself.
  const auto holds = [](const char* at) {
    return [at](WorkbookFolder& folder) {
      QDir().mkpath(folder.FilePath(QString::fromLatin1(at)));
      folder.Add("basic.xls", QString::fromLatin1(at) + "/Duet.xls");
    };
  };
  // The damaged and no-Ident workbooks are settled, so the reader makes a single attempt and
  // reports once.
  const Case cases[] = {
      {"newer format", [](WorkbookFolder& f) { f.Add("basic.xls", "Duet.xlsx"); }, "",
       "%1Duet.xlsx: .xlsx workbooks are not read; save it as an Excel 97-2003 workbook (.xls)"},
      {"newer format named", [](WorkbookFolder& f) { f.Add("basic.xls", "Duet.XLSX"); },
       "Duet.XLSX",
       "%1Duet.XLSX: .xlsx workbooks are not read; save it as an Excel 97-2003 workbook (.xls)"},
      {"Form folder", holds("Texts"), "",
       "no workbook in %1: the program reads its texts from %1Texts/"},
      {"program folder", holds("Form/Texts"), "",
       "no workbook in %1: the program reads its texts from %1Form/Texts/"},
      {"damaged", [](WorkbookFolder& f) { f.AddText("Duet.xls").Settle("Duet.xls"); }, "",
       "%1Duet.xls: not a readable Excel 97-2003 workbook"},
      {"no Ident column",
       [](WorkbookFolder& f) { f.Add("no_ident.xls", "Duet.xls").Settle("Duet.xls"); }, "",
       "%1Duet.xls: no column named Ident"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkbookFolder folder;
    c.make(folder);
    const ToolRun run = DuetTexts({folder.Path() + c.given});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.startsWith("duet-texts: " + c.says.arg(folder.Path()).toUtf8()))
        << run.err.toStdString();
    EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    // The reader's own "Excel Read Error" text must not show through.
    EXPECT_FALSE(run.err.contains("Excel Read Error")) << run.err.toStdString();
  }
}

// Locale names choose a column: zh_TW and zh_HK.UTF-8 give the traditional text, zh_CN the
// simplified one, and de_DE or C, which have no column of their own, the English text.
TEST(DuetTexts, TakesLocaleNamesAsTheProgramDoes) {
  WorkbookFolder folder;
  folder.Add("basic.xls", "Duet.xls");
  const struct {
    const char* lang;
    const char* title;
  } cases[] = {{"zh_TW", "一般標題"},    {"zh_HK.UTF-8", "一般標題"}, {"zh_CN", "一般标题"},
               {"ChineseS", "一般标题"}, {"de_DE", "Plain title"},    {"C", "Plain title"}};
  for (const auto& c : cases) {
    // Both ways of giving an option's value, as duetctl takes them.
    for (const QStringList& lang :
         {QStringList{"--lang", c.lang}, QStringList{QStringLiteral("--lang=") + c.lang}}) {
      const ToolRun run =
          DuetTexts(lang + QStringList{folder.Path(), "MainUnit", "lb_Title->Caption"});
      EXPECT_EQ(run.exitCode, 0) << c.lang << run.err.toStdString();
      EXPECT_EQ(QString::fromUtf8(run.out), QString::fromUtf8(c.title) + "\n") << c.lang;
    }
  }
}

// --help exits with 0 and writes only to stdout, naming the language columns, the accepted locale
// spelling and every option.
TEST(DuetTexts, HelpNamesTheLanguagesAndExplainsEveryOption) {
  const ToolRun run = DuetTexts({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.err.isEmpty());
  for (const char* part :
       {"Arabic", "ChineseT", "ChineseS", "English", "Vietnamese", "zh_TW", "--prefix P",
        "FOLDER/Duet.xls", "--sheet S", "--sub-section-path", "MainUnit.A.B"}) {
    EXPECT_TRUE(run.out.contains(part)) << part;
  }
}

// /dev/full refuses every write with ENOSPC, so both the help text and a dump must notice the
// failure and exit with 1.
TEST(DuetTexts, OutputThatCannotBeWrittenFails) {
  WorkbookFolder folder;
  folder.Add("basic.xls", "Duet.xls");
  for (const QStringList& args : {QStringList{"--help"}, QStringList{folder.Path()}}) {
    const ToolRun run = DuetTexts(args, "/dev/full");
    EXPECT_EQ(run.exitCode, 1) << args.join(' ').toStdString();
    EXPECT_TRUE(run.err.contains("duet-texts: cannot write the output: No space left on device"))
        << run.err.toStdString();
  }
}

// The workbook file itself where its folder belongs is read as it is; another file is
// explained, and --prefix, which picks a workbook in a folder, has nothing to pick.
TEST(DuetTexts, ReadsAWorkbookNamedInPlaceOfItsFolder) {
  // Duet.xls, a workbook with a capitalised extension, and a plain text file.
  WorkbookFolder folder;
  folder.Add("basic.xls", "Duet.xls").Add("other_sheet.xls", "Another.XLS").AddText("notes.txt");
  ToolRun run = DuetTexts(
      {"--lang", "English", folder.FilePath("Duet.xls"), "MainUnit", "lb_Title->Caption"});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(run.out, "Plain title\n");

  // A workbook named directly need not start with the prefix; Another.XLS is read with --sheet
  // Texts.
  run = DuetTexts({"--sheet", "Texts", folder.FilePath("Another.XLS"), "", "TopKey"});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(run.out, "top\n");

  run = DuetTexts({folder.FilePath("notes.txt")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, folder.FilePath("notes.txt").prepend("duet-texts: ").toUtf8() +
                         ": a file, not a folder of workbooks (.xls files)\n");

  // --prefix only chooses among the workbooks in a folder, so giving it with a file is a usage
  // error.
  EXPECT_EQ(DuetTexts({"--prefix", "Duet", folder.FilePath("Duet.xls")}).exitCode, 2);
}

}  // namespace
