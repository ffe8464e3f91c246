// A connection to a PostgreSQL server that never waits longer than it was told to: every
// connect and every query runs on libpq's non-blocking interface, waits on the socket with
// a deadline, and gives up at once when its wake-up descriptor says the owner is stopping.
#pragma once

#include <QByteArray>
#include <QString>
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
  // ends the operation with the error "stopped". Without one, only the deadline ends it.
  void SetInterruption(int wakeFd, std::function<bool()> stop);

  // Connects to the server of a libpq URI within `timeoutMs` (the URI's own
  // connect_timeout, when it has one, wins).
  bool Connect(const QString& uri, int timeoutMs, QString* error);
  bool IsOpen() const { return conn_ != nullptr; }
  void Close();
  int Socket() const;
  // Reads what the server sent to an idle connection; false when it closed the connection
  // (the connection is then closed here too).
  bool ReadIdle();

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
  bool Fail(const QString& message, QString* error);
  // Fails a connect with libpq's message, and says what kind of trouble it is.
  bool FailConnect(QString* error);

  pg_conn* conn_ = nullptr;
  int wakeFd_ = -1;
  std::function<bool()> stop_;
  QString errorState_;
  PgTrouble trouble_ = PgTrouble::Outage;
};
