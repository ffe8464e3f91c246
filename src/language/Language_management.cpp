#include "Language_management.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "FileStamp.h"
#include "Language_subroutines.h"
#include "Utils_mathcarry.h"
#include "Utils_splitstring.h"
#include "WorkbookReader.h"

namespace {

const QString kNotFound = QStringLiteral("@@");
const QString kMapping = QStringLiteral("%Mapping%");
constexpr int kAttempts = 3;
constexpr int kRetryWaitMs = 1000;
// How long after it was last written a workbook may still be on its way in (copied in
// place): as long as the attempts take.
constexpr int64_t kSettleMs = int64_t{kAttempts} * kRetryWaitMs;

struct ColumnNames {
  const char* name;
  std::initializer_list<uint16_t> ids;
};

const ColumnNames kColumns[] = {
    {"Arabic",
     {0x0401, 0x0801, 0x0C01, 0x1001, 0x1401, 0x1801, 0x1C01, 0x2001, 0x2401, 0x2801, 0x2C01,
      0x3001, 0x3401, 0x3801, 0x3C01, 0x4001}},
    {"Bulgarian", {0x0402}},
    {"ChineseT", {0x0404, 0x0C04, 0x1004}},
    {"ChineseS", {0x0804}},
    {"Czech", {0x0405}},
    {"Danish", {0x0406}},
    {"German", {0x0407, 0x0807, 0x0C07, 0x1007, 0x1407}},
    {"Greek", {0x0408}},
    {"Finnish", {0x040B}},
    {"French", {0x040C, 0x080C, 0x0C0C, 0x100C, 0x140C, 0x180C}},
    {"Hungarian", {0x040E}},
    {"Italian", {0x0410, 0x0810}},
    {"Japanese", {0x0411}},
    {"Korean", {0x0412}},
    {"Dutch", {0x0413, 0x0813}},
    {"Norwegian", {0x0414, 0x0814}},
    {"Polish", {0x0415}},
    {"Portuguese", {0x0416, 0x0816}},
    {"Romanian", {0x0418, 0x0818}},
    {"Russian", {0x0419}},
    {"Croatian", {0x041A}},
    {"Slovak", {0x041B}},
    {"Swedish", {0x041D, 0x081D}},
    {"Thai", {0x041E}},
    {"Turkish", {0x041F}},
    {"Indonesian", {0x0421}},
    {"Estonian", {0x0425}},
    {"Persian", {0x0429}},
    {"Vietnamese", {0x042A}},
    {"Azerbaijan", {0x042C, 0x082C}},
    {"Macedonian", {0x042F}},
    {"Malay", {0x043E, 0x083E}},
    {"Spanish",
     {0x080A, 0x0C0A, 0x100A, 0x140A, 0x180A, 0x1C0A, 0x200A, 0x240A, 0x280A, 0x2C0A, 0x300A,
      0x340A, 0x380A, 0x3C0A, 0x400A, 0x440A, 0x480A, 0x4C0A, 0x500A}},
};

qsizetype FindColumn(const QStringList& header, const QString& name) {
  for (qsizetype i = 0; i < header.size(); ++i) {
    if (header[i].compare(name, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

QStringList WorkbookFilesIn(const QString& folder) {
  const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
  QStringList names = dir.entryList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  // Entries we cannot even stat (a dangling link) carry no attributes at all.
  names.removeIf([&](const QString& name) {
    if (!QFileInfo::exists(dir.filePath(name))) return true;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 || name.mid(dot).toLower() != QLatin1String(".xls");
  });
  // Directory order differs between file systems; byte order of the names does not.
  std::sort(names.begin(), names.end(),
            [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
  return names;
}

// The workbook LoadLanguageTable reads from `folder`: the first name, in byte order, that
// starts with `prefix`; empty when there is none.
QString ChosenWorkbook(const QString& folder, const QString& prefix) {
  const QStringList names = WorkbookFilesIn(folder);
  const auto chosen = std::find_if(names.begin(), names.end(), [&](const QString& name) {
    return prefix.isEmpty() || name.startsWith(prefix, Qt::CaseSensitive);
  });
  if (chosen == names.end()) return QString();
  // The folder is documented to end with a delimiter; one missing must not glue the
  // folder's last name onto the workbook's.
  QString base = folder;
  if (!base.isEmpty() && !base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  return base + *chosen;
}

// Whether another attempt may read what this one could not. A refusal of the workbook's
// own bytes (not a workbook, no such sheet or column) comes back for as long as the file
// stays as it is; a file that changed during the attempt, was written so lately that a copy
// may still be under way, or is gone, may read differently next time. A reader that
// crashed, hung or could not start says nothing about the file, and is always tried again.
bool MayReadDifferently(bool refusedContent, const FileStamp& before, const QString& path) {
  if (!refusedContent) return true;
  const FileStamp now = FileStamp::Of(path);
  if (!now.exists || !(now == before)) return true;
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(now.modified.tv_sec) +
          std::chrono::nanoseconds(now.modified.tv_nsec)));
  // A time in the future (a clock set back) counts as recent.
  return std::chrono::system_clock::now() - written < std::chrono::milliseconds(kSettleMs);
}

}  // namespace

TlanguageManagement::TlanguageManagement() = default;
TlanguageManagement::~TlanguageManagement() = default;

QString TlanguageManagement::LanguageNameOfLangId(uint16_t langId) {
  if (langId == 0) langId = UserDefaultLangId();
  for (const ColumnNames& column : kColumns) {
    if (std::find(column.ids.begin(), column.ids.end(), langId) != column.ids.end()) {
      return QLatin1String(column.name);
    }
  }
  return QStringLiteral("English");
}

QString TlanguageManagement::LoadLanguageTable(const QString& folder, uint16_t langId,
                                               const QString& subSectionPath,
                                               const QString& sheetName,
                                               const QString& workbookPrefix) {
  SubSectionPath = subSectionPath;
  sheetRead_ = false;
  attempts_ = 0;
  readProblem_.clear();
  QString column = LanguageNameOfLangId(langId);
  const QString path = ChosenWorkbook(folder, workbookPrefix);
  workbookPath_ = path;
  workbookFound_ = !path.isEmpty();
  if (!workbookFound_) return column;
  table_ = std::make_unique<LanguageStore>();
  ReadTextSheet(path, workbookPrefix, TrimControls(column), sheetName);
  return column;
}

void TlanguageManagement::PrefetchLanguageTable(const QString& folder, const QString& sheetName,
                                                const QString& workbookPrefix,
                                                const QString& program) {
  const QString path = ChosenWorkbook(folder, workbookPrefix);
  if (path.isEmpty()) return;
  PrefetchWorkbookSheet(program.isEmpty() ? DefaultWorkbookReaderProgram() : program, path,
                        sheetName);
}

void TlanguageManagement::ReadTextSheet(const QString& path, const QString& prefix,
                                        const QString& column, const QString& sheetName) {
  const QString program =
      readerProgram_.isEmpty() ? DefaultWorkbookReaderProgram() : readerProgram_;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ++attempts_;
    const FileStamp stamp = FileStamp::Of(path);
    // How far the attempt got, reported with a failure: -20 until the sheet's header
    // arrives (nothing open from before, the reader's command set), then 11 steps per row,
    // so a failure in the value of the third row reads 26.
    int counter = -20;
    bool headerSeen = false;
    qsizetype identColumn = -1;
    qsizetype valueColumn = -1;
    QString section;
    QString rowError;
    const auto sink = [&](const QStringList& cells) {
      if (!headerSeen) {
        headerSeen = true;
        identColumn = FindColumn(cells, QStringLiteral("Ident"));
        valueColumn = FindColumn(cells, column);
        if (valueColumn < 0) valueColumn = FindColumn(cells, QStringLiteral("English"));
        counter = 0;
        return true;
      }
      ++counter;  // start of the row
      if (identColumn < 0 || identColumn >= cells.size()) {
        rowError = QStringLiteral("no column named Ident");
        return false;
      }
      const QString& ident = cells[identColumn];
      ++counter;  // Ident read
      ++counter;  // language column looked up
      ++counter;  // before the value
      if (valueColumn < 0) {
        rowError = column.compare(QLatin1String("English"), Qt::CaseInsensitive) == 0
                       ? QStringLiteral("no column named English")
                       : QStringLiteral("no column named %1 or English").arg(column);
        return false;
      }
      if (valueColumn >= cells.size()) {
        rowError = QStringLiteral("a row without a language cell");
        return false;
      }
      const QString& value = cells[valueColumn];
      ++counter;  // after the value
      ++counter;  // the value step done
      ++counter;  // before storing
      if (ident.startsWith(QLatin1Char('['))) {
        section = ident.mid(1, ident.size() - 2);
      } else {
        table_->WriteString(section, ident, value);
      }
      ++counter;  // after storing
      ++counter;  // the store step done
      ++counter;  // before the next row
      ++counter;  // after it
      return true;
    };
    WorkbookReadFailure failure;
    if (ReadWorkbookSheet(program, path, sheetName, sink, &failure)) {
      sheetRead_ = true;
      readProblem_.clear();
      return;
    }

    readProblem_ = rowError.isEmpty() ? failure.message : rowError;
    QString text = QStringLiteral("Excel Read Error - ") + prefix +
                   QStringLiteral(" : SheetName( ") + sheetName;
    // The error's kind and its message are two things; run together they read as one
    // word ("WorkbookSheetErrorno sheet named Duet").
    if (!rowError.isEmpty()) {
      text += QStringLiteral(" ), ErrorMsg1( WorkbookFieldError: ") + rowError;
    } else if (failure.kind == WorkbookReadFailure::Reader) {
      text += QStringLiteral(" ), ErrorMsg1( ") + failure.className + QStringLiteral(": ") +
              failure.message;
    } else if (failure.kind == WorkbookReadFailure::Other) {
      text += QStringLiteral(" ), ErrorMsg2( ") + failure.message;
    } else {
      text += QStringLiteral(" ), ErrorCode( ") +
              UnsignedDecimalText(static_cast<uint32_t>(failure.code)) +
              QStringLiteral(" ), ErrorMsg3( ") + failure.message;
    }
    text += QStringLiteral(" ), ErrorCounter( ") + DecimalText(counter) + QStringLiteral(" )");
    if (errorSink_) {
      errorSink_(text);
    } else {
      std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
    const bool refusedContent =
        !rowError.isEmpty() || (failure.kind == WorkbookReadFailure::Reader &&
                                failure.className != QLatin1String("WorkbookSandboxError"));
    if (!MayReadDifferently(refusedContent, stamp, path)) return;
    if (retryWait_) {
      retryWait_(kRetryWaitMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitMs));
    }
  }
}

QString TlanguageManagement::GetText(const QString& section, const QString& key) const {
  return FindText(section, key);
}

QString TlanguageManagement::FindText(const QString& section, const QString& key) const {
  QStringList fields;
  for (int32_t i = 0;; ++i) {
    const QString field = GetDelimitedField(SubSectionPath, QLatin1Char('.'), i);
    if (field.isEmpty()) break;
    fields << field;
  }
  for (qsizetype n = fields.size(); n >= 0; --n) {
    QString candidate = section;
    for (qsizetype i = 0; i < n; ++i) candidate += QLatin1Char('.') + fields[i];
    QString text;
    if (ReadMappedText(candidate, key, &text)) return text;
  }
  return kNotFound;
}

bool TlanguageManagement::ReadMappedText(const QString& section, const QString& key,
                                         QString* text) const {
  if (!table_) return false;
  const QString target = ResolveSectionMapping(section);
  if (target.isNull()) return false;
  *text = table_->ReadString(target, key, kNotFound);
  return *text != kNotFound;
}

// The section that finally answers for `section`; a null text when the aliases run in a
// circle, which then answers nothing.
QString TlanguageManagement::ResolveSectionMapping(const QString& section) const {
  if (!table_) return section;
  QString current = section;
  QSet<QString> visited;
  for (;;) {
    visited.insert(current.toCaseFolded());
    const QString next = table_->ReadString(current, kMapping, kNotFound);
    if (next == kNotFound) return current;
    if (visited.contains(next.toCaseFolded())) return QString();
    current = next;
  }
}

QString ExpandTextEscapes(const QString& text) {
  QString result = text;
  result.replace(QStringLiteral("\\\\\\\\"), QStringLiteral("\n"));
  result.replace(QStringLiteral("%R1"), QStringLiteral("\r"));
  result.replace(QStringLiteral("%R2"), QStringLiteral("\r\r"));
  for (int n = 10; n <= 35; ++n) {
    result.replace(QStringLiteral("%B") + QString::number(n), QString(n - 1, QLatin1Char(' ')));
  }
  for (int n = 1; n <= 9; ++n) {
    result.replace(QStringLiteral("%B") + QString::number(n), QString(n, QLatin1Char(' ')));
  }
  return result;
}
