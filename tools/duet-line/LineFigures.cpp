/*
 * Works out the figures from a tally at one moment. Counts are first grouped by (station,
 * fixture). Each group gets its newest record and its clock's offset, then its hour and shift
 * starts on that clock, then the recent quarter-hour counts, its failures and its cross-pairings.
 * Finally the groups are folded into one entry per station, where a station with fixtures becomes
 * their sum. ComputeFigures calls the helpers in this order. Only the map of groups and the
 * per-group starts are shared between the steps.
 */
#include "LineFigures.h"

#include <QTimeZone>
#include <algorithm>
#include <cstdlib>

namespace {

constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kDayMs = 24 * kHourMs;

// Floors toward negative infinity, also for negative values: FloorTo(-1, 60) is -1 - 59 = -60,
// where plain % would give 0.
int64_t FloorTo(int64_t value, int64_t step) {
  return value - (((value % step) + step) % step);
}

// The start of the hour and of the shift that `nowMs` falls in, on a clock `offset`
// seconds east of UTC, as instants.
std::pair<int64_t, int64_t> HourAndShiftStart(int64_t nowMs, int offset,
                                              const std::vector<int>& shiftStarts) {
  // Works in local milliseconds so that hour and midnight fall on the station's clock, then shifts
  // back to UTC on return.
  const int64_t localMs = nowMs + int64_t(offset) * 1000;
  const int64_t hour = FloorTo(localMs, kHourMs);
  const int64_t midnight = FloorTo(localMs, kDayMs);
  // Before the first shift start of the day, the current shift is the last one that began
  // yesterday. With starts 06:00, 14:00, 22:00 at 05:00 local time, this is yesterday 22:00. Needs
  // a non-empty list.
  int64_t shift = midnight - kDayMs + int64_t(shiftStarts.back()) * 60000;
  // The list must be ascending, so the last start not after now wins. At 15:00 local time, 06:00
  // and 14:00 qualify and 14:00 stays.
  for (const int start : shiftStarts) {
    const int64_t candidate = midnight + int64_t(start) * 60000;
    if (candidate <= localMs) shift = candidate;
  }
  const int64_t toUtc = int64_t(offset) * 1000;
  return {hour - toUtc, shift - toUtc};
}

// A receiver counted as ResultCounts counts a record with these outcomes.
StationRecord WithOutcomes(const TallyCount& count) {
  StationRecord r;
  r.mouse = count.mouse;
  r.keyboard = count.keyboard;
  return r;
}

// Lets ResultCounts::Add classify one record with the count's outcomes, then scales its paired and
// failed by the number of receivers the count stands for.
void AddCounts(ResultCounts& into, const TallyCount& count) {
  const StationRecord r = WithOutcomes(count);
  ResultCounts one;
  one.Add(r);
  into.receivers += int(count.receivers);
  into.paired += one.paired * int(count.receivers);
  into.failed += one.failed * int(count.receivers);
}

void AddCounts(ResultCounts& into, const ResultCounts& from) {
  into.receivers += from.receivers;
  into.paired += from.paired;
  into.failed += from.failed;
}

// Merges by exact text with a linear search, so each reason appears once with the counts summed.
void AddFailure(std::vector<FailureCount>& failures, const QString& text, int64_t count) {
  for (FailureCount& f : failures) {
    if (f.text == text) {
      f.count += count;
      return;
    }
  }
  failures.push_back({text, count});
}

void SortFailures(std::vector<FailureCount>& failures) {
  // Most frequent first. Equal counts go in text order, so the output does not depend on input
  // order.
  std::stable_sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) {
    return a.count != b.count ? a.count > b.count : a.text < b.text;
  });
}

// The station's figures as the sum of its fixtures'.
GroupFigures SumOfFixtures(std::vector<GroupFigures> fixtures) {
  GroupFigures sum;
  // Needs at least one fixture. perHour is sized from the first, and every group got the same
  // chart length in ComputeFigures.
  sum.station = fixtures.front().station;
  sum.perHour.assign(fixtures.front().perHour.size(), 0);
  for (const GroupFigures& f : fixtures) {
    // The station's clock, hour and shift starts are those of the fixture with the newest record.
    if (f.last && (!sum.last || *f.last > *sum.last)) {
      sum.last = f.last;
      sum.utcOffset = f.utcOffset;
      sum.hourStart = f.hourStart;
      sum.shiftStart = f.shiftStart;
    }
    AddCounts(sum.hour, f.hour);
    AddCounts(sum.shift, f.shift);
    AddCounts(sum.total, f.total);
    for (const FailureCount& failure : f.failures)
      AddFailure(sum.failures, failure.text, failure.count);
    sum.duplicates += f.duplicates;
    sum.crossPairings += f.crossPairings;
    // setAside stays unset unless some fixture knows it.
    if (f.setAside) sum.setAside = sum.setAside.value_or(0) + *f.setAside;
    for (size_t i = 0; i < sum.perHour.size(); ++i) sum.perHour[i] += f.perHour[i];
    for (const auto& [key, n] : f.outcomes) sum.outcomes[key] += n;
    for (const auto& [key, n] : f.duplicatesByKind) sum.duplicatesByKind[key] += n;
  }
  // A station is silent when the newest record of all its fixtures is old; a fixture of
  // its own may be silent while the others work.
  sum.silent =
      std::all_of(fixtures.begin(), fixtures.end(), [](const auto& f) { return f.silent; });
  SortFailures(sum.failures);
  sum.fixtures = std::move(fixtures);
  return sum;
}

}  // namespace

// Paired of paired plus failed. For example, 9 paired and 1 failed give 90.0.
std::optional<double> YieldPercent(const ResultCounts& counts) {
  const int tried = counts.paired + counts.failed;
  if (tried == 0) return std::nullopt;
  return 100.0 * counts.paired / tried;
}

bool IsCrossPairing(const StationRecord& record, IdKind kind) {
  const std::optional<IdHolder>& holder = record.Duplicate(kind);
  // Needs a holder and valid times on both records. Otherwise it is not a cross-pairing.
  if (!holder || !holder->time.isValid() || !record.time.isValid()) return false;
  if (holder->station == record.station) return false;
  // Inclusive, in either direction: records exactly kCrossPairingWindowMs apart count.
  return std::llabs(holder->time.msecsTo(record.time)) <= kCrossPairingWindowMs;
}

LineFigures ComputeFigures(const LineTally& tally, const LineSettings& settings,
                           const QDateTime& now) {
  LineFigures figures;
  figures.now = now.toUTC();
  const int64_t nowMs = now.toMSecsSinceEpoch();
  // At least one chart column, so the index arithmetic below has a current hour.
  const int hours = std::max(settings.chartHours, 1);
  std::vector<int> shiftStarts = settings.shiftStarts;
  // HourAndShiftStart needs a start. With none, one shift begins at midnight.
  if (shiftStarts.empty()) shiftStarts.push_back(0);

  using Key = std::pair<QString, QString>;
  std::map<Key, GroupFigures> groups;
  // operator[] creates the group on first use, and the name fields are set each time.
  const auto group = [&](const TallyCount& count) -> GroupFigures& {
    GroupFigures& g = groups[{count.station, count.fixture}];
    g.station = count.station;
    g.fixture = count.fixture;
    return g;
  };

  // Since the first record: the counts from before the recent ones and the recent ones.
  // Every group's clock is that of its newest record.
  std::vector<const TotalCount*> all;
  all.reserve(tally.totals.size() + tally.recent.size());
  for (const TotalCount& count : tally.totals) all.push_back(&count);
  for (const RecentCount& count : tally.recent) all.push_back(&count);
  // Totals and recent counts both feed the since-first-record figures and the newest record.
  for (const TotalCount* each : all) {
    const TotalCount& count = *each;
    GroupFigures& g = group(count);
    const QDateTime last = TimeAtOffset(count.lastMs, count.utcOffset);
    if (!g.last || last > *g.last) {
      g.last = last;
      g.utcOffset = count.utcOffset;
    }
    AddCounts(g.total, count);
    for (const IdKind kind : {IdKind::Mouse, IdKind::Keyboard}) {
      const QString& outcome = kind == IdKind::Mouse ? count.mouse : count.keyboard;
      if (!outcome.isEmpty()) g.outcomes[{IdKindName(kind), outcome}] += count.receivers;
    }
    g.duplicatesByKind[IdKindName(IdKind::Mouse)] += count.mouseDuplicates;
    g.duplicatesByKind[IdKindName(IdKind::Keyboard)] += count.keyboardDuplicates;
    figures.records += count.receivers;
  }

  // A station whose records were all refused has none here, but is on the line: it shows
  // on this machine's clock, since none of its records tells its own.
  std::map<QString, int64_t> setAside;
  std::map<QString, std::vector<FailureCount>> setAsideReasons;
  if (tally.setAsideKnown) {
    for (const SetAsideCount& count : tally.setAside) {
      setAside[count.station] += count.records;
      AddFailure(setAsideReasons[count.station], count.reason, count.records);
    }
  }
  for (const auto& [station, n] : setAside) {
    // lower_bound on an empty fixture finds the first key of this station, if any, because the
    // empty string sorts first. A station already present gets no extra group.
    const auto known = groups.lower_bound({station, QString()});
    if (known != groups.end() && known->first.first == station) continue;
    GroupFigures& g = groups[{station, QString()}];
    g.station = station;
    // Such a group has no last record, so it is never marked silent.
    g.utcOffset = now.toLocalTime().offsetFromUtc();
  }

  std::map<Key, std::pair<int64_t, int64_t>> starts;  // hour and shift start, UTC ms
  for (auto& [key, g] : groups) {
    const auto [hourMs, shiftMs] = HourAndShiftStart(nowMs, g.utcOffset, shiftStarts);
    starts[key] = {hourMs, shiftMs};
    g.hourStart = TimeAtOffset(hourMs, g.utcOffset);
    g.shiftStart = TimeAtOffset(shiftMs, g.utcOffset);
    // Silent only when there is a last record older than silentAfterMs.
    g.silent = g.last && nowMs - g.last->toMSecsSinceEpoch() > settings.silentAfterMs;
    g.perHour.assign(size_t(hours), 0);
  }

  for (const RecentCount& count : tally.recent) {
    const Key key{count.station, count.fixture};
    GroupFigures& g = groups[key];
    const auto [hourMs, shiftMs] = starts[key];
    // The current hour counts quarters from its start onward.
    if (count.quarterMs >= hourMs) AddCounts(g.hour, count);
    // Hours back from this one; a clock ahead of ours counts in this hour.
    const int64_t back = FloorTo(count.quarterMs - hourMs, kHourMs) / kHourMs;
    const int64_t index = hours - 1 + std::min<int64_t>(back, 0);
    if (index >= 0) g.perHour[size_t(index)] += count.receivers;
    // The duplicates and failures are shift figures, so quarters before the shift start stop here.
    if (count.quarterMs < shiftMs) continue;
    AddCounts(g.shift, count);
    g.duplicates += count.mouseDuplicates + count.keyboardDuplicates;
    for (const IdKind kind : {IdKind::Mouse, IdKind::Keyboard}) {
      const QString& outcome = kind == IdKind::Mouse ? count.mouse : count.keyboard;
      const QString& reason = kind == IdKind::Mouse ? count.mouseReason : count.keyboardReason;
      // Only outcomes other than "paired" are failures. An empty outcome means the kind was not
      // tried.
      if (outcome.isEmpty() || outcome == QLatin1String("paired")) continue;
      QString text = IdKindName(kind) + u' ' + outcome;
      if (!reason.isEmpty()) text += QStringLiteral(" (%1)").arg(reason);
      AddFailure(g.failures, text, count.receivers);
    }
  }

  for (const StationRecord& r : tally.duplicates) {
    for (const IdKind kind : {IdKind::Mouse, IdKind::Keyboard}) {
      if (!r.Duplicate(kind)) continue;
      const bool cross = IsCrossPairing(r, kind);
      // Entries keep the tally's order of duplicates.
      figures.duplicates.push_back({r, kind, cross});
      const auto found = groups.find({r.station, QString()});
      // Only counted on the station's fixture-less group, and only from its shift start on. starts
      // holds every group's key.
      if (cross && found != groups.end() &&
          r.time.toMSecsSinceEpoch() >= starts[found->first].second) {
        ++found->second.crossPairings;
      }
    }
  }

  // Per station: its one group, or the sum of its fixtures.
  std::map<QString, std::vector<GroupFigures>> byStation;
  for (auto& [key, g] : groups) {
    SortFailures(g.failures);
    // Groups are moved out here, and the map is not read afterwards.
    byStation[key.first].push_back(std::move(g));
  }
  for (auto& [station, list] : byStation) {
    // A station passes as is only when it has just the fixture-less group. Any named fixture, even
    // a single one, goes through SumOfFixtures.
    if (list.size() == 1 && list.front().fixture.isEmpty()) {
      figures.stations.push_back(std::move(list.front()));
    } else {
      figures.stations.push_back(SumOfFixtures(std::move(list)));
    }
  }
  // Records are set aside per station, whichever fixture made them.
  if (tally.setAsideKnown) {
    for (GroupFigures& g : figures.stations) {
      // operator[] gives 0 to stations with no set-aside record. When the source knows, every
      // station gets a value rather than staying unset.
      g.setAside = setAside[g.station];
      g.setAsideReasons = std::move(setAsideReasons[g.station]);
      SortFailures(g.setAsideReasons);
    }
  }
  figures.setAsideProblem = tally.setAsideProblem;
  figures.latest = tally.latest;
  return figures;
}
