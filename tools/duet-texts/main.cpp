// duet-texts: loads a text workbook folder the way the program does, then prints every
// entry or looks keys up. For translators checking their work, and for tests.
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "Language_management.h"
#include "Language_subroutines.h"

namespace {

const char kUsage[] =
    "usage: duet-texts [--lang NAME] [--prefix P] [--sheet S] [--sub-section-path PATH]\n"
    "                  FOLDER [SECTION KEY]...\n"
    "Loads the text workbook in FOLDER as the program does. Without SECTION KEY pairs it\n"
    "prints every entry as section<TAB>key<TAB>value; with them, the text found for each\n"
    "pair (\"@@\" when there is none), one a line. Line feed, carriage return, tab and\n"
    "backslash are written as \\n, \\r, \\t and \\\\.\n"
    "Exit status: 0 loaded, 1 no workbook found or it could not be read, 2 usage.\n";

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

int Usage(const char* problem) {
  std::fprintf(stderr, "duet-texts: %s\n%s", problem, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();

  QString language;
  QString prefix = QStringLiteral("Duet");
  QString sheet = QStringLiteral("Duet");
  QString subSectionPath;
  QStringList positional;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& arg = args[i];
    const auto value = [&](QString* target) {
      if (i + 1 >= args.size()) return false;
      *target = args[++i];
      return true;
    };
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == QLatin1String("--lang")) {
      if (!value(&language)) return Usage("--lang needs a language name");
    } else if (arg == QLatin1String("--prefix")) {
      if (!value(&prefix)) return Usage("--prefix needs a value");
    } else if (arg == QLatin1String("--sheet")) {
      if (!value(&sheet)) return Usage("--sheet needs a value");
    } else if (arg == QLatin1String("--sub-section-path")) {
      if (!value(&subSectionPath)) return Usage("--sub-section-path needs a value");
    } else if (arg == QLatin1String("--")) {
      positional += args.mid(i + 1);
      break;
    } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
      return Usage(("unknown option " + arg.toLocal8Bit()).constData());
    } else {
      positional << arg;
    }
  }
  if (positional.isEmpty()) return Usage("FOLDER is missing");
  if (positional.size() % 2 == 0) return Usage("every SECTION needs a KEY");

  const QString name = DefaultLanguageName(language);
  const uint16_t langId = LangIdOfLanguageName(name);
  // An unknown name would quietly read English; a translator would rather hear about it.
  if (TlanguageManagement::LanguageNameOfLangId(langId) != name) {
    return Usage(("unknown language " + language.toLocal8Bit()).constData());
  }

  TlanguageManagement texts;
  QString folder = positional.first();
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  texts.LoadLanguageTable(folder, langId, subSectionPath, sheet, prefix);
  // The tool has no windows: what the program would show in a message box goes to stderr.
  if (!texts.WorkbookFound()) std::fprintf(stderr, "%s\n", kWorkbookNotFoundText);
  if (!texts.SheetRead()) {
    if (texts.Table()) std::fputs("duet-texts: the workbook could not be read\n", stderr);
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
  std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
