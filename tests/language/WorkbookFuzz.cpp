// Feeds arbitrary bytes to the workbook reader two ways: as the helper's answer straight
// into the decoder, and as a workbook file through the helper process and the pipe. The
// calling process must come through every input.
#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "WorkbookReader.h"

namespace {

const WorkbookRowSink kSink = [](const QStringList& cells) { return cells.size() < 100000; };

QString ScratchPath() {
  static const QString path =
      QStringLiteral("/tmp/duet-workbook-fuzz-%1.xls").arg(static_cast<qint64>(getpid()));
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The helper inherits this. The workbook library's own faults are expected there and end
  // only the helper; symbolizing each report would slow the run to a crawl.
  QByteArray options = qgetenv("ASAN_OPTIONS");
  options += options.isEmpty() ? "symbolize=0" : ":symbolize=0";
  setenv("ASAN_OPTIONS", options.constData(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  WorkbookReadFailure failure;
  DecodeWorkbookStream(bytes, kSink, &failure);

  // Only what could be a workbook is worth a process start.
  static const char kCompoundFile[] = "\xD0\xCF\x11\xE0";
  if (size >= 4 && bytes.startsWith(QByteArray::fromRawData(kCompoundFile, 4))) {
    QFile file(ScratchPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      file.write(bytes);
      file.close();
      ReadWorkbookSheet(QStringLiteral(DUET_XLS_READER), ScratchPath(), QStringLiteral("Duet"),
                        kSink, &failure);
    }
  }
  return 0;
}
