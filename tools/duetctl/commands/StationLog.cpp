#include "StationLog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "Format.h"

namespace {

QString ErrorText(int error) {
  // A FIFO opened without waiting for a reader: strerror says "No such device or address".
  if (error == ENXIO) return QStringLiteral("it is a FIFO that no program reads");
  if (error == ELOOP) {
    return QStringLiteral("it is a symbolic link, which is not followed: name the file itself");
  }
  if (error == EPIPE) return QStringLiteral("the program that read it went away");
  return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

StationLog::~StationLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool StationLog::Open(const QString& path, QString* error) {
  path_ = path;
  // Without O_NONBLOCK a FIFO with no reader would hold the station in open(), where
  // Ctrl-C cannot reach it. Writes block again once it is open, as they would on a file. A
  // link in the log's place is not followed: in a folder others can write, it could send
  // the rows into any file the station may write.
  const int fd = ::open(QFile::encodeName(path).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
  if (fd < 0) {
    *error = QStringLiteral("cannot open the log %1: %2").arg(path, ErrorText(errno));
    return false;
  }
  struct stat status {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &status) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *error = QStringLiteral("cannot open the log %1: %2").arg(path, ErrorText(errno));
    ::close(fd);
    return false;
  }
  fd_ = fd;
  regular_ = S_ISREG(status.st_mode);
  // A pipe or a device starts afresh with every station, so it gets a header each time.
  if (regular_ && status.st_size > 0) return true;
  if (Write(RecordCsvHeader().mid(0, kLogColumns), error)) return true;
  ::close(fd_);
  fd_ = -1;
  return false;
}

bool StationLog::Append(const StationRecord& record, QString* error) {
  return Write(RecordCsvRow(record).mid(0, kLogColumns), error);
}

bool StationLog::Write(const QStringList& fields, QString* error) {
  const QByteArray bytes = CsvLine(fields).toUtf8();
  const off_t before = regular_ ? ::lseek(fd_, 0, SEEK_END) : 0;
  // A pipe whose reader went away answers with SIGPIPE, which would end the station as if
  // the reader of its own output had gone, without a word; held back here, the write's
  // EPIPE says it instead, and the station says where the record is kept.
  sigset_t pipeSignal;
  sigset_t previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  if (!regular_) pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  qsizetype done = 0;
  int problem = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      problem = n < 0 ? errno : EIO;
      break;
    }
    done += n;
  }
  if (!regular_) {
    // The signal this write raised is taken before the mask is lifted.
    if (problem == EPIPE) {
      const timespec none{0, 0};
      sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  if (problem == 0 && regular_ && ::fsync(fd_) != 0) problem = errno;
  if (problem == 0) return true;
  *error = QStringLiteral("cannot write to the log %1: %2").arg(path_, ErrorText(problem));
  // Cut a partly written row off again: the next reader sees whole rows only.
  if (regular_ && before >= 0) {
    [[maybe_unused]] const int cut = ::ftruncate(fd_, before);
  }
  return false;
}
