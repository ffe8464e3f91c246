/*
 * Sends chosen journal records to a PostgreSQL server in batches of at most batchLimit, handing
 * each batch to Deliver and paging on until a read comes back empty. The journal is found and read
 * before the server is contacted, so an empty choice never connects. A bad --db text or a target
 * that is not PostgreSQL is marked PgTrouble::Setting; any other failure stays Outage unless the
 * connection or Prepare reports otherwise.
 */
#include "RecordSend.h"

#include <QFileInfo>

#include "DbUrl.h"
#include "Journal.h"
#include "MachineId.h"
#include "PgConnection.h"
#include "PgOptions.h"
#include "ServerRecords.h"

bool SendRecords(const SendQuery& query, const std::function<void(const DeliveryEvent&)>& onEvent,
                 SendOutcome* outcome, QString* error, PgTrouble* trouble) {
  *outcome = {};
  *trouble = PgTrouble::Outage;
  RecordDb db;
  if (!ParseRecordDb(query.db, &db, error)) {
    *trouble = PgTrouble::Setting;
    return false;
  }
  if (db.kind != RecordDb::Kind::Postgres) {
    *error = QStringLiteral("send sends records to a PostgreSQL server, not to %1").arg(db.shown);
    *trouble = PgTrouble::Setting;
    return false;
  }
  outcome->shown = db.shown;
  const QString path = query.journalPath.isEmpty() ? DefaultJournalPath() : query.journalPath;
  // A missing journal is reported here, before Journal::Open is asked for it.
  if (!QFileInfo(path).isFile()) {
    *error = QStringLiteral("no records at %1: there is no such file").arg(path);
    return false;
  }
  Journal journal;
  if (!journal.Open(path, query.machine.value_or(MachineId()), error, false)) return false;

  JournalFilter filter;
  filter.station = query.station;
  // An unset --since becomes 0, which takes every record from the epoch on; an unset --until
  // leaves the filter's own default in place.
  filter.sinceMs = query.since ? query.since->toMSecsSinceEpoch() : 0;
  if (query.until) filter.untilMs = query.until->toMSecsSinceEpoch();
  // Exactly one of these two flags is true, so a single run sends either only set-aside records or
  // only ordinary ones, never both.
  filter.setAsideOnly = query.setAside;
  filter.withoutSetAside = !query.setAside;
  filter.limit = query.batchLimit;
  std::vector<JournalEntry> batch;
  if (!journal.Entries(filter, &batch, error)) return false;
  if (batch.empty()) return true;

  PgConnection pg;
  QString problem;
  if (!pg.Connect(db.uri, query.connectTimeoutMs, &problem)) {
    *error = QStringLiteral("cannot reach %1: %2").arg(db.shown, problem);
    *trouble = pg.Trouble();
    return false;
  }
  if (!server_records::Prepare(pg, &problem, trouble)) {
    *error = QStringLiteral("cannot use %1: %2").arg(db.shown, problem);
    return false;
  }
  // Only what arrives on the server it was made for counts as sent in the journal.
  const int64_t target = journal.FindDestination(ServerKey(db.uri));
  const auto settles = [target](const JournalEntry& entry) {
    return target != 0 && entry.destination == target;
  };
  while (!batch.empty()) {
    // Counts every entry read, including those the server later refuses.
    outcome->chosen += int64_t(batch.size());
    Delivery delivery;
    const bool delivered = Deliver(pg, journal, batch, settles, &delivery, &problem, trouble);
    outcome->arrived += delivery.arrived;
    outcome->repeats += delivery.repeats;
    for (const DeliveryEvent& event : delivery.events) {
      if (event.kind == DeliveryEvent::Kind::Refused) ++outcome->refused;
      onEvent(event);
    }
    if (!delivered) {
      *error = QStringLiteral("cannot send records to %1: %2").arg(db.shown, problem);
      return false;
    }
    // The next read resumes after the last entry of this batch; the loop ends when that read
    // returns nothing.
    filter.afterRowId = batch.back().rowId;
    if (!journal.Entries(filter, &batch, error)) return false;
  }
  return true;
}
