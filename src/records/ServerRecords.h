// The line's records on a PostgreSQL server: duet_station_records, keyed by station,
// journal and sequence; duet_set_aside, a note of each record a station set aside because
// the server refused it; and duet_meta, which holds the tables' version.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "Journal.h"
#include "PgConnection.h"
#include "PgTrouble.h"
#include "Record.h"

namespace server_records {

// The table version this Duet writes.
inline constexpr int kSchemaVersion = 2;
// The channel every insert notifies, with the station's name as the payload, when its
// transaction commits.
inline constexpr char kChannel[] = "duet_station_records";

// Makes the tables when they are missing and brings those of an older Duet up to date in
// place (stations starting at once take turns). False, with a message and the kind of the
// trouble, for tables this Duet must not write: of a newer Duet, or a duet_station_records
// that Duet did not make.
bool Prepare(PgConnection& pg, QString* error, PgTrouble* trouble);

// Whether the tables can be read: false, with a message, for a duet_station_records that
// Duet did not make. `present` says whether there are records tables at all.
bool CheckTables(PgConnection& pg, bool* present, QString* error);

// What Insert did with each entry it was given, by index.
struct InsertResult {
  std::vector<size_t> arrived;  // written now, or the same record was there already
  std::vector<size_t> repeats;  // of those, the ones that were there already
  // A different record holds the entry's key: nothing was written for it.
  std::vector<size_t> collided;
};

// Writes `entries` in one transaction, each under its journal identity or, with
// `aliases`, under its alias, and notifies kChannel for each station written. A key the
// server already has is compared with the record it holds: the same record (sent before
// a crash or a lost answer) is a repeat, never written twice; a different one is a
// collision, left for the caller to send again under another identity.
bool Insert(PgConnection& pg, const std::vector<JournalEntry>& entries, bool aliases,
            InsertResult* result, QString* error);

// Tells the line that a station set `entry` aside for `reason` (each cut to fit), so
// that it is seen where the station's records are, and notifies kChannel for its station
// when the note commits; the note goes once the record arrives (Insert, which notifies too).
bool NoteSetAside(PgConnection& pg, const JournalEntry& entry, const QString& reason,
                  QString* error);

// The latest record of `station` from the last hour under a journal identity other than
// `own`: its journal and time in milliseconds since the epoch.
struct OtherJournal {
  QString journal;
  int64_t latestMs = 0;
};
bool FindOtherJournal(PgConnection& pg, const QString& station, const QStringList& own,
                      std::optional<OtherJournal>* found, QString* error);

// As Journal::FindHolder, over every station's records.
bool FindHolder(PgConnection& pg, const StationRecord& record, IdKind kind,
                std::optional<IdHolder>* holder, QString* error);

// As Journal::Select.
bool Select(PgConnection& pg, const QString& station, int64_t sinceMs,
            std::optional<int64_t> untilMs,
            const std::function<void(const StationRecord&)>& onRecord, QString* error);

// `text` cut to at most `bytes` bytes of UTF-8, whole characters only.
QString CutToBytes(const QString& text, int bytes);

}  // namespace server_records
