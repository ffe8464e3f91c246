/*
 * Reads one sheet of a workbook by running a helper program and decoding the tagged binary answer
 * it writes to its standard output. RunHelper spawns the helper with its input from /dev/null,
 * drains the pipe under a deadline and a size cap, then reaps the helper or kills it.
 * DecodeWorkbookStream checks the magic bytes, accepts one header followed by rows, and ends on an
 * end or an error record, handing each cell list to the sink. PrefetchWorkbookSheet can start a
 * run on another thread and park it in one mutex-guarded slot; the next ReadWorkbookSheet with the
 * same arguments and an unchanged file stamp takes that run over, and otherwise runs the helper
 * itself.
 */
#include "WorkbookReader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "FileStamp.h"
#include "WorkbookStream.h"

// posix_spawn gets this so the helper inherits the process environment.
extern char** environ;

namespace {

namespace ws = workbook_stream;

// Each read returns false rather than go past the end. The cursor holds only a reference, so the
// byte array must outlive it.
class StreamCursor {
 public:
  explicit StreamCursor(const QByteArray& bytes) : bytes_(bytes) {}

  bool AtEnd() const { return at_ >= bytes_.size(); }
  bool Byte(char* value) {
    if (bytes_.size() - at_ < 1) return false;
    *value = bytes_[at_++];
    return true;
  }
  // Little-endian: the bytes 01 00 00 00 give 1.
  bool U32(uint32_t* value) {
    if (bytes_.size() - at_ < 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) {
      *value |= uint32_t(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    }
    at_ += 4;
    return true;
  }
  // The length prefix is bounded both by kMaxTextBytes and by the bytes still left, and it is
  // compared as a 64-bit unsigned value.
  bool Text(QString* text) {
    uint32_t length = 0;
    if (!U32(&length) || length > ws::kMaxTextBytes ||
        length > static_cast<uint64_t>(bytes_.size() - at_)) {
      return false;
    }
    *text = QString::fromUtf8(bytes_.constData() + at_, static_cast<qsizetype>(length));
    at_ += length;
    return true;
  }

 private:
  const QByteArray& bytes_;
  qsizetype at_ = 0;
};

// A null failure means the caller wants no details. Otherwise all four fields are overwritten, so
// nothing from an earlier failure stays behind.
void Fail(WorkbookReadFailure* failure, WorkbookReadFailure::Kind kind, const QString& message,
          const QString& className = {}, int code = 0) {
  if (!failure) return;
  failure->kind = kind;
  failure->className = className;
  failure->message = message;
  failure->code = code;
}

QString Malformed(const char* what) {
  return QStringLiteral("the workbook reader sent malformed data (%1)").arg(QLatin1String(what));
}

// Reads everything `fd` delivers until end of file, the deadline or the size limit.
// Returns false on timeout or when the limit was exceeded.
bool Drain(int fd, std::chrono::steady_clock::time_point deadline, QByteArray* out,
           bool* tooLarge) {
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is measured again on each pass, so all the polls together never wait past the
    // one deadline.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A zero-byte read is end of file. A read error other than EINTR or EAGAIN also ends the drain
    // as though the stream were complete.
    if (n <= 0) return true;
    // The size is checked before appending, so out never grows past kMaxStreamBytes. This returns
    // true with tooLarge set, and the caller must look at the flag.
    if (out->size() + n > static_cast<qsizetype>(ws::kMaxStreamBytes)) {
      *tooLarge = true;
      return true;
    }
    out->append(buffer, n);
  }
}

// Waits for `pid` until the deadline; kills it after that. Returns its wait status.
int Reap(pid_t pid, std::chrono::steady_clock::time_point deadline, bool* killed) {
  // Polls with WNOHANG every 200 microseconds instead of blocking, so the deadline can be
  // enforced. After the deadline it sends SIGKILL and waits without WNOHANG, so the helper is
  // always reaped.
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return 0;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      *killed = true;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return status;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

bool DecodeWorkbookStream(const QByteArray& stream, const WorkbookRowSink& sink,
                          WorkbookReadFailure* failure) {
  StreamCursor cursor(stream);
  // The four magic bytes come before any record; fewer than four bytes means "no answer".
  char magic[4] = {};
  for (char& c : magic) {
    if (!cursor.Byte(&c)) {
      Fail(failure, WorkbookReadFailure::Other, Malformed("no answer"));
      return false;
    }
  }
  if (std::memcmp(magic, ws::kMagic, sizeof magic) != 0) {
    Fail(failure, WorkbookReadFailure::Other, Malformed("unknown answer"));
    return false;
  }
  bool headerSeen = false;
  for (;;) {
    char tag = 0;
    if (!cursor.Byte(&tag)) {
      Fail(failure, WorkbookReadFailure::Other, Malformed("the answer stops early"));
      return false;
    }
    // The end tag must be the last byte. Trailing data fails the decode even though every row has
    // already been handed to the sink.
    if (tag == ws::kEnd) {
      if (!cursor.AtEnd()) {
        Fail(failure, WorkbookReadFailure::Other, Malformed("data after the end"));
        return false;
      }
      return true;
    }
    // The helper's own error record carries two texts: its kind goes to className and its message
    // to message, under the Reader kind.
    if (tag == ws::kError) {
      QString kind;
      QString message;
      if (!cursor.Text(&kind) || !cursor.Text(&message)) {
        Fail(failure, WorkbookReadFailure::Other, Malformed("a broken error"));
        return false;
      }
      Fail(failure, WorkbookReadFailure::Reader, message, kind);
      return false;
    }
    // The header comes once and first; rows only after it.
    if ((tag == ws::kHeader && headerSeen) || (tag == ws::kRow && !headerSeen) ||
        (tag != ws::kHeader && tag != ws::kRow)) {
      Fail(failure, WorkbookReadFailure::Other, Malformed("an unexpected record"));
      return false;
    }
    // Set for a header and a row alike, so a second header is refused after any earlier record.
    headerSeen = true;
    uint32_t count = 0;
    // The count is bounded before reserve, so a count alone cannot request more than kMaxCells
    // slots.
    if (!cursor.U32(&count) || count > ws::kMaxCells) {
      Fail(failure, WorkbookReadFailure::Other, Malformed("a broken row"));
      return false;
    }
    QStringList cells;
    cells.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      QString text;
      if (!cursor.Text(&text)) {
        Fail(failure, WorkbookReadFailure::Other, Malformed("a broken cell"));
        return false;
      }
      cells << text;
    }
    // The header reaches the sink as the first cell list, before any row. A sink that returns
    // false stops decoding.
    if (!sink(cells)) {
      Fail(failure, WorkbookReadFailure::Other, QStringLiteral("stopped by the caller"));
      return false;
    }
  }
}

namespace {

// What one run of the helper left behind, before anything of it is interpreted.
struct HelperRun {
  int startError = 0;  // errno when the helper could not be started
  // Tells a failed pipe apart from a failed spawn; both leave their error number in startError.
  bool pipeFailed = false;
  QByteArray stream;
  bool tooLarge = false;
  bool killed = false;
  // The raw wait status, decoded later with the WIF macros.
  int status = 0;
};

HelperRun RunHelper(const QString& program, const QString& path, const QString& sheet,
                    int timeoutMs) {
  HelperRun run;
  int pipeFds[2];
  // O_CLOEXEC keeps both ends out of any child; the write end reaches the helper only through the
  // dup2 action, which makes a copy without the flag.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    run.startError = errno;
    run.pipeFailed = true;
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

  const QByteArray programBytes = QFile::encodeName(program);
  const QByteArray pathBytes = QFile::encodeName(path);
  const QByteArray sheetBytes = sheet.toUtf8();
  char* argv[] = {const_cast<char*>(programBytes.constData()),
                  const_cast<char*>(pathBytes.constData()),
                  const_cast<char*>(sheetBytes.constData()), nullptr};
  pid_t pid = 0;
  // posix_spawn does not search PATH, so program must be a path to the file.
  const int spawned = posix_spawn(&pid, programBytes.constData(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end at once; while it held a writer, the read end would never see
  // end of file.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    run.startError = spawned;
    return run;
  }

  // One deadline covers both the drain and the reap, so timeoutMs bounds the whole run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const bool drained = Drain(pipeFds[0], deadline, &run.stream, &run.tooLarge);
  close(pipeFds[0]);
  // A helper cut off by a timeout or an overflowing answer is killed before it is reaped; Reap
  // still waits for it to end.
  if (!drained || run.tooLarge) {
    kill(pid, SIGKILL);
    run.killed = true;
  }
  run.status = Reap(pid, deadline, &run.killed);
  return run;
}

// One run started ahead of its read; the next read of the same sheet takes it.
struct EarlyRun {
  // A parked run is used only when all four of these equal the read's arguments.
  QString program, path, sheet;
  int timeoutMs = 0;
  // The workbook as it was when the run started: a run is only as good as the file it read.
  FileStamp stamp;
  // Getting the result of a std::async future, or destroying one, waits until its helper run has
  // ended.
  std::future<HelperRun> run;
};

// A single slot: a newer prefetch replaces an older one.
std::mutex earlyMutex;
std::unique_ptr<EarlyRun> earlyRun;

// The early run for these arguments, if there is one and the workbook did not change
// since it started; any other early run is given up (after it ended: its helper is reaped).
std::optional<HelperRun> TakeEarlyRun(const QString& program, const QString& path,
                                      const QString& sheet, int timeoutMs) {
  // The run is moved out under the lock so the slot is empty at once; the blocking get happens
  // after the lock is released.
  std::unique_ptr<EarlyRun> early;
  {
    std::lock_guard<std::mutex> lock(earlyMutex);
    early = std::move(earlyRun);
  }
  if (!early) return std::nullopt;
  HelperRun run = early->run.get();
  // A prefetch with a 5000 ms timeout does not serve a read with 10000 ms, and a file whose stamp
  // changed since the run started is read again.
  if (early->program != program || early->path != path || early->sheet != sheet ||
      early->timeoutMs != timeoutMs || !(early->stamp == FileStamp::Of(path)))
    return std::nullopt;
  return run;
}

}  // namespace

void PrefetchWorkbookSheet(const QString& program, const QString& path, const QString& sheet,
                           int timeoutMs) {
  auto early = std::make_unique<EarlyRun>();
  early->program = program;
  early->path = path;
  early->sheet = sheet;
  early->timeoutMs = timeoutMs;
  early->stamp = FileStamp::Of(path);
  // std::async throws when it cannot get a thread; nothing is parked then, and the later read runs
  // the helper itself.
  try {
    early->run = std::async(std::launch::async, RunHelper, program, path, sheet, timeoutMs);
  } catch (const std::system_error&) {
    return;  // no thread to be had: the read runs the helper itself
  }
  // Declared before the lock, so it is destroyed after the lock is released; waiting for the
  // replaced run to end then does not hold the mutex.
  std::unique_ptr<EarlyRun> replaced;
  std::lock_guard<std::mutex> lock(earlyMutex);
  replaced = std::move(earlyRun);
  earlyRun = std::move(early);
}

bool ReadWorkbookSheet(const QString& program, const QString& path, const QString& sheet,
                       const WorkbookRowSink& sink, WorkbookReadFailure* failure, int timeoutMs) {
  std::optional<HelperRun> early = TakeEarlyRun(program, path, sheet, timeoutMs);
  // A parked run is used as it is, including one whose helper failed to start.
  const HelperRun run = early ? std::move(*early) : RunHelper(program, path, sheet, timeoutMs);
  if (run.pipeFailed) {
    Fail(failure, WorkbookReadFailure::System,
         QString::fromLocal8Bit(std::strerror(run.startError)), {}, run.startError);
    return false;
  }
  if (run.startError != 0) {
    Fail(failure, WorkbookReadFailure::System,
         QStringLiteral("%1: %2").arg(program,
                                      QString::fromLocal8Bit(std::strerror(run.startError))),
         {}, run.startError);
    return false;
  }
  const int status = run.status;

  // Rows the helper sent before it failed are still handed on.
  WorkbookReadFailure decodeFailure;
  const bool decoded = DecodeWorkbookStream(run.stream, sink, &decodeFailure);

  // The first case that applies is reported, in this order: too large, killed, signal, decode
  // failure, exit status. A stream cut short by a timeout therefore reports the timeout, not "the
  // answer stops early".
  if (run.tooLarge) {
    Fail(failure, WorkbookReadFailure::Other,
         QStringLiteral("the workbook reader sent more than %1 bytes").arg(ws::kMaxStreamBytes));
    return false;
  }
  if (run.killed) {
    Fail(failure, WorkbookReadFailure::Other,
         QStringLiteral("the workbook reader did not finish within %1 ms").arg(timeoutMs));
    return false;
  }
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    QString what = QStringLiteral("the workbook reader crashed (signal %1)");
    // The reader's sandbox stops a forbidden system call with SIGSYS and a reader over its
    // CPU time with SIGXCPU: both mean a workbook that made it do what reading never needs.
    if (signal == SIGSYS) {
      what = QStringLiteral("the workbook reader was stopped by its sandbox (signal %1)");
    } else if (signal == SIGXCPU) {
      what = QStringLiteral("the workbook reader used up its CPU time (signal %1)");
    }
    Fail(failure, WorkbookReadFailure::Other, what.arg(signal));
    return false;
  }
  // A decode failure is reported ahead of the exit status, so the helper's own error record is
  // what the caller sees even when the helper also exits non-zero.
  if (!decoded) {
    if (failure) *failure = decodeFailure;
    return false;
  }
  // A fully decoded answer still fails if the helper did not exit normally with status 0.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail(failure, WorkbookReadFailure::Other,
         QStringLiteral("the workbook reader ended with status %1").arg(WEXITSTATUS(status)));
    return false;
  }
  return true;
}

// The helper is looked for next to the running executable, whose path comes from the
// /proc/self/exe link.
QString DefaultWorkbookReaderProgram() {
  const QFileInfo self(QStringLiteral("/proc/self/exe"));
  return QDir(QFileInfo(self.symLinkTarget()).absolutePath())
      .filePath(QStringLiteral("duet-xls-reader"));
}
