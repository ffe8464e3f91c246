// A connection to a PostgreSQL server that never waits longer than it was told to: every
// connect and every query runs on libpq's non-blocking interface, waits on the socket with
// a deadline, and gives up at once when the owner is stopping. libpq looks a host name up
// with getaddrinfo, which nothing ends early, so a connection is made on a thread of its own
// that the caller gives up on, as on a socket, at the deadline or a stop.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "PgTrouble.h"
#include "RecordSql.h"

struct pg_conn;
struct pg_result;

// One row of a result, columns read as text.
class PgRow : public RecordRow {
 public:
  PgRow(const pg_result* result, int row) : result_(result), row_(row) {}
  bool IsNull(int column) const override;
  int64_t Int(int column) const override;
  QString Text(int column) const override;

 private:
  const pg_result* result_;
  int row_;
};

class PgConnection {
 public:
  PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  ~PgConnection();

  // While a connect or query waits, a readable `wakeFd` is drained and `stop` asked; true
  // ends the operation with the error "stopped". Without a descriptor (-1), `stop` is asked
  // every 100 ms. Without either, only the deadline ends it.
  void SetInterruption(int wakeFd, std::function<bool()> stop);

  // How a connection starts: libpq's PQconnectStartParams, which may hold its thread for as
  // long as a host-name lookup takes; tests put a start of their own here that holds it.
  using Starter = std::function<pg_conn*(const char* const* keywords, const char* const* values)>;
  void SetStarter(Starter starter) { starter_ = std::move(starter); }

  // Connects to the server of a libpq URI or keyword string within `timeoutMs` (its own
  // connect_timeout, when it has one, wins), host-name lookups included. A connection given
  // up on ends on its own thread once its lookup returns, and closes what it opened.
  bool Connect(const QString& uri, int timeoutMs, QString* error);
  bool IsOpen() const { return conn_ != nullptr; }
  void Close();
  int Socket() const;
  // Reads what the server sent to an idle connection; false when it closed the connection
  // (the connection is then closed here too).
  bool ReadIdle();
  // As ReadIdle, and appends the payloads of the notifications that came for the channels
  // this connection LISTENs on, those that came during an Exec included.
  bool ReadNotifications(QStringList* payloads);

  // Runs `sql`: with `parameters` as one statement whose parameters are $1, $2, … (text,
  // or SQL NULL), without as a script of statements. Rows go to `onRow` one at a time.
  // `idleTimeoutMs` bounds every wait for the server, not the whole query. On false the
  // connection is closed unless the server reported an error in the statement itself.
  bool Exec(const QString& sql, const std::vector<SqlValue>& parameters, QString* error,
            const std::function<void(const PgRow&)>& onRow = {}, int idleTimeoutMs = 15000);

  // The SQLSTATE of the last error the server reported ("" when none).
  const QString& ErrorState() const { return errorState_; }
  // What the last failure of Connect or Exec means: an outage, a setting that cannot
  // work (the login refused, no such database, a password that was not given), or a
  // statement refused for the data it carried.
  PgTrouble Trouble() const { return trouble_; }

 private:
  enum class Ready { Read, Write, Either };
  // Waits until the socket is ready; false with `late` once `deadlineMs` passed, or with
  // "stopped" when the owner is stopping.
  bool WaitSocket(Ready ready, int64_t deadlineMs, const QString& late, QString* error);
  // The same for any descriptor and `events`.
  bool WaitFd(int fd, short events, int64_t deadlineMs, const QString& late, QString* error);
  bool Fail(const QString& message, QString* error);

  pg_conn* conn_ = nullptr;
  int wakeFd_ = -1;
  std::function<bool()> stop_;
  Starter starter_;
  QString errorState_;
  PgTrouble trouble_ = PgTrouble::Outage;
};
