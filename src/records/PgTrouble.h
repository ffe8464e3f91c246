// What a failure on the way to the line's server means for the records it was to carry:
// an outage, which waiting mends; a setting that cannot work until a person changes it;
// or a refusal that lies in the data of the records sent.
#pragma once

#include <QString>

enum class PgTrouble {
  // No connection, a time-out, a server starting up or shutting down, too many clients, a
  // deadlock: tried again later.
  Outage,
  // The login refused, no such database or role, no right to connect or to the tables, a
  // password that is needed and was not given, a table of another program or of a newer
  // Duet: trying again finds the same until a person acts.
  Setting,
  // A statement refused for what a record holds (a value too long for an index, a check
  // the server's table makes): the same records are refused every time, other records not.
  Data,
};

// The kind of an error the server reported with `sqlstate` ("" when none): connection
// errors (class 08), resources (53), operator intervention (57) and anything unknown are
// outages.
PgTrouble TroubleOfState(const QString& sqlstate);

// A connection error as libpq words it with verbose errors, split into the SQLSTATE the
// server gave (empty when the failure was not the server's answer) and the message
// without it and without the server's source location.
struct ConnectError {
  QString sqlstate;
  QString message;
};
ConnectError ReadConnectError(const QString& libpqMessage);
