// What a line's page shows, read as counts rather than as every record: per station (and
// fixture), the receivers of the last hours by quarter hour and outcome with the reasons,
// those before by outcome alone, the newest records and the recent ones that hold a
// duplicate ID, and the records set aside because their server refused them. Read from
// the line's server or from a journal alike, in one transaction, so that the counts agree
// with one another. Records only ever add to the earlier counts when one older than the
// last hours arrives late, so a reader may keep those and read the recent ones (and the
// records set aside, which come and go) alone, whose cost stays that of a day however
// long the line has run.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "Record.h"

class PgConnection;
class SqliteDb;

// Receivers of one station and fixture whose records share an outcome per kind.
struct TallyCount {
  QString station;
  // Empty: the station's one fixture. Records carry no fixture yet, so it is always empty.
  QString fixture;
  int utcOffset = 0;        // of the station's clock when the records were made, seconds
  QString mouse, keyboard;  // the outcomes; empty: not tried
  int64_t receivers = 0;
  int64_t mouseDuplicates = 0;  // of them, those whose mouse ID another receiver held
  int64_t keyboardDuplicates = 0;
};

// The records from before TallyQuery::sinceMs.
struct TotalCount : TallyCount {
  int64_t lastMs = 0;  // the newest record's time, milliseconds since the epoch
};

// The records of one quarter hour of the station's clock from TallyQuery::sinceMs on, with
// the reasons too.
struct RecentCount : TotalCount {
  int64_t quarterMs = 0;  // the quarter hour's start, milliseconds since the epoch
  QString mouseReason, keyboardReason;
};

// Records of one station set aside for one reason, whenever they were made: a server's
// notes (duet_set_aside, the station's name and the reason as cut to fit there), or a
// journal's own records.
struct SetAsideCount {
  QString station;
  QString reason;
  int64_t records = 0;
};

struct LineTally {
  std::vector<TotalCount> totals;         // before TallyQuery::sinceMs (unless not asked for)
  std::vector<RecentCount> recent;        // of the records from TallyQuery::sinceMs on
  std::vector<StationRecord> latest;      // the newest records, newest first
  std::vector<StationRecord> duplicates;  // from sinceMs on, holding a duplicate, newest first
  // Whether the records set aside are known: a server whose tables keep notes of them and
  // that lets this role read them, or a journal that sends records to a server. A journal
  // or SQLite store that sends nothing has none to set aside.
  bool setAsideKnown = false;
  std::vector<SetAsideCount> setAside;
  // Why the records set aside are not known where they are kept, or empty.
  QString setAsideProblem;
};

struct TallyQuery {
  int64_t sinceMs = 0;
  bool totals = true;  // false: the earlier counts are not read
  int latest = 20;
  int duplicates = 500;
};

// False with a message when the records cannot be read; the connection is then closed
// unless the server reported an error in a statement. A server that holds no records table
// yet gives an empty tally.
bool ReadLineTally(PgConnection& pg, const TallyQuery& query, LineTally* tally, QString* error);
// The same from a journal or an SQLite store.
bool ReadLineTally(SqliteDb& db, const TallyQuery& query, LineTally* tally, QString* error);
