// duet-texts: loads a text workbook folder the way the program does, then prints every
// entry or looks keys up. For translators checking their work, and for tests.
#include <dirent.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "DuetVersion.h"
#include "Language_management.h"
#include "Language_subroutines.h"

namespace {

const char kUsage[] =
    "usage: duet-texts [--lang NAME] [--prefix P] [--sheet S] [--sub-section-path PATH]\n"
    "                  FOLDER|WORKBOOK [SECTION KEY]...\n"
    "       duet-texts --help | --version\n"
    "Loads the text workbook in FOLDER as the program does, or the WORKBOOK file named in\n"
    "its place. Without SECTION KEY pairs it prints every entry as\n"
    "section<TAB>key<TAB>value; with them, the text found for each pair (\"@@\" when there\n"
    "is none), one a line. Line feed, carriage return, tab and backslash are written as\n"
    "\\n, \\r, \\t and \\\\.\n"
    "\n"
    "  --lang NAME   the language column to read: a column name\n"
    "                  %s\n"
    "                or a locale name (zh_TW, zh_CN.UTF-8, de_DE), which picks the column\n"
    "                the program picks for that locale (ChineseT, ChineseS or English).\n"
    "                Default: from LC_ALL, LC_MESSAGES or LANG, as the program does.\n"
    "                A sheet without that column is read from its English column.\n"
    "  --prefix P    read the first .xls file (any letter case) in FOLDER whose name begins\n"
    "                with P, letter case included; an empty P takes the first .xls file.\n"
    "                Default: Duet, which finds FOLDER/Duet.xls.\n"
    "  --sheet S     the worksheet to read. Default: Duet.\n"
    "  --sub-section-path PATH\n"
    "                dotted path (A.B) tried after each SECTION, longest first: a lookup in\n"
    "                MainUnit tries MainUnit.A.B, MainUnit.A, then MainUnit. Default: none.\n"
    "\n"
    "An option's value may also follow an equals sign: --lang=zh_TW.\n"
    "\n"
    "A workbook the reader cannot read is tried again for up to 3 s while it may still be\n"
    "on its way in (changed within the last 3 s); one that has settled fails at once.\n"
    "Exit status: 0 loaded, 1 no workbook found, it could not be read, or the output could\n"
    "not be written, 2 usage.\n";

QByteArray Escaped(const QString& text) {
  QByteArray out;
  for (const char c : text.toUtf8()) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Every language column name, as --help lists them.
QByteArray ColumnNames() {
  QStringList names;
  for (uint16_t id = 1; id != 0; ++id) {
    const QString name = TlanguageManagement::LanguageNameOfLangId(id);
    if (!names.contains(name)) names << name;
  }
  names.sort();
  // Wrapped to stay within the usage text's width.
  QByteArray text;
  int width = 0;
  for (const QString& name : names) {
    if (width > 0 && width + name.size() + 2 > 62) {
      text += ",\n                  ";
      width = 0;
    } else if (width > 0) {
      text += ", ";
      width += 2;
    }
    text += name.toUtf8();
    width += static_cast<int>(name.size());
  }
  return text;
}

QByteArray UsageText() {
  return QString::asprintf(kUsage, ColumnNames().constData()).toUtf8();
}

// What was wrong in one line, and where the help is: the help itself would scroll it away.
int Usage(const char* problem) {
  std::fprintf(stderr, "duet-texts: %s\nTry 'duet-texts --help' for more information.\n", problem);
  return 2;
}

// Writes `bytes` to standard output; exit status 0, or 1 with a message when they could not
// all be written (a full disk, a closed pipe).
int Emit(const QByteArray& bytes) {
  const size_t written =
      std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  if (written == static_cast<size_t>(bytes.size()) && std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "duet-texts: cannot write the output: %s\n", std::strerror(errno));
  return 1;
}

// A POSIX locale name: language[_TERRITORY][.codeset][@modifier], or C / POSIX.
bool IsLocaleName(const QString& name) {
  static const QRegularExpression form(
      QStringLiteral("^(C|POSIX|[a-z]{2,3}(_[A-Z]{2})?)(\\.[A-Za-z0-9_-]+)?(@[A-Za-z0-9]+)?$"));
  return form.match(name).hasMatch();
}

// The column the program reads when its locale is `locale`.
QString ColumnOfLocale(const QString& locale) {
  SetLocaleEnvironmentHook(
      [&](const char* variable) { return qstrcmp(variable, "LC_ALL") == 0 ? locale : QString(); });
  QString name = DefaultLanguageName(QString());
  SetLocaleEnvironmentHook({});
  return name;
}

// The files in `folder` whose names begin with `prefix` (letter case included) and end in
// `extension` (any letter case), in name order.
QStringList FilesLike(const QString& folder, const QString& prefix, const QString& extension) {
  QStringList found;
  for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
    if (name.startsWith(prefix) && name.endsWith(extension, Qt::CaseInsensitive)) found << name;
  }
  return found;
}

// A workbook saved in the newer format is not read; the translator needs to hear how to
// save it so that it is.
QByteArray NewerFormat(const QString& path) {
  return QFile::encodeName(path) +
         ": .xlsx workbooks are not read; save it as an Excel 97-2003 workbook (.xls)";
}

// Why no workbook qualified: the folder cannot be listed, it holds the workbook only in the
// newer format, it is a folder above the one that holds it (the program's Form/ or the
// program's own folder), or it holds no such file.
QByteArray WhyNoWorkbook(const QString& folder, const QString& prefix) {
  const QByteArray path = QFile::encodeName(folder);
  DIR* dir = opendir(path.constData());
  if (!dir) {
    const int error = errno;
    return path + ": " + std::strerror(error);
  }
  closedir(dir);
  if (const QStringList newer = FilesLike(folder, prefix, QStringLiteral(".xlsx"));
      !newer.isEmpty()) {
    return NewerFormat(folder + newer.first());
  }
  for (const char* below : {"Texts/", "Form/Texts/"}) {
    const QString texts = folder + QLatin1String(below);
    if (!FilesLike(texts, prefix, QStringLiteral(".xls")).isEmpty()) {
      return "no workbook in " + path + ": the program reads its texts from " +
             QFile::encodeName(texts);
    }
  }
  const QString looked =
      folder + (prefix.isEmpty() ? QStringLiteral("*") : prefix) + QStringLiteral(".xls");
  return "no workbook found: " + QFile::encodeName(looked) + ": " + std::strerror(ENOENT);
}

// Why the workbook could not be read, in the reader's words, without the path twice.
QByteArray WhyUnread(const TlanguageManagement& texts) {
  const QString& path = texts.WorkbookPath();
  QString problem = texts.ReadProblem();
  if (problem.startsWith(path + QStringLiteral(": "))) problem.remove(0, path.size() + 2);
  return QFile::encodeName(path) + ": " + problem.toLocal8Bit();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();

  QString language;
  QString prefix = QStringLiteral("Duet");
  bool prefixGiven = false;
  QString sheet = QStringLiteral("Duet");
  QString subSectionPath;
  QStringList positional;
  for (qsizetype i = 1; i < args.size(); ++i) {
    QString arg = args[i];
    if (arg == QLatin1String("--")) {
      positional += args.mid(i + 1);
      break;
    }
    if (!arg.startsWith(QLatin1Char('-')) || arg.size() == 1) {
      positional << arg;
      continue;
    }
    // "--lang=zh_TW" as well as "--lang zh_TW".
    std::optional<QString> inline_;
    if (const qsizetype equals = arg.indexOf(QLatin1Char('='));
        arg.startsWith("--") && equals > 0) {
      inline_ = arg.mid(equals + 1);
      arg.truncate(equals);
    }
    const auto value = [&](QString* target) {
      if (inline_) {
        *target = *inline_;
      } else if (i + 1 < args.size()) {
        *target = args[++i];
      } else {
        return false;
      }
      return true;
    };
    const bool flag = arg == QLatin1String("--help") || arg == QLatin1String("-h") ||
                      arg == QLatin1String("--version");
    if (flag && inline_) {
      return Usage((arg.toLocal8Bit() + " takes no value").constData());
    } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      return Emit(UsageText());
    } else if (arg == QLatin1String("--version")) {
      return PrintVersion("duet-texts");
    } else if (arg == QLatin1String("--lang")) {
      if (!value(&language) || language.isEmpty()) return Usage("--lang needs a language name");
    } else if (arg == QLatin1String("--prefix")) {
      if (!value(&prefix)) return Usage("--prefix needs a value");
      prefixGiven = true;
    } else if (arg == QLatin1String("--sheet")) {
      if (!value(&sheet)) return Usage("--sheet needs a value");
    } else if (arg == QLatin1String("--sub-section-path")) {
      if (!value(&subSectionPath)) return Usage("--sub-section-path needs a value");
    } else {
      return Usage(("unrecognized option '" + arg.toLocal8Bit() + "'").constData());
    }
  }
  if (positional.isEmpty()) return Usage("FOLDER is missing");
  if (positional.size() % 2 == 0) return Usage("every SECTION needs a KEY");

  QString name = DefaultLanguageName(language);
  uint16_t langId = LangIdOfLanguageName(name);
  if (TlanguageManagement::LanguageNameOfLangId(langId) != name) {
    // An unknown name would quietly read English; a translator would rather hear about it.
    if (!IsLocaleName(language)) {
      return Usage(("unknown language " + language.toLocal8Bit()).constData());
    }
    name = ColumnOfLocale(language);
    langId = LangIdOfLanguageName(name);
  }

  QString folder = positional.first();
  // A workbook named in place of its folder is read as it is.
  if (const QFileInfo given(folder); given.isFile()) {
    if (given.fileName().endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) {
      std::fprintf(stderr, "duet-texts: %s\n", NewerFormat(folder).constData());
      return 1;
    }
    if (!given.fileName().endsWith(QLatin1String(".xls"), Qt::CaseInsensitive)) {
      std::fprintf(stderr, "duet-texts: %s: a file, not a folder of workbooks (.xls files)\n",
                   QFile::encodeName(folder).constData());
      return 1;
    }
    if (prefixGiven) return Usage("--prefix picks a workbook in a FOLDER, not a workbook file");
    folder = given.path();
    prefix = given.fileName();
  }
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');

  TlanguageManagement texts;
  // The program's read-error text is for its log; the translator hears the reason once, in
  // plain words, after the last attempt.
  texts.SetReadErrorSink([](const QString&) {});
  texts.LoadLanguageTable(folder, langId, subSectionPath, sheet, prefix);
  // The program would say kWorkbookNotFoundText in a message box; a translator at a
  // terminal is better served by where it looked and why it found nothing.
  if (!texts.WorkbookFound()) {
    std::fprintf(stderr, "duet-texts: %s\n", WhyNoWorkbook(folder, prefix).constData());
    return 1;
  }
  if (!texts.SheetRead()) {
    std::fprintf(stderr, "duet-texts: %s\n", WhyUnread(texts).constData());
    return 1;
  }

  QByteArray out;
  if (positional.size() == 1) {
    for (const LanguageStore::Entry& entry : texts.Table()->Entries()) {
      out +=
          Escaped(entry.section) + '\t' + Escaped(entry.key) + '\t' + Escaped(entry.value) + '\n';
    }
  } else {
    for (qsizetype i = 1; i + 1 < positional.size(); i += 2) {
      out += Escaped(texts.GetText(positional[i], positional[i + 1])) + '\n';
    }
  }
  return Emit(out);
}
