// duet-skin: for skin designers.
//   duet-skin check FOLDER   checks a skin folder the way the wizard will use it
//   duet-skin region IMAGE   prints the window region the skin makes of an image
// Exit status: 0 all well, 1 problems found, the folder or image unusable, or the output
// not written; 2 usage.

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "DuetVersion.h"
#include "Skin_graphiceengine.h"
#include "Skin_windowshape.h"

namespace {

const char kUsage[] =
    "usage: duet-skin check FOLDER\n"
    "       duet-skin region IMAGE\n"
    "       duet-skin --help | --version\n"
    "check: every skin image present in FOLDER or in the English folder beside it,\n"
    "       readable as PNG, page backgrounds 426 x 377 with the mask colour,\n"
    "       strips wide enough for four frames; says which images FOLDER lacks and\n"
    "       takes from the English skin.\n"
    "region: the rectangles of the window region, one a line as\n"
    "        'left top right bottom' (right and bottom exclusive), then 'area N'.\n"
    "Exit status: 0 all well, 1 problems found, FOLDER or IMAGE unusable, or the output\n"
    "could not be written, 2 usage.\n";

// What was wrong in one line, and where the help is: the help itself would scroll it away.
int Usage(const QString& problem) {
  std::fprintf(stderr, "duet-skin: %s\nTry 'duet-skin --help' for more information.\n",
               qPrintable(problem));
  return 2;
}

// Why `path` cannot be used as `kind` ("folder" or "file"), or the empty text when it can.
// Asked before anything opens it: a FIFO would block an open for reading until some writer
// came along.
std::string Unusable(const QString& path, bool folder) {
  struct stat info;
  if (stat(QFile::encodeName(path).constData(), &info) != 0) return std::strerror(errno);
  if (folder && !S_ISDIR(info.st_mode)) return "not a folder";
  if (!folder && !S_ISREG(info.st_mode)) return "not a regular file";
  return {};
}

struct Expectation {
  const char* name;
  bool page;  // a page background; otherwise a four-frame strip
};

constexpr Expectation kImages[] = {
    {kMainBackgroundImage, true},
    {kMousePairBackgroundImage, true},
    {kKeyboardPairBackgroundImage, true},
    {kFormBackgroundImage, true},
    {kRadioImage, false},
    {kWindowCloseImage, false},
    {kButtonImage, false},
    {kLengthButtonImage, false},
};

// Whether `folder` holds anything under the name of a skin image (what is no image is the
// check's to name).
bool HoldsSkinImages(const QString& folder) {
  for (const Expectation& expected : kImages) {
    if (QFileInfo::exists(folder + QLatin1String(expected.name) + QStringLiteral(".png")))
      return true;
  }
  return false;
}

// The folders in `parent` that hold skin images, as "English/, ChineseT/" (name order), each
// after `shownAs`.
QString SkinFoldersIn(const QString& parent, const QString& except = {},
                      const QString& shownAs = {}) {
  QStringList skins;
  for (const QString& name :
       QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString path = parent + name + QLatin1Char('/');
    if (path != except && HoldsSkinImages(path)) skins << shownAs + name + QLatin1Char('/');
  }
  return skins.join(QStringLiteral(", "));
}

bool HasPixelOf(const QImage& image, QRgb color) {
  const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < pixels.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    for (int x = 0; x < pixels.width(); ++x)
      if ((row[x] & 0xFFFFFF) == (color & 0xFFFFFF)) return true;
  }
  return false;
}

int Check(const QString& folderArg) {
  // A folder the designer named and that is not there is a mistake to point out, even
  // though the wizard would quietly take every image from English.
  if (const std::string why = Unusable(folderArg, true); !why.empty()) {
    std::fprintf(stderr, "duet-skin: %s: %s\n", qPrintable(folderArg), why.c_str());
    return 1;
  }
  const QFileInfo folderInfo(folderArg);
  const QString folder = QDir(folderInfo.absoluteFilePath()).path() + QLatin1Char('/');
  // The English folder beside it is where the wizard falls back to.
  const QString english = QDir::cleanPath(folder + QStringLiteral("../English")) + QLatin1Char('/');
  const bool isEnglish = folder == english;
  // A folder without a single image of its own would pass on the English skin's alone: it
  // is no skin, most likely the one above the skins (Form/) or another beside them.
  if (!HoldsSkinImages(folder)) {
    QString where;
    const QString parent = QDir::cleanPath(folder + QStringLiteral("..")) + QLatin1Char('/');
    if (const QString below = SkinFoldersIn(folder); !below.isEmpty()) {
      where = QStringLiteral("; the skins are the folders in it: ") + below;
    } else if (const QString form =
                   SkinFoldersIn(folder + QStringLiteral("Form/"), {}, QStringLiteral("Form/"));
               !form.isEmpty()) {
      where = QStringLiteral("; the program's skins are ") + form;
    } else if (const QString beside = SkinFoldersIn(parent, folder); !beside.isEmpty()) {
      where = QStringLiteral("; the skins beside it: ") + beside;
    }
    std::fprintf(stderr, "duet-skin: %s: not a skin: none of the %zu skin images is in it%s\n",
                 qPrintable(folder), std::size(kImages), qPrintable(where));
    return 1;
  }
  int problems = 0;
  int fallbacks = 0;
  auto problem = [&problems](const QString& text) {
    std::printf("%s\n", qPrintable(text));
    ++problems;
  };

  for (const Expectation& expected : kImages) {
    const QString name = QString::fromLatin1(expected.name);
    // The wizard passes over anything that is not a file; a designer should hear of it.
    const QString own = folder + name + QStringLiteral(".png");
    if (QFileInfo::exists(own) && !QFileInfo(own).isFile())
      problem(QStringLiteral("%1: not a regular file (the wizard passes over it)").arg(own));
    const QString path = FindSkinImage(folder, english, name);
    if (path.isEmpty()) {
      problem(isEnglish ? QStringLiteral("%1: missing (the wizard shows its plain look)").arg(own)
                        : QStringLiteral("%1: missing, and so is %2%3.png: the wizard shows its "
                                         "plain look")
                              .arg(own, english, name));
      continue;
    }
    // The wizard takes it from the English skin: fine, but a translated skin wants to know.
    if (path != own) {
      std::printf("%s: missing, the English skin's %s is used\n", qPrintable(own),
                  qPrintable(path));
      ++fallbacks;
    }
    QImageReader reader(path, "PNG");
    const QImage image = reader.read();
    if (image.isNull()) {
      problem(QStringLiteral("%1: not a readable PNG image (%2)").arg(path, reader.errorString()));
      continue;
    }
    if (expected.page) {
      if (image.size() != QSize(426, 377))
        problem(QStringLiteral("%1: %2 x %3, a page background is 426 x 377")
                    .arg(path)
                    .arg(image.width())
                    .arg(image.height()));
      if (!HasPixelOf(image, SkinMaskColor))
        problem(QStringLiteral("%1: no pixel of the mask colour (red 240, green 255, blue 255); "
                               "the page stays rectangular")
                    .arg(path));
    } else {
      if (image.width() < 4)
        problem(QStringLiteral("%1: %2 pixels wide, too narrow for four frames")
                    .arg(path)
                    .arg(image.width()));
      else if (image.width() % 4 != 0)
        problem(QStringLiteral("%1: width %2 is not a multiple of 4; the rightmost %3 "
                               "column(s) never show")
                    .arg(path)
                    .arg(image.width())
                    .arg(image.width() % 4));
    }
  }
  if (fallbacks > 0) {
    std::printf("%s: %d of %zu images fall back to the English skin\n", qPrintable(folder),
                fallbacks, std::size(kImages));
  }
  if (problems == 0)
    std::printf("%s: all %zu images good\n", qPrintable(folder), std::size(kImages));
  return problems == 0 ? 0 : 1;
}

int Region(const QString& path) {
  if (const std::string why = Unusable(path, false); !why.empty()) {
    std::fprintf(stderr, "duet-skin: %s: %s\n", qPrintable(path), why.c_str());
    return 1;
  }
  QImageReader reader(path);
  const QImage image = reader.read();
  if (image.isNull()) {
    std::fprintf(stderr, "duet-skin: %s: %s\n", qPrintable(path), qPrintable(reader.errorString()));
    return 1;
  }
  const QRegion region = TskinGraphiceEngine::WindowRegionOf(image);
  long long area = 0;
  for (const QRect& r : region) {
    std::printf("%d %d %d %d\n", r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
    area += static_cast<long long>(r.width()) * r.height();
  }
  std::printf("area %lld\n", area);
  return 0;
}

bool IsHelp(const QString& arg) {
  return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

int Run(const QStringList& args) {
  if (args.size() < 2) return Usage(QStringLiteral("no command given"));
  const QString& command = args[1];
  for (const QString& arg : args.mid(1)) {
    const bool known = IsHelp(arg) || arg == QLatin1String("--version");
    if (!known && arg.size() > 1 && arg.startsWith(QLatin1Char('-'))) {
      return Usage(QStringLiteral("unrecognized option '%1'").arg(arg));
    }
  }
  if (args.size() > 2 && (IsHelp(command) || command == QLatin1String("--version"))) {
    return Usage(QStringLiteral("unexpected argument '%1'").arg(args[2]));
  }
  // "duet-skin --help", and "duet-skin check --help" as well.
  if (args.size() == 2 && IsHelp(command)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 2 && command == QLatin1String("--version")) {
    return PrintVersion("duet-skin");
  }
  const bool known = command == QLatin1String("check") || command == QLatin1String("region");
  if (!known) return Usage(QStringLiteral("unknown command '%1'").arg(command));
  if (args.size() == 3 && IsHelp(args[2])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const char* what = command == QLatin1String("check") ? "FOLDER" : "IMAGE";
  if (args.size() != 3) return Usage(QStringLiteral("%1 takes one %2").arg(command, what));
  return command == QLatin1String("check") ? Check(args[2]) : Region(args[2]);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int status = Run(app.arguments());
  // A report that never reached its reader is a failure, whatever it said.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "duet-skin: cannot write the output: %s\n", std::strerror(errno));
    return 1;
  }
  return status;
}
