// Where a station's records go: `--db` names an SQLite file or a PostgreSQL server.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

struct RecordDb {
  enum class Kind { Sqlite, Postgres };
  Kind kind = Kind::Sqlite;
  QString path;  // Sqlite: the file, as given
  QString uri;   // Postgres: the connection string as given, for libpq
  // For messages: the URL rebuilt from what libpq read of it, without its secrets.
  QString shown;
  // The connection string itself holds a password (which the process list shows).
  bool secret = false;
};

// Accepts "sqlite:PATH", libpq's URIs ("postgresql://…", "postgres://…") and libpq's
// keyword strings ("host=db.line dbname=records"), as libpq reads them. False with a
// message for anything else, an empty path, or a connection string that libpq cannot read;
// the message never repeats the text, which may hold a password.
bool ParseRecordDb(const QString& url, RecordDb* db, QString* error);

// One setting that libpq read from a connection string.
struct ConninfoSetting {
  QByteArray keyword;
  QByteArray value;
  bool secret = false;  // a password: never shown
};

// The settings of a libpq URI or keyword string in libpq's order, as libpq reads them
// (without defaults from the environment or a service file). False with libpq's reason in
// words of our own, without any of the text it quotes.
bool ReadConninfo(const QByteArray& conninfo, std::vector<ConninfoSetting>* settings,
                  QString* problem);

// The local journal: $XDG_STATE_HOME/duet/journal.sqlite, or ~/.local/state/duet/… when
// XDG_STATE_HOME is unset or not an absolute path.
QString DefaultJournalPath();
// The journal of duetctl --simulate, beside that one: simulated receivers never reach the
// real journal, and so never a line's server by way of it.
QString SimulatedJournalPath();

// The station name used when none is given: the host name.
QString DefaultStationName();
