// A small owner of an SQLite connection and its prepared statements.
#pragma once

#include <sqlite3.h>

#include <QString>
#include <cstdint>
#include <vector>

#include "RecordSql.h"

class SqliteDb {
 public:
  SqliteDb() = default;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb();

  // Opens `path` read-write, creating the file when missing, or read-only; a symbolic link
  // anywhere in `path` is refused. A busy database is waited for up to `busyMs` before a
  // statement gives up.
  enum class Mode { Create, ReadOnly };
  bool Open(const QString& path, Mode mode, int busyMs, QString* error);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }

  // Runs statements that return no rows.
  bool Exec(const char* sql, QString* error);
  sqlite3* Handle() const { return db_; }
  QString LastError() const;

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement; its parameters are numbered from 1.
class SqliteStatement : public RecordRow {
 public:
  SqliteStatement(const SqliteDb& db, const QString& sql);
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement() override;

  bool Prepared() const { return statement_ != nullptr; }
  void Bind(int index, const SqlValue& value);
  void Bind(int index, int64_t value);
  void Bind(int index, const QString& text);
  // Binds `values` to the parameters first, first + 1, …
  void BindAll(int first, const std::vector<SqlValue>& values);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  // Runs a statement that returns no rows; false with the database's message on failure.
  bool Run(QString* error);
  void Reset();

  bool IsNull(int column) const override;
  int64_t Int(int column) const override;
  QString Text(int column) const override;

 private:
  const SqliteDb& db_;
  sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE … COMMIT, rolled back when not committed.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDb& db) : db_(db) {}
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  ~SqliteTransaction();
  bool Begin(QString* error);
  bool Commit(QString* error);

 private:
  SqliteDb& db_;
  bool open_ = false;
};
