// Where a station's records go: `--db` names an SQLite file or a PostgreSQL server.
#pragma once

#include <QString>

struct RecordDb {
  enum class Kind { Sqlite, Postgres };
  Kind kind = Kind::Sqlite;
  QString path;   // Sqlite: the file, as given
  QString uri;    // Postgres: the URI as given, for libpq
  QString shown;  // for messages: the URL with any password left out
};

// Accepts "sqlite:PATH" and libpq's URIs ("postgresql://…", "postgres://…"). False with a
// message for anything else, an empty path, or a URI that libpq cannot read.
bool ParseRecordDb(const QString& url, RecordDb* db, QString* error);

// The URL with the password of its user part and any password parameter removed.
QString UrlWithoutPassword(const QString& url);

// The local journal: $XDG_STATE_HOME/duet/journal.sqlite, or ~/.local/state/duet/… when
// XDG_STATE_HOME is unset or not an absolute path.
QString DefaultJournalPath();
// The journal of duetctl --simulate, beside that one: simulated receivers never reach the
// real journal, and so never a line's server by way of it.
QString SimulatedJournalPath();

// The station name used when none is given: the host name.
QString DefaultStationName();
