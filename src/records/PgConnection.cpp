#include "PgConnection.h"

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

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

// The URI's connect_timeout in milliseconds, if it names one.
std::optional<int> UriConnectTimeoutMs(const QByteArray& uri) {
  PQconninfoOption* options = PQconninfoParse(uri.constData(), nullptr);
  if (options == nullptr) return std::nullopt;
  std::optional<int> timeout;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (qstrcmp(o->keyword, "connect_timeout") == 0 && o->val != nullptr && *o->val != 0) {
      bool ok = false;
      const int seconds = QByteArray(o->val).toInt(&ok);
      // libpq reads values below 2 s as 2 s.
      if (ok && seconds > 0) timeout = std::max(seconds, 2) * 1000;
    }
  }
  PQconninfoFree(options);
  return timeout;
}

void IgnoreNotice(void*, const char*) {}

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
  for (;;) {
    const int64_t left = deadlineMs - NowMs();
    if (left <= 0) {
      *error = late;
      return false;
    }
    short events = POLLIN;
    if (ready == Ready::Write) events = POLLOUT;
    if (ready == Ready::Either) events = POLLIN | POLLOUT;
    pollfd fds[2] = {{PQsocket(conn_), events, 0}, {wakeFd_, POLLIN, 0}};
    const int n = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, int(std::min<int64_t>(left, 1000)));
    if (n < 0 && errno != EINTR) {
      *error = QStringLiteral("cannot wait for the server: %1").arg(qt_error_string(errno));
      return false;
    }
    if (n <= 0) continue;
    if (wakeFd_ >= 0 && (fds[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t drained = ::read(wakeFd_, &count, sizeof count);
      if (stop_ && stop_()) {
        *error = QStringLiteral("stopped");
        return false;
      }
    }
    if (fds[0].revents != 0) return true;
  }
}

bool PgConnection::Connect(const QString& uri, int timeoutMs, QString* error) {
  Close();
  errorState_.clear();
  trouble_ = PgTrouble::Outage;
  const QByteArray uriBytes = uri.toUtf8();
  timeoutMs = UriConnectTimeoutMs(uriBytes).value_or(timeoutMs);
  // Settings before the URI are defaults it may override; those after it always hold.
  const char* keywords[] = {"application_name", "dbname", "client_encoding", nullptr};
  const char* values[] = {"duet", uriBytes.constData(), "UTF8", nullptr};
  conn_ = PQconnectStartParams(keywords, values, 1);
  if (conn_ == nullptr) return Fail(QStringLiteral("out of memory"), error);
  if (PQstatus(conn_) == CONNECTION_BAD) return FailConnect(error);
  PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
  // Verbose errors carry the server's SQLSTATE, which tells a login refused from a server
  // that is starting up.
  PQsetErrorVerbosity(conn_, PQERRORS_VERBOSE);
  const int64_t deadline = NowMs() + timeoutMs;
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) return FailConnect(error);
    QString problem;
    if (!WaitSocket(status == PGRES_POLLING_READING ? Ready::Read : Ready::Write, deadline,
                    QStringLiteral("no connection within %1 s").arg(timeoutMs / 1000.0),
                    &problem)) {
      return Fail(problem, error);
    }
    status = PQconnectPoll(conn_);
  }
  if (PQsetnonblocking(conn_, 1) != 0) return Fail(LibpqMessage(conn_), error);
  PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
  return true;
}

bool PgConnection::FailConnect(QString* error) {
  const ConnectError failure = ReadConnectError(QString::fromUtf8(PQerrorMessage(conn_)));
  errorState_ = failure.sqlstate;
  trouble_ = TroubleOfState(failure.sqlstate);
  // The server asked for a password and none was found: in the URL, ~/.pgpass or the
  // environment. Waiting does not bring one.
  if (failure.sqlstate.isEmpty() && PQconnectionNeedsPassword(conn_) != 0) {
    trouble_ = PgTrouble::Setting;
  }
  return Fail(OneLine(failure.message), error);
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
