// The station's journal: an SQLite file that holds every record the station made, each
// committed to the disk before the station goes on, the server each record is for, and
// which of them have reached it or were set aside because it refused them. With `--db
// sqlite:PATH` the journal is the line's database itself.
//
// A record is keyed on a server by its station, its journal identity and its sequence. A
// journal's identity belongs to the machine that made it: a journal that finds itself on
// another machine (a station PC cloned from an image, or restored from a backup onto new
// hardware) takes an identity of its own for the records it makes from then on.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Record.h"
#include "SqliteDb.h"

// A record as the journal holds it.
struct JournalEntry {
  int64_t rowId = 0;  // the journal's own order of commits
  int64_t committedMs = 0;
  QString journal;  // the identity the record was made under: its key on every server
  // The identity it is sent under where its own key holds a different record (see
  // Journal::Alias); empty until that happened.
  QString alias;
  int64_t destination = 0;  // the server it is for (Journal::Destination); 0: none
  int64_t setAsideMs = 0;   // when its server refused it; 0: not set aside
  QString setAsideReason;
  StationRecord record;
};

// A server that records wait for.
struct JournalDestination {
  int64_t id = 0;
  QString server;  // its connection options, secrets left out (ServerKey)
  QString shown;   // how messages name it
  int64_t waiting = 0;
};

// Which records to read.
struct JournalFilter {
  QString station;  // empty: every station
  int64_t sinceMs = 0;
  std::optional<int64_t> untilMs;  // records before this time only
  bool setAsideOnly = false;
  bool withoutSetAside = false;
  int64_t afterRowId = 0;  // only records committed after this one
  int limit = -1;          // -1: no limit
};

class Journal {
 public:
  // Opens the journal at `path`, creating it (0600) when missing, and its folders (0700)
  // with `makeFolder`, and brings an older journal's tables up to date in place. Writes go
  // to a write-ahead log that is synced on every commit (synchronous=FULL): a record the
  // station was told is committed survives a crash and a power cut alike, for one fsync
  // per receiver. `machine` is this machine's ID (MachineId()). What others could change
  // is refused with a message that says how to mend it: a folder or file (or SQLite's
  // -wal, -shm or -journal beside it) that another user owns or that group or others can
  // write, a sticky shared folder such as /tmp included, since anyone could make the -wal
  // the next open takes. A symbolic link in the place of the file is refused; the folders'
  // links are followed.
  bool Open(const QString& path, const QString& machine, QString* error, bool makeFolder = true);
  // Opens an existing journal for reading only; false when there is none at `path`, when
  // it is a symbolic link, when SQLite cannot read it (with SQLite's reason), or when it
  // holds no journal's tables. `empty`, when given, says whether that was a database
  // without any table at all, as a new one is: one that holds no records yet rather than
  // another program's data.
  bool OpenForReading(const QString& path, QString* error, bool* empty = nullptr);

  const QString& Path() const { return path_; }
  // The identity the journal gives the records it makes on this machine now.
  QString Id();
  // Said once, by the Open that found the journal on another machine than the one it was
  // made or last used on and gave it a new identity; else empty.
  const QString& IdentityNews() const { return identityNews_; }
  // Every identity this machine gave the journal's records.
  QStringList OwnIdentities();

  // The number of the server `server` (ServerKey) for the records made for it, made on
  // first use; `shown` names it in messages.
  bool Destination(const QString& server, const QString& shown, int64_t* id, QString* error);
  // The number of `server` if any record was ever made for it; 0 when none was.
  int64_t FindDestination(const QString& server);
  // The servers that records wait for, with how many wait.
  std::vector<JournalDestination> WaitingDestinations();

  // Commits `record` under the next sequence number of its station, for the server
  // `destination` (0: none, the record stays here), and sets `record.sequence`; on false
  // nothing was written and the record is as it was.
  bool Append(StationRecord& record, int64_t destination, QString* error);

  // Up to `limit` records waiting for `destination`, neither sent nor set aside, oldest
  // commit first.
  bool Waiting(int64_t destination, int limit, std::vector<JournalEntry>* entries, QString* error);
  // The records `filter` chooses, oldest commit first.
  bool Entries(const JournalFilter& filter, std::vector<JournalEntry>* entries, QString* error);
  // `entries` reached their server: they no longer wait, and are no longer set aside.
  bool MarkSent(const std::vector<JournalEntry>& entries, int64_t sentMs, QString* error);
  // The server refused `entry` for `reason`: it waits no longer until it is sent again by
  // hand (duetctl send --set-aside).
  bool SetAside(const JournalEntry& entry, const QString& reason, int64_t whenMs, QString* error);
  // The identity `entry` is sent under from now on where its own key holds a different
  // record: the one it already has, or the journal's present identity. Where that is the
  // entry's own (the journal's identity is shared with another journal, so that every
  // record it makes would collide), the journal first takes a new one. Sets entry.alias.
  bool Alias(JournalEntry& entry, QString* error);
  // How many records wait for `destination` (0: for any server); -1 when the journal
  // cannot be read.
  int64_t CountWaiting(int64_t destination = 0);
  int64_t CountSetAside();

  // The latest record of another receiver that holds the ID `record` paired for `kind`.
  bool FindHolder(const StationRecord& record, IdKind kind, std::optional<IdHolder>* holder,
                  QString* error);

  // Every record of `station` (empty: of every station) from `sinceMs` on, and before
  // `untilMs` when given, oldest first.
  bool Select(const QString& station, int64_t sinceMs, std::optional<int64_t> untilMs,
              const std::function<void(const StationRecord&)>& onRecord, QString* error);
  // The records set aside, as Select chooses them, with the server each is for (as shown).
  bool SelectSetAside(const QString& station, int64_t sinceMs, std::optional<int64_t> untilMs,
                      const std::function<void(const JournalEntry&, const QString&)>& onEntry,
                      QString* error);

  SqliteDb& Db() { return db_; }

 private:
  bool Prepare(QString* error);
  bool TakeIdentity(bool announce, QString* error);

  SqliteDb db_;
  QString path_;
  QString machine_;
  QString identityNews_;
  int version_ = 0;
};
