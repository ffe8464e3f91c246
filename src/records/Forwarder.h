// Carries the journal's records for one server to it on a thread of its own, so that a
// station never waits for the network: in commit order, a batch per statement, marked
// sent in the journal only once the server committed them (see Deliver). A server that
// cannot be reached is tried again after 0.25, 0.5, 1, 2 and 4 s, then every 5 s; one
// whose setting cannot work (the login refused, no such database) every minute, in case a
// person mends it meanwhile. Whatever waits is sent once it answers, at the latest at the
// next start.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "PgTrouble.h"
#include "Record.h"
#include "RecordDelivery.h"
#include "ServerRecords.h"

struct ForwarderSettings {
  QString uri;              // libpq URI or keyword/value string of the server
  int64_t destination = 0;  // the journal's number for that server: the records to send
  QString journalPath;      // the journal to send from (the forwarder opens its own connection)
  QString machine;          // this machine's ID, as the journal was opened with
  // Not empty: once connected, look for records of another journal under this station
  // name from the last hour.
  QString station;
  int connectTimeoutMs = 5000;
  int batchLimit = 200;  // records per statement
  // Waits between failed attempts; the last one repeats.
  std::vector<int> retryMs{250, 500, 1000, 2000, 4000, 5000};
  // The wait after a failure of a setting that cannot work.
  int settingRetryMs = 60000;
};

struct ForwarderStatus {
  bool connected = false;                 // holds a working connection to the server
  bool tried = false;                     // has tried to connect at least once
  QString problem;                        // why it is not connected, or why the last batch failed
  PgTrouble trouble = PgTrouble::Outage;  // what kind of problem that is
  int64_t sent = 0;                       // records sent since it started
};

class Forwarder {
 public:
  Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;
  // Stops without waiting for records to be sent.
  ~Forwarder();

  void Start(const ForwarderSettings& settings);
  // A record was committed: send it.
  void Nudge();
  // Gives the forwarder up to `grace` to send what waits while the server answers, then
  // stops it; a connection still being made (a host name being looked up) is given up at
  // once. A forwarder held up in a call that cannot be interrupted is left to end by itself
  // after `grace` plus a second.
  void Stop(std::chrono::milliseconds grace);

  ForwarderStatus Status() const;
  // What happened to single records since the last call (set aside, collisions).
  std::vector<DeliveryEvent> TakeEvents();
  // Another journal's records under the station's name, found once connected; once.
  std::optional<server_records::OtherJournal> TakeOtherJournal();

  // The latest record on the server of another receiver holding the ID `record` paired for
  // `kind`. Returns nullopt when the server could not be asked within `wait` (the forwarder
  // is not connected, or busy for longer): `why` says why.
  std::optional<std::optional<IdHolder>> FindHolder(const StationRecord& record, IdKind kind,
                                                    std::chrono::milliseconds wait, QString* why);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};
