#include "RecordStore.h"

QString RecordsWaitText(int64_t count) {
  return count == 1 ? QStringLiteral("1 record waits")
                    : QStringLiteral("%1 records wait").arg(count);
}

RecordStore::RecordStore() = default;

RecordStore::~RecordStore() {
  Close(std::chrono::milliseconds(0));
}

bool RecordStore::Open(const RecordStoreSettings& settings, QString* error) {
  settings_ = settings;
  if (settings.station.trimmed().isEmpty()) {
    *error = QStringLiteral("the station needs a name (--station NAME)");
    return false;
  }
  db_ = RecordDb{};
  if (!settings.db.isEmpty() && !ParseRecordDb(settings.db, &db_, error)) return false;
  const bool server = !settings.db.isEmpty() && db_.kind == RecordDb::Kind::Postgres;
  QString journalPath =
      settings.journalPath.isEmpty() ? DefaultJournalPath() : settings.journalPath;
  if (!settings.db.isEmpty() && db_.kind == RecordDb::Kind::Sqlite) journalPath = db_.path;
  if (!journal_.Open(journalPath, error)) return false;
  if (server) {
    ForwarderSettings forwarding = settings.forwarding;
    forwarding.uri = db_.uri;
    forwarding.journalPath = journalPath;
    forwarder_ = std::make_unique<Forwarder>();
    forwarder_->Start(forwarding);
  }
  return true;
}

DuplicateCheck RecordStore::CheckDuplicates(StationRecord& record) {
  DuplicateCheck check;
  for (const IdKind kind : {IdKind::Mouse, IdKind::Keyboard}) {
    std::optional<IdHolder>& found = record.Duplicate(kind);
    found.reset();
    const std::optional<uint32_t> id = record.PairedId(kind);
    if (!id) continue;
    QString problem;
    if (!journal_.FindHolder(record, kind, &found, &problem)) found.reset();
    if (forwarder_) {
      QString why;
      const std::optional<std::optional<IdHolder>> onServer =
          forwarder_->FindHolder(record, kind, settings_.serverLookupWait, &why);
      if (!onServer) {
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
  record.station = settings_.station;
  record.version = settings_.version;
  if (!journal_.Append(record, error)) return false;
  if (forwarder_) forwarder_->Nudge();
  return true;
}

int64_t RecordStore::Waiting() {
  return forwarder_ ? journal_.CountWaiting() : 0;
}

QStringList RecordStore::ForwardingNews() {
  QStringList news;
  if (!forwarder_) return news;
  const ForwarderStatus status = forwarder_->Status();
  if (!status.tried) return news;
  const int64_t waiting = journal_.CountWaiting();
  const bool trouble = !status.connected || !status.problem.isEmpty();
  if (trouble && (!toldTrouble_ || status.problem != toldProblem_)) {
    news << QStringLiteral(
                "Cannot send records to %1: %2. Records wait in the journal %3 until "
                "the server answers.")
                .arg(db_.shown, status.problem, journal_.Path());
  }
  // Only a count that was said is remembered: a record between its commit and its arrival
  // waits too, and its arrival is no news.
  if (trouble && waiting > 0 && waiting != toldWaiting_) {
    news << RecordsWaitText(waiting) + QStringLiteral(" for the server.");
    toldWaiting_ = waiting;
  }
  if (!trouble && toldTrouble_) {
    news << QStringLiteral("The server %1 answers again.").arg(db_.shown);
  }
  if (!trouble && waiting == 0 && toldWaiting_ > 0) {
    news << QStringLiteral("Every waiting record was sent.");
    toldWaiting_ = 0;
  }
  toldTrouble_ = trouble;
  toldProblem_ = status.problem;
  return news;
}

QString RecordStore::Close(std::chrono::milliseconds grace) {
  if (!forwarder_) return {};
  forwarder_->Stop(grace);
  forwarder_.reset();
  const int64_t waiting = journal_.CountWaiting();
  if (waiting <= 0) return {};
  return RecordsWaitText(waiting) +
         QStringLiteral(" for the server %1 in the journal %2; they are sent at the next start.")
             .arg(db_.shown, journal_.Path());
}
