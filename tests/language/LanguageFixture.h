// A language table wired for tests: the helper from the build tree, retry waits recorded
// instead of slept, read-error texts collected.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <ctime>
#include <vector>

#include "Language_management.h"

class TestTable {
 public:
  TestTable() {
    texts.SetReaderProgram(QStringLiteral(DUET_XLS_READER));
    texts.SetRetryWait([this](int ms) { waits.push_back(ms); });
    texts.SetReadErrorSink([this](const QString& text) { errors << text; });
  }

  TlanguageManagement texts;
  std::vector<int> waits;
  QStringList errors;
};

inline QString Fixture(const char* name) {
  return QDir(QStringLiteral(DUET_LANGUAGE_FIXTURES)).filePath(QLatin1String(name));
}

// A fresh folder holding copies of fixtures under the given names.
class WorkbookFolder {
 public:
  WorkbookFolder& Add(const char* fixture, const QString& as) {
    QFile::copy(Fixture(fixture), dir_.filePath(as));
    return *this;
  }
  WorkbookFolder& AddText(const QString& as) {
    QFile file(dir_.filePath(as));
    if (file.open(QIODevice::WriteOnly)) file.write("not a workbook");
    return *this;
  }
  // Makes `name` look written an hour ago, as a workbook that is not being copied in.
  WorkbookFolder& Settle(const QString& name) {
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(dir_.filePath(name)).constData(), times, 0);
    return *this;
  }
  // The folder as the program passes it: with a trailing delimiter.
  QString Path() const { return dir_.path() + QLatin1Char('/'); }
  QString FilePath(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
};
