// What a station calls to keep its records: every record is committed to the local journal
// before the call returns; with a PostgreSQL server, a forwarder thread carries the
// journal to it, so the station never waits for the network.
//
// Use from one thread: Open, then per receiver CheckDuplicates, Commit and ForwardingNews,
// then Close.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <memory>

#include "DbUrl.h"
#include "Forwarder.h"
#include "Journal.h"
#include "Record.h"

struct RecordStoreSettings {
  QString station;      // written into every record; must not be empty
  QString version;      // Duet's version, written into every record
  QString db;           // --db: empty (the journal alone), sqlite:PATH, or a PostgreSQL URI
  QString journalPath;  // empty: DefaultJournalPath(); not used with sqlite:PATH
  // How long a duplicate check waits for the server before it goes on without it.
  std::chrono::milliseconds serverLookupWait{2000};
  ForwarderSettings forwarding;  // its uri and journalPath are filled in by Open
};

// What CheckDuplicates found.
struct DuplicateCheck {
  QStringList warnings;  // one line per device ID another receiver already holds
  // Why the server's records were not searched (the journal's were); empty when they were
  // or when there is no server.
  QString serverUnchecked;
};

class RecordStore {
 public:
  RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;
  ~RecordStore();

  // Opens (or makes) the journal and starts the forwarder. False, with a message, for a
  // bad URL, an empty station name or a journal that cannot be written: a station must
  // not start without a place for its records.
  bool Open(const RecordStoreSettings& settings, QString* error);

  // Looks up the IDs `record` paired in the journal and, when it answers in time, on the
  // server, and sets `record.mouseDuplicate` / `keyboardDuplicate` to the other receiver
  // that already holds one. Call after pairing, before Commit.
  DuplicateCheck CheckDuplicates(StationRecord& record);

  // Sets the record's station and version, commits it to the journal (durably, before it
  // returns) and hands it to the forwarder. On false the record was not kept: the station
  // must stop before its next receiver.
  bool Commit(StationRecord& record, QString* error);

  // Records in the journal that the server does not have yet (0 without a server).
  int64_t Waiting();
  // Lines for the operator about the forwarding since the last call: the server became
  // unreachable (and why), how many records wait, the server answers again, all sent.
  QStringList ForwardingNews();

  // Gives the forwarder up to `grace` to send what waits, then stops it. Returns a line
  // for the operator when records still wait, else an empty text.
  QString Close(std::chrono::milliseconds grace);

  bool Forwards() const { return forwarder_ != nullptr; }
  const QString& JournalPath() const { return journal_.Path(); }
  Journal& Records() { return journal_; }

 private:
  RecordStoreSettings settings_;
  RecordDb db_;
  Journal journal_;
  std::unique_ptr<Forwarder> forwarder_;
  // What ForwardingNews last told.
  bool toldTrouble_ = false;
  QString toldProblem_;
  int64_t toldWaiting_ = 0;
};

// "1 record waits", "3 records wait".
QString RecordsWaitText(int64_t count);
