#include "PgConnection.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "DbUrl.h"

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// libpq's messages span lines: what failed, one line per host tried, then indented hints
// ("Is the server running …?"). Ours are one line that a caller may go on after.
QString OneLine(const QString& message) {
  QStringList facts;
  for (const QString& line : message.split(u'\n')) {
    if (!line.isEmpty() && !line.front().isSpace()) facts << line.trimmed();
  }
  QString text = facts.join(QStringLiteral("; "));
  if (text.endsWith(u'.')) text.chop(1);
  return text;
}

QString LibpqMessage(const PGconn* conn) {
  return OneLine(QString::fromUtf8(PQerrorMessage(conn)));
}

// The connection string's connect_timeout in milliseconds, or PGCONNECT_TIMEOUT's, if
// either names one: libpq's non-blocking connect keeps neither itself.
std::optional<int> ConnectTimeoutMs(const std::vector<ConninfoSetting>& settings) {
  QByteArray value = qgetenv("PGCONNECT_TIMEOUT");
  for (const ConninfoSetting& s : settings) {
    if (s.keyword == "connect_timeout") value = s.value;
  }
  bool ok = false;
  const int seconds = value.trimmed().toInt(&ok);
  // libpq reads values below 2 s as 2 s, and 0 as none.
  if (!ok || seconds <= 0) return std::nullopt;
  return std::clamp(seconds, 2, 1000000) * 1000;
}

// `text` with every password of `settings` long enough to be told from a word left out:
// libpq's messages quote names and addresses, and nothing it says should show a password.
QString Redacted(QString text, const std::vector<ConninfoSetting>& settings) {
  for (const ConninfoSetting& s : settings) {
    if (s.secret && s.value.size() >= 3) {
      text.replace(QString::fromUtf8(s.value), QStringLiteral("***"));
    }
  }
  return text;
}

// The stop is asked this often while nothing can wake the wait.
constexpr int kStopLookMs = 100;

void IgnoreNotice(void*, const char*) {}

// A connection being made on a thread of its own, shared with the caller, who may give up
// on it; whichever lets go of it last closes a connection nobody took.
struct Attempt {
  Attempt()
      : doneFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        abandonFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() {
    if (conn != nullptr) PQfinish(conn);
    for (const int fd : {doneFd, abandonFd}) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::vector<QByteArray> keywords, values;
  const int doneFd;     // readable once `conn` and `error` are set
  const int abandonFd;  // readable once the caller gave up
  std::mutex mutex;
  PGconn* conn = nullptr;
  QString error;  // libpq's whole message, SQLSTATE and all, or ours
  bool needsPassword = false;
};

void Signal(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

// Connects as libpq's blocking connect would, host-name lookups and all, until the
// connection is made, fails, or the caller gives up.
void MakeConnection(Attempt& attempt, const PgConnection::Starter& start) {
  std::vector<const char*> keywords, values;
  for (const QByteArray& k : attempt.keywords) keywords.push_back(k.constData());
  for (const QByteArray& v : attempt.values) values.push_back(v.constData());
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = start(keywords.data(), values.data());
  QString error;
  bool needsPassword = false;
  if (conn == nullptr) {
    error = QStringLiteral("out of memory");
  } else if (PQstatus(conn) == CONNECTION_BAD) {
    error = QString::fromUtf8(PQerrorMessage(conn));
  } else {
    PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
    // Verbose errors carry the server's SQLSTATE, which tells a login refused from a server
    // that is starting up.
    PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
      if (status == PGRES_POLLING_FAILED) {
        error = QString::fromUtf8(PQerrorMessage(conn));
        needsPassword = PQconnectionNeedsPassword(conn) != 0;
        break;
      }
      const short events = status == PGRES_POLLING_READING ? POLLIN : POLLOUT;
      pollfd fds[2] = {{PQsocket(conn), events, 0}, {attempt.abandonFd, POLLIN, 0}};
      const int n = ::poll(fds, 2, -1);
      if (n < 0 && errno != EINTR) {
        error = QStringLiteral("cannot wait for the server: %1").arg(qt_error_string(errno));
        break;
      }
      if (n > 0 && fds[1].revents != 0) {
        error = QStringLiteral("given up");
        break;
      }
      if (n > 0 && fds[0].revents != 0) status = PQconnectPoll(conn);
    }
  }
  if (!error.isEmpty() && conn != nullptr) {
    PQfinish(conn);
    conn = nullptr;
  }
  std::lock_guard lock(attempt.mutex);
  attempt.conn = conn;
  attempt.error = error;
  attempt.needsPassword = needsPassword;
  Signal(attempt.doneFd);
}

}  // namespace

bool PgRow::IsNull(int column) const {
  return PQgetisnull(result_, row_, column) != 0;
}

int64_t PgRow::Int(int column) const {
  return QByteArray(PQgetvalue(result_, row_, column)).toLongLong();
}

QString PgRow::Text(int column) const {
  return QString::fromUtf8(PQgetvalue(result_, row_, column), PQgetlength(result_, row_, column));
}

PgConnection::PgConnection() = default;

PgConnection::~PgConnection() {
  Close();
}

void PgConnection::SetInterruption(int wakeFd, std::function<bool()> stop) {
  wakeFd_ = wakeFd;
  stop_ = std::move(stop);
}

void PgConnection::Close() {
  if (conn_ == nullptr) return;
  PQfinish(conn_);
  conn_ = nullptr;
}

int PgConnection::Socket() const {
  return conn_ ? PQsocket(conn_) : -1;
}

bool PgConnection::Fail(const QString& message, QString* error) {
  *error = message;
  Close();
  return false;
}

bool PgConnection::WaitSocket(Ready ready, int64_t deadlineMs, const QString& late,
                              QString* error) {
  short events = POLLIN;
  if (ready == Ready::Write) events = POLLOUT;
  if (ready == Ready::Either) events = POLLIN | POLLOUT;
  return WaitFd(PQsocket(conn_), events, deadlineMs, late, error);
}

bool PgConnection::WaitFd(int fd, short events, int64_t deadlineMs, const QString& late,
                          QString* error) {
  const bool woken = wakeFd_ >= 0;
  for (;;) {
    const int64_t left = deadlineMs - NowMs();
    if (left <= 0) {
      *error = late;
      return false;
    }
    const int slice = !woken && stop_ ? kStopLookMs : 1000;
    pollfd fds[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
    const int n = ::poll(fds, woken ? 2 : 1, int(std::min<int64_t>(left, slice)));
    if (n < 0 && errno != EINTR) {
      *error = QStringLiteral("cannot wait for the server: %1").arg(qt_error_string(errno));
      return false;
    }
    // A signal (Ctrl-C) interrupts the wait: the stop it asks for is looked at at once.
    bool ask = !woken || n < 0;
    if (woken && n > 0 && (fds[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t drained = ::read(wakeFd_, &count, sizeof count);
      ask = true;
    }
    if (ask && stop_ && stop_()) {
      *error = QStringLiteral("stopped");
      return false;
    }
    if (n > 0 && fds[0].revents != 0) return true;
  }
}

bool PgConnection::Connect(const QString& uri, int timeoutMs, QString* error) {
  Close();
  errorState_.clear();
  trouble_ = PgTrouble::Outage;
  const QByteArray conninfo = uri.toUtf8();
  std::vector<ConninfoSetting> settings;
  QString problem;
  // libpq's own reading of it would quote it in its message.
  if (!ReadConninfo(conninfo, &settings, &problem)) {
    return Fail(QStringLiteral("cannot read the connection string: %1").arg(problem), error);
  }
  timeoutMs = ConnectTimeoutMs(settings).value_or(timeoutMs);
  auto attempt = std::make_shared<Attempt>();
  if (attempt->doneFd < 0 || attempt->abandonFd < 0) {
    return Fail(QStringLiteral("cannot wait for the server: %1").arg(qt_error_string(errno)),
                error);
  }
  // Settings before the connection string are defaults it may override; those after it
  // always hold.
  attempt->keywords = {"application_name", "dbname", "client_encoding"};
  attempt->values = {"duet", conninfo, "UTF8"};
  Starter start = starter_ ? starter_ : [](const char* const* keywords, const char* const* values) {
    return PQconnectStartParams(keywords, values, 1);
  };
  try {
    std::thread([attempt, start] { MakeConnection(*attempt, start); }).detach();
  } catch (const std::system_error& e) {
    return Fail(
        QStringLiteral("cannot start a connection: %1").arg(QString::fromLocal8Bit(e.what())),
        error);
  }
  const QString late = QStringLiteral("no connection within %1 s").arg(timeoutMs / 1000.0);
  if (!WaitFd(attempt->doneFd, POLLIN, NowMs() + timeoutMs, late, &problem)) {
    Signal(attempt->abandonFd);
    return Fail(problem, error);
  }
  bool needsPassword = false;
  {
    std::lock_guard lock(attempt->mutex);
    conn_ = std::exchange(attempt->conn, nullptr);
    problem = attempt->error;
    needsPassword = attempt->needsPassword;
  }
  if (conn_ == nullptr) {
    const ConnectError failure = ReadConnectError(problem);
    errorState_ = failure.sqlstate;
    trouble_ = TroubleOfState(failure.sqlstate);
    // The server asked for a password and none was found: in the URL, ~/.pgpass or the
    // environment. Waiting does not bring one.
    if (failure.sqlstate.isEmpty() && needsPassword) trouble_ = PgTrouble::Setting;
    return Fail(Redacted(OneLine(failure.message), settings), error);
  }
  if (PQsetnonblocking(conn_, 1) != 0) return Fail(LibpqMessage(conn_), error);
  PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
  return true;
}

bool PgConnection::ReadIdle() {
  if (conn_ == nullptr) return false;
  if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) == CONNECTION_BAD) {
    Close();
    return false;
  }
  // Nothing is expected on an idle connection; whatever came (a notice) is let go.
  while (!PQisBusy(conn_)) {
    PGresult* result = PQgetResult(conn_);
    if (result == nullptr) break;
    PQclear(result);
  }
  return true;
}

bool PgConnection::ReadNotifications(QStringList* payloads) {
  if (!ReadIdle()) return false;
  while (PGnotify* notification = PQnotifies(conn_)) {
    payloads->append(QString::fromUtf8(notification->extra));
    PQfreemem(notification);
  }
  return true;
}

bool PgConnection::Exec(const QString& sql, const std::vector<SqlValue>& parameters, QString* error,
                        const std::function<void(const PgRow&)>& onRow, int idleTimeoutMs) {
  errorState_.clear();
  trouble_ = PgTrouble::Outage;
  if (conn_ == nullptr) {
    *error = QStringLiteral("not connected");
    return false;
  }
  const QByteArray query = sql.toUtf8();
  int sent = 0;
  if (parameters.empty()) {
    sent = PQsendQuery(conn_, query.constData());
  } else {
    std::vector<QByteArray> texts;
    std::vector<const char*> values;
    texts.reserve(parameters.size());
    for (const SqlValue& p : parameters) {
      switch (p.type) {
        case SqlValue::Type::Null:
          texts.emplace_back();
          break;
        case SqlValue::Type::Int:
          texts.push_back(QByteArray::number(qint64(p.number)));
          break;
        case SqlValue::Type::Text:
          texts.push_back(p.text.toUtf8());
          break;
      }
      values.push_back(p.type == SqlValue::Type::Null ? nullptr : texts.back().constData());
    }
    sent = PQsendQueryParams(conn_, query.constData(), int(values.size()), nullptr, values.data(),
                             nullptr, nullptr, 0);
  }
  if (sent == 0) return Fail(LibpqMessage(conn_), error);
  if (onRow) PQsetSingleRowMode(conn_);

  const QString late =
      QStringLiteral("the server did not answer for %1 s").arg(idleTimeoutMs / 1000.0);
  QString problem;
  int flushed = 0;
  while ((flushed = PQflush(conn_)) == 1) {
    if (!WaitSocket(Ready::Either, NowMs() + idleTimeoutMs, late, &problem))
      return Fail(problem, error);
    if (PQconsumeInput(conn_) == 0) return Fail(LibpqMessage(conn_), error);
  }
  if (flushed < 0) return Fail(LibpqMessage(conn_), error);

  QString statementError;
  for (;;) {
    while (PQisBusy(conn_)) {
      if (!WaitSocket(Ready::Read, NowMs() + idleTimeoutMs, late, &problem)) {
        return Fail(problem, error);
      }
      if (PQconsumeInput(conn_) == 0) return Fail(LibpqMessage(conn_), error);
    }
    PGresult* result = PQgetResult(conn_);
    if (result == nullptr) break;
    switch (PQresultStatus(result)) {
      case PGRES_SINGLE_TUPLE:
      case PGRES_TUPLES_OK:
        if (onRow && statementError.isEmpty()) {
          for (int row = 0; row < PQntuples(result); ++row) onRow(PgRow(result, row));
        }
        break;
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        break;
      default:
        if (statementError.isEmpty()) {
          const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
          statementError =
              OneLine(QString::fromUtf8(primary ? primary : PQresultErrorMessage(result)));
          const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
          errorState_ = QString::fromLatin1(state ? state : "");
        }
        break;
    }
    PQclear(result);
  }
  if (PQstatus(conn_) == CONNECTION_BAD) {
    return Fail(statementError.isEmpty() ? LibpqMessage(conn_) : statementError, error);
  }
  if (!statementError.isEmpty()) {
    *error = statementError;
    trouble_ = TroubleOfState(errorState_);
    return false;
  }
  return true;
}
