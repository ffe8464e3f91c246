// The station's journal: an SQLite file that holds every record the station made, each
// committed to the disk before the station goes on, and marks which of them have reached
// the line's server. With `--db sqlite:PATH` the journal is the line's database itself.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Record.h"
#include "SqliteDb.h"

// A record waiting in the journal for the server.
struct JournalEntry {
  int64_t rowId = 0;  // the journal's own order of commits
  int64_t committedMs = 0;
  StationRecord record;
};

class Journal {
 public:
  // Opens the journal at `path`, creating it (0600) and its folders (0700) when missing.
  // Writes go to a write-ahead log that is synced on every commit (synchronous=FULL): a
  // record the station was told is committed survives a crash and a power cut alike, for
  // one fsync per receiver. What others could change is refused with a message that says
  // how to mend it: a folder or file (or SQLite's -wal, -shm or -journal beside it) that
  // another user owns or that group or others can write, a sticky shared folder such as
  // /tmp included, since anyone could make the -wal the next open takes. A symbolic link in
  // the place of the file is refused; the folders' links are followed.
  bool Open(const QString& path, QString* error);
  // Opens an existing journal for reading only; false when there is none at `path`, when
  // it is a symbolic link, or when SQLite cannot read it (with SQLite's reason).
  bool OpenForReading(const QString& path, QString* error);

  const QString& Path() const { return path_; }
  // A random ID made with the journal: the server keys records by station, journal and
  // sequence, so a journal made anew never collides with the records of an earlier one.
  const QString& Id() const { return id_; }

  // Commits `record` under the next sequence number of its station and sets
  // `record.sequence`; on false nothing was written and the record is as it was.
  bool Append(StationRecord& record, QString* error);

  // Up to `limit` records not yet on the server, oldest commit first.
  bool Waiting(int limit, std::vector<JournalEntry>* entries, QString* error);
  bool MarkSent(const std::vector<JournalEntry>& entries, int64_t sentMs, QString* error);
  // How many records wait for the server; -1 when the journal cannot be read.
  int64_t CountWaiting();

  // The latest record of another receiver that holds the ID `record` paired for `kind`.
  bool FindHolder(const StationRecord& record, IdKind kind, std::optional<IdHolder>* holder,
                  QString* error);

  // Every record of `station` (empty: of every station) from `sinceMs` on, oldest first.
  bool Select(const QString& station, int64_t sinceMs,
              const std::function<void(const StationRecord&)>& onRecord, QString* error);

  SqliteDb& Db() { return db_; }

 private:
  bool Prepare(QString* error);

  SqliteDb db_;
  QString path_;
  QString id_;
};
