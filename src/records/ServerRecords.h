// The line's records on a PostgreSQL server: one table, duet_station_records, keyed by
// station, journal and sequence, and duet_meta, which holds the table's version.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "Journal.h"
#include "PgConnection.h"
#include "Record.h"

namespace server_records {

// The table version this Duet writes.
inline constexpr int kSchemaVersion = 1;

// The channel a server notifies when records arrive, with the station's name (its first
// 1000 characters) as the payload: whoever watches the line LISTENs on it instead of asking
// again and again.
inline constexpr char kRecordsChannel[] = "duet_station_records";

// Makes the tables when they are missing (stations starting at once take turns) and checks
// that the server's are of a version this Duet can write.
bool Prepare(PgConnection& pg, QString* error);

// Writes `entries` of the journal `journalId` in one statement. A record the server already
// has (sent before a crash or a lost answer) is left as it is, so sending twice never
// writes twice. The same statement notifies kRecordsChannel once per station whose records
// were new, so the news goes out with the commit and never without it.
bool Insert(PgConnection& pg, const QString& journalId, const std::vector<JournalEntry>& entries,
            QString* error);

// As Journal::FindHolder, over every station's records.
bool FindHolder(PgConnection& pg, const StationRecord& record, IdKind kind,
                std::optional<IdHolder>* holder, QString* error);

// As Journal::Select.
bool Select(PgConnection& pg, const QString& station, int64_t sinceMs,
            const std::function<void(const StationRecord&)>& onRecord, QString* error);

}  // namespace server_records
