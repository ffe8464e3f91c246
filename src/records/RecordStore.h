// What a station calls to keep its records: every record is committed to the local journal
// before the call returns, for the server named when it was made; a forwarder thread per
// server carries the journal's records to it, so the station never waits for the network.
// A record made without a server stays in the journal (duetctl send sends it by hand);
// one made for a server goes to that server even when a later start names another or none.
//
// Use from one thread: Open, then per receiver CheckDuplicates, Commit and ForwardingNews,
// then Close.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DbUrl.h"
#include "Forwarder.h"
#include "Journal.h"
#include "Record.h"

struct RecordStoreSettings {
  QString station;      // written into every record; see StationNameProblem
  QString version;      // Duet's version, written into every record
  QString db;           // --db: empty (the journal alone), sqlite:PATH, or a PostgreSQL URI
  QString journalPath;  // empty: DefaultJournalPath(); not used with sqlite:PATH
  // This machine's ID; unset: MachineId().
  std::optional<QString> machine;
  // How long a duplicate check waits for the server before it goes on without it.
  std::chrono::milliseconds serverLookupWait{2000};
  // How often the station is told again that its records do not reach a server whose
  // setting cannot work.
  std::chrono::milliseconds settingReminder{std::chrono::minutes(5)};
  // Its uri, destination, journalPath, machine and station are filled in by Open.
  ForwarderSettings forwarding;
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

  // Opens (or makes) the journal and starts a forwarder for the server named and for each
  // server that records of earlier starts still wait for. False, with a message, for a bad
  // URL, a station name that cannot be used, an SQLite file whose folder is missing or a
  // journal that cannot be written: a station must not start without a place for its
  // records.
  bool Open(const RecordStoreSettings& settings, QString* error);
  // What the operator should hear of once the store is open: a journal that found itself
  // on another machine, records of earlier starts that go to their server now.
  const QStringList& OpenNews() const { return openNews_; }

  // The first answer of the server named: nullopt while it has not answered (nor failed)
  // yet; then empty, or why its setting can never work (the login refused, no such
  // database, tables this Duet must not write). A server that cannot be reached is an
  // outage, which the station goes through: empty.
  std::optional<QString> FirstAnswer();

  // Looks up the IDs `record` paired in the journal and, when it answers in time, on the
  // server, and sets `record.mouseDuplicate` / `keyboardDuplicate` to the other receiver
  // that already holds one. Call after pairing, before Commit.
  DuplicateCheck CheckDuplicates(StationRecord& record);

  // Sets the record's station and version, commits it to the journal (durably, before it
  // returns) for the server named and hands it to the forwarder. On false the record was
  // not kept: the station must stop before its next receiver.
  bool Commit(StationRecord& record, QString* error);

  // Records in the journal that wait for a server (0 when none does).
  int64_t Waiting();
  // Lines for the operator about the forwarding since the last call: a server became
  // unreachable (and why), how many records wait, the server answers again, all sent; a
  // setting that cannot work (said again every settingReminder); a record the server
  // refused and that was set aside; a record sent under another identity because its key
  // held a different record; another journal's records under this station's name.
  QStringList ForwardingNews();

  // Gives the forwarders up to `grace` to send what waits, then stops them. Returns a line
  // for the operator when records still wait, else an empty text.
  QString Close(std::chrono::milliseconds grace);

  bool Forwards() const { return !outbound_.empty(); }
  const QString& JournalPath() const { return journal_.Path(); }
  Journal& Records() { return journal_; }

 private:
  // A server that the journal's records go to, and what the station was told of it.
  struct Outbound {
    JournalDestination destination;
    std::unique_ptr<Forwarder> forwarder;
    bool named = false;  // the server this start names
    bool toldTrouble = false;
    QString toldProblem;
    int64_t toldWaiting = 0;
    int64_t toldSettingAtMs = 0;
  };
  void StartForwarder(Outbound& outbound, const QString& uri);
  void NewsOf(Outbound& outbound, QStringList& news);
  Outbound* Named();

  RecordStoreSettings settings_;
  RecordDb db_;
  Journal journal_;
  int64_t destination_ = 0;  // of the server named; 0: none
  std::vector<Outbound> outbound_;
  QStringList openNews_;
};

// "1 record waits", "3 records wait".
QString RecordsWaitText(int64_t count);
