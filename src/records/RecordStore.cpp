/*
 * Keeps the records of a running station. Each commit is appended to the local journal, or to an
 * SQLite store named by --db, and one Forwarder per destination sends journal entries on to
 * PostgreSQL servers. Open must run first: it resets state, then starts a forwarder for the server
 * --db names (the named outbound) and one for each server that earlier starts left records waiting
 * for. CheckDuplicates asks both the journal and the named server. ForwardingNews turns forwarder
 * status into messages once per change. Close stops every forwarder under one shared deadline and
 * says what is still waiting.
 */
#include "RecordStore.h"

#include <QDateTime>

#include "Format.h"
#include "MachineId.h"
#include "PgOptions.h"

namespace {

// Uses the steady clock, so it only measures gaps between reminders and says nothing of the wall
// time.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// A count of 1 gives "1 record waits"; a count of 3 gives "3 records wait".
QString RecordsWaitText(int64_t count) {
  return count == 1 ? QStringLiteral("1 record waits")
                    : QStringLiteral("%1 records wait").arg(count);
}

RecordStore::RecordStore() = default;

RecordStore::~RecordStore() {
  // The destructor gives the forwarders no grace.
  Close(std::chrono::milliseconds(0));
}

bool RecordStore::Open(const RecordStoreSettings& settings, QString* error) {
  settings_ = settings;
  openNews_.clear();
  outbound_.clear();
  destination_ = 0;
  if (const QString problem = StationNameProblem(settings.station); !problem.isEmpty()) {
    *error = problem;
    return false;
  }
  // The machine ID is resolved once here; the journal and every forwarder then use the same value.
  if (!settings_.machine) settings_.machine = MachineId();
  db_ = RecordDb{};
  // With an empty --db nothing is parsed, server and sqlite are both false, and only the journal
  // is used.
  if (!settings.db.isEmpty() && !ParseRecordDb(settings.db, &db_, error)) return false;
  const bool server = !settings.db.isEmpty() && db_.kind == RecordDb::Kind::Postgres;
  const bool sqlite = !settings.db.isEmpty() && db_.kind == RecordDb::Kind::Sqlite;
  // An SQLite store is itself the journal, so its path replaces the journal path.
  const QString journalPath = sqlite                           ? db_.path
                              : settings.journalPath.isEmpty() ? DefaultJournalPath()
                                                               : settings.journalPath;
  // The folder of a journal of our own is ours to make; that of an SQLite store is not.
  if (!journal_.Open(journalPath, *settings_.machine, error, !sqlite)) return false;
  if (!journal_.IdentityNews().isEmpty()) openNews_ << journal_.IdentityNews();

  // destination_ stays 0 unless a server is named; Commit appends every record with it.
  if (server) {
    Outbound named;
    named.destination.server = ServerKey(db_.uri);
    named.destination.shown = db_.shown;
    named.named = true;
    if (!journal_.Destination(named.destination.server, db_.shown, &destination_, error)) {
      *error = QStringLiteral("cannot use the journal %1: %2").arg(journalPath, *error);
      return false;
    }
    named.destination.id = destination_;
    outbound_.push_back(std::move(named));
  }
  // Records made for other servers at earlier starts go to those servers, and only there.
  for (const JournalDestination& waiting : journal_.WaitingDestinations()) {
    // The named server already has its outbound; this keeps it to a single forwarder.
    if (waiting.id == destination_) continue;
    Outbound earlier;
    earlier.destination = waiting;
    outbound_.push_back(std::move(earlier));
    openNews_ << QStringLiteral(
                     "Sending to the server %1 what was made for it at an earlier start: %2 "
                     "in the journal %3.")
                     .arg(waiting.shown, RecordsWaitText(waiting.waiting), journalPath);
  }
  for (Outbound& outbound : outbound_) {
    // The named outbound gets the full URI; earlier destinations get the server key stored in the
    // journal as their URI.
    StartForwarder(outbound, outbound.named ? db_.uri : outbound.destination.server);
  }
  return true;
}

void RecordStore::StartForwarder(Outbound& outbound, const QString& uri) {
  ForwarderSettings forwarding = settings_.forwarding;
  forwarding.uri = uri;
  forwarding.destination = outbound.destination.id;
  forwarding.journalPath = journal_.Path();
  forwarding.machine = *settings_.machine;
  // Only the named forwarder is given the station name; the others get an empty one.
  forwarding.station = outbound.named ? settings_.station : QString();
  outbound.forwarder = std::make_unique<Forwarder>();
  outbound.forwarder->Start(forwarding);
}

// Open adds at most one named outbound, so the first match is the only one.
RecordStore::Outbound* RecordStore::Named() {
  for (Outbound& outbound : outbound_) {
    if (outbound.named) return &outbound;
  }
  return nullptr;
}

// No value means the named server has not been tried yet. Empty text means there is no server, it
// is connected, or it has an outage. Text means the server refuses the station's setting.
std::optional<QString> RecordStore::FirstAnswer() {
  Outbound* named = Named();
  if (named == nullptr) return QString();
  const ForwarderStatus status = named->forwarder->Status();
  if (!status.tried) return std::nullopt;
  if (status.connected || status.trouble != PgTrouble::Setting) return QString();
  return QStringLiteral("cannot use the server %1: %2").arg(db_.shown, status.problem);
}

// For each kind with a paired ID, the journal's holder is taken first, then the server's, and the
// later one by time wins. The result is written into the record, so Commit stores it. A failed
// journal search counts as no holder.
DuplicateCheck RecordStore::CheckDuplicates(StationRecord& record) {
  DuplicateCheck check;
  Outbound* named = Named();
  for (const IdKind kind : {IdKind::Mouse, IdKind::Keyboard}) {
    std::optional<IdHolder>& found = record.Duplicate(kind);
    found.reset();
    const std::optional<uint32_t> id = record.PairedId(kind);
    if (!id) continue;
    QString problem;
    if (!journal_.FindHolder(record, kind, &found, &problem)) found.reset();
    if (named != nullptr) {
      QString why;
      // An empty outer value means the server was not checked within serverLookupWait; an empty
      // inner value means it was checked and holds no other holder.
      const std::optional<std::optional<IdHolder>> onServer =
          named->forwarder->FindHolder(record, kind, settings_.serverLookupWait, &why);
      if (!onServer) {
        // When both kinds go unchecked, the keyboard's reason is the one kept.
        check.serverUnchecked = why;
      } else if (*onServer && (!found || (*onServer)->time > found->time)) {
        found = *onServer;
      }
    }
    if (found) check.warnings << DuplicateText(kind, *id, *found, record.time);
  }
  return check;
}

bool RecordStore::Commit(StationRecord& record, QString* error) {
  if (!record.time.isValid()) {
    *error = QStringLiteral("a record without a time cannot be kept");
    return false;
  }
  // Station and version are stamped here, replacing whatever the caller set.
  record.station = settings_.station;
  record.version = settings_.version;
  if (!journal_.Append(record, destination_, error)) return false;
  // Only the named forwarder is woken; the others only carry records from earlier starts.
  if (Outbound* named = Named()) named->forwarder->Nudge();
  return true;
}

int64_t RecordStore::Waiting() {
  return journal_.CountWaiting();
}

QStringList RecordStore::ForwardingNews() {
  QStringList news;
  for (Outbound& outbound : outbound_) NewsOf(outbound, news);
  return news;
}

// Remembers per outbound what was last said (toldTrouble, toldProblem, toldWaiting,
// toldSettingAtMs), so each state change is reported once.
void RecordStore::NewsOf(Outbound& o, QStringList& news) {
  const QString& shown = o.destination.shown;
  for (const DeliveryEvent& event : o.forwarder->TakeEvents()) {
    news << DeliveryEventText(event, shown, journal_.Path());
  }
  if (const auto other = o.forwarder->TakeOtherJournal()) {
    news << QStringLiteral(
                "The server %1 holds records of another journal under the station name %2 "
                "from the last hour (the latest at %3): two stations may be running under one "
                "name. Give each station its own name with --station NAME.")
                .arg(shown, settings_.station,
                     LocalTimestamp(QDateTime::fromMSecsSinceEpoch(other->latestMs)));
  }

  const ForwarderStatus status = o.forwarder->Status();
  // Nothing about status is said before the first attempt to reach the server.
  if (!status.tried) return;
  const int64_t waiting = journal_.CountWaiting(o.destination.id);
  // Trouble is either no connection or a connection that reports a problem.
  const bool trouble = !status.connected || !status.problem.isEmpty();
  const bool setting = trouble && status.trouble == PgTrouble::Setting;
  const int64_t now = NowMs();
  if (setting) {
    // Said plainly, and again every few minutes: nothing the station does mends it.
    if (!o.toldTrouble || status.problem != o.toldProblem ||
        now - o.toldSettingAtMs >= settings_.settingReminder.count()) {
      news << QStringLiteral(
                  "Records are not reaching the server %1: %2. Waiting does not mend this: the "
                  "server refuses this station's setting (its login, database or rights) until "
                  "a person changes it. The station goes on; %3 in the journal %4, sent once it "
                  "is mended, or by duetctl send --db URL.")
                  .arg(shown, status.problem, RecordsWaitText(waiting), journal_.Path());
      o.toldSettingAtMs = now;
      // Remembering the count here lets the "every waiting record was sent" line follow once the
      // journal drains.
      o.toldWaiting = waiting;
    }
  } else if (trouble && (!o.toldTrouble || status.problem != o.toldProblem)) {
    news << QStringLiteral(
                "Cannot send records to %1: %2. Records wait in the journal %3 until "
                "the server answers.")
                .arg(shown, status.problem, journal_.Path());
  }
  // Only a count that was said is remembered: a record between its commit and its arrival
  // waits too, and its arrival is no news.
  if (trouble && !setting && waiting > 0 && waiting != o.toldWaiting) {
    news << RecordsWaitText(waiting) + (o.named ? QStringLiteral(" for the server.")
                                                : QStringLiteral(" for the server %1.").arg(shown));
    o.toldWaiting = waiting;
  }
  // Recovery is only told after trouble was recorded.
  if (!trouble && o.toldTrouble) {
    news << QStringLiteral("The server %1 answers again.").arg(shown);
  }
  // Only follows a nonzero count that was said earlier.
  if (!trouble && waiting == 0 && o.toldWaiting > 0) {
    news << (o.named
                 ? QStringLiteral("Every waiting record was sent.")
                 : QStringLiteral("Every record waiting for the server %1 was sent.").arg(shown));
    o.toldWaiting = 0;
  }
  o.toldTrouble = trouble;
  o.toldProblem = status.problem;
}

// Example: with a grace of 2000 ms, if the first Stop takes 1500 ms, the second gets about 500 ms;
// once the deadline has passed, each later Stop gets 0.
QString RecordStore::Close(std::chrono::milliseconds grace) {
  if (outbound_.empty()) return {};
  // Every forwarder gets the same grace, not one after the other.
  const auto until = std::chrono::steady_clock::now() + grace;
  for (Outbound& outbound : outbound_) {
    outbound.forwarder->Stop(std::max(std::chrono::milliseconds(0),
                                      std::chrono::duration_cast<std::chrono::milliseconds>(
                                          until - std::chrono::steady_clock::now())));
  }
  QStringList left;
  for (Outbound& outbound : outbound_) {
    // Counted per destination after every forwarder has stopped; destinations with nothing waiting
    // are left out.
    const int64_t waiting = journal_.CountWaiting(outbound.destination.id);
    if (waiting <= 0) continue;
    left << RecordsWaitText(waiting) +
                QStringLiteral(" for the server %1 in the journal %2; %3 sent at the next start.")
                    .arg(outbound.destination.shown, journal_.Path(),
                         waiting == 1 ? QStringLiteral("it is") : QStringLiteral("they are"));
  }
  // Once this is cleared, the destructor's own Close returns at once.
  outbound_.clear();
  return left.join(u'\n');
}
