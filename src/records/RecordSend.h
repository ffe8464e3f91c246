// duetctl send: chosen records of a journal sent to a server named on the command line,
// for a station that ran without --db, for a new server, or for records set aside once the
// cause of their refusal is mended. A record that arrives on the server it was made for
// counts as sent there; any server keeps one of each record, however often it is sent.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "PgTrouble.h"
#include "RecordDelivery.h"

struct SendQuery {
  QString db;           // the server: a PostgreSQL URI
  QString journalPath;  // empty: DefaultJournalPath()
  QString station;      // empty: every station's records
  std::optional<QDateTime> since;
  std::optional<QDateTime> until;  // records before this time only
  // The records set aside only; without it, set-aside records are left out.
  bool setAside = false;
  std::optional<QString> machine;  // this machine's ID; unset: MachineId()
  int connectTimeoutMs = 5000;
  int batchLimit = 200;
};

struct SendOutcome {
  int64_t chosen = 0;   // records the query chose
  int64_t arrived = 0;  // of those, records the server holds now
  int64_t repeats = 0;  // of those, records it held already
  int64_t refused = 0;  // records the server refused
  QString shown;        // the server, as messages name it
};

// Sends what `query` chooses, telling `onEvent` of each record refused or sent under
// another identity as it happens. Nothing chosen: true without asking the server. False,
// with a message and the kind of trouble, when the journal cannot be read or the server
// cannot be used; the records sent until then stay sent.
bool SendRecords(const SendQuery& query, const std::function<void(const DeliveryEvent&)>& onEvent,
                 SendOutcome* outcome, QString* error, PgTrouble* trouble);
