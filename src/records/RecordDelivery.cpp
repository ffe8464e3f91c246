/*
 * Carries one batch of journal entries to a server through a Run object. Run holds the connection,
 * journal and settles test along with the output pointers for a single Deliver call. Send inserts
 * a batch and, on a refusal of the data, splits it in halves until the refused entry stands alone
 * and is set aside. On success it marks settled entries sent and adds to the counts, then sends
 * colliding entries again under aliases for up to kAliasRounds further rounds. DeliveryEventText
 * turns the events Run collects into the operator's sentences.
 */
#include "RecordDelivery.h"

#include <QDateTime>
#include <algorithm>

#include "Format.h"
#include "ServerRecords.h"

namespace {

// The record as the operator knows it: its number, its receiver and when it was there.
QString RecordPhrase(const StationRecord& r) {
  const QString receiver = r.serial.isEmpty()
                               ? QStringLiteral("receiver %1").arg(r.node)
                               : QStringLiteral("receiver %1, serial %2").arg(r.node, r.serial);
  // .arg(r.station) fills %1 and .arg(r.sequence) fills %2; the two-argument call fills %3 and %4
  // with the receiver and its time.
  return QStringLiteral("record %1 #%2 (%3 at %4)")
      .arg(r.station)
      .arg(r.sequence)
      .arg(receiver, LocalTimestamp(r.time));
}

// An alias that collides again has been copied along with the journal that made it; a
// fresh one cannot collide but by a copy made since. Past this many rounds the entry waits.
constexpr int kAliasRounds = 3;

class Run {
 public:
  Run(PgConnection& pg, Journal& journal, const std::function<bool(const JournalEntry&)>& settles,
      Delivery* delivery, QString* error, PgTrouble* trouble)
      : pg_(pg),
        journal_(journal),
        settles_(settles),
        delivery_(delivery),
        error_(error),
        trouble_(trouble) {}

  // Round 0 is the first send. Each resend of collided entries calls Send again with the round one
  // higher, and Insert is told whether this call is past round 0.
  bool Send(const std::vector<JournalEntry>& batch, int aliasRound) {
    server_records::InsertResult result;
    QString problem;
    if (!server_records::Insert(pg_, batch, aliasRound > 0, &result, &problem)) {
      // A connection that closed counts as an outage, whatever kind it last recorded.
      const PgTrouble kind = pg_.IsOpen() ? pg_.Trouble() : PgTrouble::Outage;
      if (kind != PgTrouble::Data) return Fail(problem, kind);
      if (batch.size() == 1) return SetAside(batch.front(), problem);
      // Halves, in order, until the record refused stands alone.
      const auto middle = batch.begin() + qsizetype(batch.size() / 2);
      // The order holds and && stops at the first failure. For 8 entries with entry 6 refused: 0–3
      // go through, 4–7 are refused and split; 4–5 go, 6–7 are refused and split; 6 is set aside
      // and 7 goes.
      return Send({batch.begin(), middle}, aliasRound) && Send({middle, batch.end()}, aliasRound);
    }
    std::vector<JournalEntry> settled;
    // result.arrived holds indexes into `batch`. Only those the settles test accepts are marked
    // sent.
    for (const size_t i : result.arrived) {
      if (settles_(batch[i])) settled.push_back(batch[i]);
    }
    if (!settled.empty() &&
        !journal_.MarkSent(settled, QDateTime::currentMSecsSinceEpoch(), &problem)) {
      return Fail(QStringLiteral("cannot mark records sent in the journal: %1").arg(problem),
                  PgTrouble::Outage);
    }
    // The counts grow only once the journal has marked what settled. A failed MarkSent returns
    // before any count changes.
    delivery_->arrived += int64_t(result.arrived.size());
    delivery_->repeats += int64_t(result.repeats.size());
    delivery_->settled += int64_t(settled.size());
    if (result.collided.empty()) return true;
    // Collisions are resent in rounds 1, 2 and 3. A collision still there in round 3 stops the
    // delivery as an outage.
    if (aliasRound >= kAliasRounds) {
      return Fail(QStringLiteral("record %1 #%2 collides under every identity it was given")
                      .arg(batch[result.collided.front()].record.station)
                      .arg(batch[result.collided.front()].record.sequence),
                  PgTrouble::Outage);
    }
    // An entry that went under an alias before goes under it again; one without, or whose
    // alias collided too, gets one now, which is news.
    std::vector<JournalEntry> again;
    std::vector<int64_t> aliasedNow;
    for (const size_t i : result.collided) {
      // A copy, so `batch` stays as given. The copy is what Alias is given and what goes again.
      JournalEntry entry = batch[i];
      // In round 0, an entry that already carries an alias goes again under it with no new alias,
      // and no event is due for it. In later rounds its alias collided too, so it gets a new one.
      if (aliasRound > 0 || entry.alias.isEmpty()) {
        if (!journal_.Alias(entry, &problem)) {
          return Fail(
              QStringLiteral("cannot give a record a new identity in the journal: %1").arg(problem),
              PgTrouble::Outage);
        }
        aliasedNow.push_back(entry.rowId);
      }
      again.push_back(entry);
    }
    // Only events added by the deeper Send are searched, from this index on.
    const size_t before = delivery_->events.size();
    if (!Send(again, aliasRound + 1)) return false;
    // Said once per record, with the identity it went under in the end.
    for (const JournalEntry& entry : again) {
      // An entry not aliased in this round counts as told already. An aliased one counts as told
      // if the deeper rounds added any event for its row. An entry aliased in rounds 1 and 2 thus
      // gets one Collision event, from round 2, naming the alias it went under last.
      bool said = std::find(aliasedNow.begin(), aliasedNow.end(), entry.rowId) == aliasedNow.end();
      for (size_t e = before; e < delivery_->events.size(); ++e) {
        said = said || delivery_->events[e].entry.rowId == entry.rowId;
      }
      if (!said) delivery_->events.push_back({DeliveryEvent::Kind::Collision, entry, {}, false});
    }
    return true;
  }

 private:
  // Returns false so that every caller can end with `return Fail(...)`.
  bool Fail(const QString& problem, PgTrouble kind) {
    *error_ = problem;
    *trouble_ = kind;
    return false;
  }

  bool SetAside(const JournalEntry& entry, const QString& reason) {
    // Only the server the settles test accepts sets the entry aside in the journal. A failed note
    // to the server is ignored.
    if (settles_(entry)) {
      QString problem;
      if (!journal_.SetAside(entry, reason, QDateTime::currentMSecsSinceEpoch(), &problem)) {
        return Fail(QStringLiteral("cannot set a record aside in the journal: %1").arg(problem),
                    PgTrouble::Outage);
      }
      // The line hears of it where it can; the journal holds it either way.
      QString ignored;
      server_records::NoteSetAside(pg_, entry, reason, &ignored);
    }
    // The event is recorded for every refused entry. setAside says whether the journal set it
    // aside, and true is returned so the rest of the batch goes on.
    delivery_->events.push_back({DeliveryEvent::Kind::Refused, entry, reason, settles_(entry)});
    return true;
  }

  PgConnection& pg_;
  Journal& journal_;
  // A reference to Deliver's argument. Run is a temporary inside Deliver's return expression, so
  // it never outlives the reference.
  const std::function<bool(const JournalEntry&)>& settles_;
  Delivery* delivery_;
  QString* error_;
  PgTrouble* trouble_;
};

}  // namespace

bool Deliver(PgConnection& pg, Journal& journal, const std::vector<JournalEntry>& entries,
             const std::function<bool(const JournalEntry&)>& settles, Delivery* delivery,
             QString* error, PgTrouble* trouble) {
  return Run(pg, journal, settles, delivery, error, trouble).Send(entries, 0);
}

QString DeliveryEventText(const DeliveryEvent& event, const QString& shown,
                          const QString& journalPath) {
  const QString record = RecordPhrase(event.entry.record);
  // A collision names the alias the record went under. A refusal adds the set-aside sentence only
  // when the journal set the record aside.
  if (event.kind == DeliveryEvent::Kind::Collision) {
    return QStringLiteral(
               "The key of %1 holds a different record on the server %2 (made by a machine "
               "copied from the same state, or before a restore from a backup): it was sent "
               "under the journal identity %3 instead, and both records are kept.")
        .arg(record, shown, event.entry.alias);
  }
  QString refused =
      QStringLiteral("The server %1 refused %2: %3.").arg(shown, record, event.detail);
  if (!event.setAside) return refused;
  return refused + QStringLiteral(
                       " The record is set aside in the journal %1 and the records behind it go "
                       "on; once the cause is mended, duetctl send --set-aside --db URL sends it "
                       "again.")
                       .arg(journalPath);
}
