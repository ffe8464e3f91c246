// What the station did with one receiver, from its arrival to its result: the record that
// its journal entry, its log row and its JSON event are written from, and what only this
// run of the station needs to know.
#pragma once

#include <QString>

#include "Record.h"

// How pairing one kind ended, and why where the outcome does not say it all.
struct KindOutcome {
  QString outcome;  // paired, failed, timed out, receiver removed, interrupted; empty: not tried
  QString reason;
};

struct StationReceiver {
  StationRecord record;
  bool removed = false;  // pulled out before the station was done with it
};
