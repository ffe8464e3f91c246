// The line's figures as the page and the metrics show them, worked out from a tally of
// the records at one moment: per station (and per fixture where a station serves several)
// its last record, receivers this hour and this shift of its own clock, yield, failures by
// reason, duplicate IDs, cross-pairings, the records set aside because their server
// refused them, and receivers per hour over the last hours.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "LineTally.h"
#include "Record.h"

struct LineSettings {
  int64_t silentAfterMs = 10 * 60 * 1000;
  std::vector<int> shiftStarts{6 * 60, 14 * 60, 22 * 60};  // minutes after midnight, ascending
  int chartHours = 12;
};

// Two receivers that paired one device within this long of each other at different
// stations were paired side by side: the device reached both.
inline constexpr int64_t kCrossPairingWindowMs = 2 * 60 * 1000;

// How far back the tally's recent counts must reach: the start of any shift (up to a day)
// and the chart, whatever the station's clock.
inline constexpr int64_t kRecentSpanMs = 26 * 3600 * 1000;

struct FailureCount {
  QString text;  // "mouse timed out (no mouse paired within 15 s)"
  int64_t count = 0;
};

struct GroupFigures {
  QString station;
  QString fixture;                  // empty: the station as a whole
  int utcOffset = 0;                // the station's clock at its newest record
  std::optional<QDateTime> last;    // the newest record's time, on the station's clock
  bool silent = false;              // no record for longer than LineSettings::silentAfterMs
  QDateTime hourStart, shiftStart;  // on the station's clock
  ResultCounts hour, shift;
  std::vector<FailureCount> failures;  // this shift, the most frequent first
  int64_t duplicates = 0;              // device IDs paired this shift that another receiver held
  int64_t crossPairings = 0;           // of them, those paired side by side at another station
  std::optional<int64_t> setAside;     // records the server refused, where the source knows
  std::vector<int64_t> perHour;        // receivers per hour, oldest first; the last: this hour
  // The records set aside by the server's reason, the most frequent first.
  std::vector<FailureCount> setAsideReasons;

  // Since the first record, for the metrics.
  ResultCounts total;
  std::map<std::pair<QString, QString>, int64_t> outcomes;  // (kind, outcome): count
  std::map<QString, int64_t> duplicatesByKind;

  // Where the station serves several fixtures: each of them, and the station is their sum.
  std::vector<GroupFigures> fixtures;
};

struct DuplicateEntry {
  StationRecord record;
  IdKind kind = IdKind::Mouse;
  bool crossPairing = false;
};

struct LineFigures {
  QDateTime now;                           // UTC
  std::vector<GroupFigures> stations;      // by name
  std::vector<StationRecord> latest;       // newest first
  std::vector<DuplicateEntry> duplicates;  // newest first
  int64_t records = 0;
  QString setAsideProblem;  // why the records set aside are not known, where they are kept
};

LineFigures ComputeFigures(const LineTally& tally, const LineSettings& settings,
                           const QDateTime& now);

// Paired of tried, in percent; nullopt when nothing was tried.
std::optional<double> YieldPercent(const ResultCounts& counts);

// Whether `record`'s `kind` duplicate was paired side by side at another station.
bool IsCrossPairing(const StationRecord& record, IdKind kind);
