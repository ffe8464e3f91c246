// Reading one worksheet of an Excel 97-2003 workbook as rows of text.
//
// The workbook library crashes on some damaged files, so the reading itself runs in a
// helper process (duet-xls-reader, beside the executables) that writes the rows to a pipe,
// with capped memory and CPU time and a system-call filter (helper/ReaderSandbox.h). A
// helper that crashes, is stopped by its sandbox, runs longer than the time limit or writes
// anything malformed makes the read fail; the calling process is never taken down by a
// workbook.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// Why a read failed, in the three shapes the read-error text distinguishes.
struct WorkbookReadFailure {
  enum Kind {
    Reader,  // the workbook reader refused the file or the sheet
    Other,   // the helper crashed, hung, or sent malformed data
    System,  // the helper could not be started; `code` is the errno
  } kind = Other;
  QString className;  // for Reader: a short name of the error's kind
  QString message;
  int code = 0;
};

// Receives the sheet's rows in order, the header row first. Returning false stops the
// read there (the caller's own failure).
using WorkbookRowSink = std::function<bool(const QStringList& cells)>;

// Runs `program` (the helper) on `path` and `sheet` and hands each row to `sink` as it is
// decoded. Rows delivered before a failure stay delivered. Returns true when the whole sheet
// was read; otherwise false with `failure` filled in.
bool ReadWorkbookSheet(const QString& program, const QString& path, const QString& sheet,
                       const WorkbookRowSink& sink, WorkbookReadFailure* failure,
                       int timeoutMs = 5000);

// Starts the helper on `path` and `sheet` now, on a thread of its own, so that the next
// ReadWorkbookSheet call with the same program, path, sheet and time limit takes this run's
// answer instead of starting and waiting for another one: a program starts it before other
// start-up work and reads the sheet when that is done. The answer is taken once, and only
// while the workbook is unchanged since the start (same file, size and times); a read for
// anything else, or of a changed workbook, waits for the early run to end, drops it and
// runs the helper itself. A later call replaces an early run nobody took.
void PrefetchWorkbookSheet(const QString& program, const QString& path, const QString& sheet,
                           int timeoutMs = 5000);

// Decodes the helper's output. Exposed for tests and fuzzing: any bytes are safe.
// Returns true when `stream` is one complete, well-formed answer that carries no error.
bool DecodeWorkbookStream(const QByteArray& stream, const WorkbookRowSink& sink,
                          WorkbookReadFailure* failure);

// Where the helper is by default: duet-xls-reader in this executable's folder.
QString DefaultWorkbookReaderProgram();
