// Carries journal records to a server and settles them in the journal, for the forwarder
// and for duetctl send alike: what arrived is marked sent, a record the server refuses is
// set aside on its own instead of holding up the records behind it, and a record whose key
// the server holds for a different record is sent again under another identity.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "Journal.h"
#include "PgConnection.h"
#include "PgTrouble.h"

// Something about one record that its station should hear of.
struct DeliveryEvent {
  enum class Kind {
    Refused,    // the server refused the record alone; `detail` says why
    Collision,  // its key held a different record; it went under `entry.alias`
  };
  Kind kind = Kind::Refused;
  JournalEntry entry;
  QString detail;
  bool setAside = false;  // Refused: the journal set it aside (the server was its own)
};

// The operator's words for `event` on the server `shown`, of the journal `journalPath`:
// which record (station, sequence, receiver, time) and what became of it.
QString DeliveryEventText(const DeliveryEvent& event, const QString& shown,
                          const QString& journalPath);

struct Delivery {
  int64_t arrived = 0;  // records the server holds now, written or found there
  int64_t repeats = 0;  // of those, records it held already
  int64_t settled = 0;  // of those, records marked sent in the journal
  std::vector<DeliveryEvent> events;
};

// Sends `entries` to the server on `pg`, in their order. Those that arrive are marked sent
// in `journal` where `settles` says the server is theirs. A statement refused for the data
// it carries is split until the record refused stands alone: that record is set aside
// (where `settles`; the server gets a note of it) and the others go on. A key the server
// holds for a different record makes the entry go again under its alias (Journal::Alias).
// False with the trouble and its message when the server did not take them for any other
// reason (an outage, or a setting that cannot work): what was not settled waits.
bool Deliver(PgConnection& pg, Journal& journal, const std::vector<JournalEntry>& entries,
             const std::function<bool(const JournalEntry&)>& settles, Delivery* delivery,
             QString* error, PgTrouble* trouble);
