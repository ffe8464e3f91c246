/*
 * Wraps one SQLite connection, the statements prepared on it and an immediate write transaction.
 * SqliteDb owns the handle, while SqliteStatement and SqliteTransaction only hold references to
 * it, so they must be destroyed before it. A statement is prepared in its constructor and then
 * bound, stepped and reset. A transaction rolls back in its destructor unless Commit succeeded.
 */
#include "SqliteDb.h"

SqliteDb::~SqliteDb() {
  Close();
}

bool SqliteDb::Open(const QString& path, Mode mode, int busyMs, QString* error) {
  // Reopening first drops any earlier connection, so the object never holds two handles.
  Close();
  // A symbolic link anywhere in `path` is refused: callers resolve the folders they trust.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  switch (mode) {
    case Mode::Create:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case Mode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    *error = QStringLiteral("cannot open %1: %2")
                 .arg(path, db ? QString::fromUtf8(sqlite3_errmsg(db))
                               : QString::fromUtf8(sqlite3_errstr(rc)));
    // A failed open may still return a handle, which must be closed; closing null does nothing.
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  sqlite3_busy_timeout(db_, busyMs);
  // Extended codes make errors name the specific cause, such as which constraint failed.
  sqlite3_extended_result_codes(db_, 1);
  return true;
}

void SqliteDb::Close() {
  if (db_ == nullptr) return;
  // The _v2 close waits for statements that are not yet finalized instead of failing.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool SqliteDb::Exec(const char* sql, QString* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db_));
  sqlite3_free(message);
  return false;
}

QString SqliteDb::LastError() const {
  return QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "not open");
}

SqliteStatement::SqliteStatement(const SqliteDb& db, const QString& sql) : db_(db) {
  if (db.Handle() != nullptr) {
    // A failed prepare leaves statement_ null: Prepared() reports false and Step returns
    // SQLITE_ERROR.
    sqlite3_prepare_v2(db.Handle(), sql.toUtf8().constData(), -1, &statement_, nullptr);
  }
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(statement_);
}

void SqliteStatement::Bind(int index, const SqlValue& value) {
  switch (value.type) {
    case SqlValue::Type::Null:
      sqlite3_bind_null(statement_, index);
      break;
    case SqlValue::Type::Int:
      Bind(index, value.number);
      break;
    case SqlValue::Type::Text:
      Bind(index, value.text);
      break;
  }
}

void SqliteStatement::Bind(int index, int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
}

void SqliteStatement::Bind(int index, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // SQLITE_TRANSIENT makes SQLite copy the bytes, since `utf8` is gone once Bind returns.
  sqlite3_bind_text(statement_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::BindAll(int first, const std::vector<SqlValue>& values) {
  // For example, first = 2 with three values binds ?2, ?3 and ?4.
  for (const SqlValue& value : values) Bind(first++, value);
}

int SqliteStatement::Step() {
  return statement_ ? sqlite3_step(statement_) : SQLITE_ERROR;
}

bool SqliteStatement::Run(QString* error) {
  const int rc = Step();
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  *error = db_.LastError();
  return false;
}

void SqliteStatement::Reset() {
  sqlite3_reset(statement_);
  // Reset keeps the bindings, so they are cleared too and old values cannot carry into the next
  // run.
  sqlite3_clear_bindings(statement_);
}

bool SqliteStatement::IsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

int64_t SqliteStatement::Int(int column) const {
  return sqlite3_column_int64(statement_, column);
}

QString SqliteStatement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // The byte count keeps embedded NULs; SQL NULL gives a null QString.
  return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement_, column)) : QString();
}

SqliteTransaction::~SqliteTransaction() {
  if (!open_) return;
  QString ignored;
  db_.Exec("ROLLBACK", &ignored);
}

bool SqliteTransaction::Begin(QString* error) {
  // IMMEDIATE takes the write lock at once, so a busy database fails here after the busy timeout.
  open_ = db_.Exec("BEGIN IMMEDIATE", error);
  return open_;
}

bool SqliteTransaction::Commit(QString* error) {
  // A failed COMMIT leaves open_ set, so the destructor rolls back.
  if (!db_.Exec("COMMIT", error)) return false;
  open_ = false;
  return true;
}
