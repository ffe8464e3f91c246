// The language table: every text the wizard shows, read once from the text workbook and
// looked up by section and key. The passes that fill a page's labels and radio buttons
// from it live beside it, in forms/ (FormTexts.h).
//
// A missing text is never an error: GetText answers "@@".
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "LanguageStore.h"

// What the program tells the user before it ends when the folder holds no workbook.
inline constexpr const char* kWorkbookNotFoundText = "XLS File Not Found!! Closing...";

class TlanguageManagement {
 public:
  TlanguageManagement();
  ~TlanguageManagement();
  TlanguageManagement(const TlanguageManagement&) = delete;
  TlanguageManagement& operator=(const TlanguageManagement&) = delete;

  // Loads the first workbook in `folder` whose name starts with `workbookPrefix` (exactly,
  // letter case included; an empty prefix takes any) and whose extension is ".xls" in any
  // letter case. Names are taken in byte order of their file names, so the choice does not
  // depend on the file system. `langId` 0 means the user's default language.
  //
  // Returns the language column name chosen for `langId`, also when nothing was loaded.
  // With no qualifying workbook the table stays absent and WorkbookFound() is false: the
  // program then tells the user (kWorkbookNotFoundText) and ends. A workbook that cannot
  // be read is tried up to three times with a wait after each failure, for as long as
  // another attempt may read differently: a workbook that the reader refuses (not a
  // workbook, no such sheet or column) and that has not changed for a few seconds is not
  // tried again. Rows read before a failure are kept.
  QString LoadLanguageTable(const QString& folder, uint16_t langId, const QString& subSectionPath,
                            const QString& sheetName, const QString& workbookPrefix);

  // Starts reading the sheet that LoadLanguageTable(folder, .., sheetName, workbookPrefix)
  // reads, on another thread, for a program with other start-up work to do first (see
  // PrefetchWorkbookSheet); `program` empty means DefaultWorkbookReaderProgram(). Does
  // nothing when the folder holds no such workbook.
  static void PrefetchLanguageTable(const QString& folder, const QString& sheetName,
                                    const QString& workbookPrefix, const QString& program = {});

  // The text for (section, key), trying section + each shorter prefix of SubSectionPath,
  // longest first, and following "%Mapping%" aliases; "@@" when nothing is found.
  QString GetText(const QString& section, const QString& key) const;

  // The language column name of a 16-bit language identifier; 0 means the user's default.
  static QString LanguageNameOfLangId(uint16_t langId);

  // Null until LoadLanguageTable found a workbook.
  const LanguageStore* Table() const { return table_.get(); }
  // Whether one of the attempts read the whole sheet. False also when no workbook was found.
  bool SheetRead() const { return sheetRead_; }
  // Whether the last LoadLanguageTable found a workbook to read, and its path (empty when
  // none was found).
  bool WorkbookFound() const { return workbookFound_; }
  const QString& WorkbookPath() const { return workbookPath_; }
  // How many times the last LoadLanguageTable tried to read the workbook.
  int ReadAttempts() const { return attempts_; }
  // Why its last attempt failed, in plain words ("no sheet named Duet", "no column named
  // Ident"), without the read-error text's frame; empty when the sheet was read.
  const QString& ReadProblem() const { return readProblem_; }

  // Dotted path appended to section names by GetText; set by LoadLanguageTable.
  QString SubSectionPath;

  // Hooks, for tests and tools. The helper program that reads workbooks (default:
  // DefaultWorkbookReaderProgram()); the wait after a failed attempt (default: sleep);
  // where read-error texts go (default: standard error).
  void SetReaderProgram(const QString& program) { readerProgram_ = program; }
  void SetRetryWait(std::function<void(int milliseconds)> wait) { retryWait_ = std::move(wait); }
  void SetReadErrorSink(std::function<void(const QString&)> sink) { errorSink_ = std::move(sink); }

 private:
  void ReadTextSheet(const QString& path, const QString& prefix, const QString& column,
                     const QString& sheetName);
  QString FindText(const QString& section, const QString& key) const;
  bool ReadMappedText(const QString& section, const QString& key, QString* text) const;
  QString ResolveSectionMapping(const QString& section) const;

  std::unique_ptr<LanguageStore> table_;
  bool sheetRead_ = false;
  bool workbookFound_ = false;
  int attempts_ = 0;
  QString workbookPath_;
  QString readProblem_;
  QString readerProgram_;
  std::function<void(int)> retryWait_;
  std::function<void(const QString&)> errorSink_;
};

// Expands the escapes a workbook text may carry: four backslashes -> line feed, "%R1" ->
// carriage return, "%R2" -> two, "%B10".."%B35" -> 9..34 spaces, "%B1".."%B9" -> 1..9
// spaces. Letter case matters.
QString ExpandTextEscapes(const QString& text);
