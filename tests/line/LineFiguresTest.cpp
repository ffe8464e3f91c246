// The line's figures worked out from tallies written by hand: hours and shifts of each
// station's own clock, the chart's hours, yield, failures, silence, fixtures and
// cross-pairings; and duet-line's command line.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "LineFigures.h"
#include "LineOptions.h"
#include "RecordsTesting.h"

namespace {

// One hour east of UTC, in seconds, as QTimeZone takes an offset.
constexpr int kCet = 3600;
// Five and a half hours east of UTC, the offset the test calls India's clock.
constexpr int kIst = 5 * 3600 + 1800;

// A time on the 13th by default, on the clock `offset` seconds from UTC. Each station's clock
// comes from such offsets.
QDateTime At(int hour, int minute, int offset = kCet, int day = 13) {
  return QDateTime(QDate(2026, 12, day), QTime(hour, minute), QTimeZone(offset));
}

// A tally of receivers whose last record is at `last`. The station's UTC offset is taken from
// `last` itself, so the station's hours follow the clock that `last` was written on.
TotalCount Total(const QString& station, const QDateTime& last, int64_t receivers,
                 const QString& mouse = QStringLiteral("paired"), const QString& fixture = {}) {
  TotalCount c;
  c.station = station;
  c.fixture = fixture;
  c.utcOffset = last.offsetFromUtc();
  c.mouse = mouse;
  c.receivers = receivers;
  c.lastMs = last.toMSecsSinceEpoch();
  return c;
}

// The receivers of a quarter hour, the last of them a minute into it.
RecentCount Recent(const QString& station, const QDateTime& quarter, int64_t receivers,
                   const QString& mouse = QStringLiteral("paired"), const QString& reason = {},
                   const QString& fixture = {}) {
  RecentCount c;
  c.station = station;
  c.fixture = fixture;
  c.utcOffset = quarter.offsetFromUtc();
  c.quarterMs = quarter.toMSecsSinceEpoch();
  // Receivers are dated by their quarter's start, the last of them 60 000 ms after it. A quarter
  // at 14:15 therefore has its last record at 14:16.
  c.lastMs = c.quarterMs + 60000;
  c.mouse = mouse;
  c.mouseReason = reason;
  c.receivers = receivers;
  return c;
}

// Looks up a station by name. If the name is missing, the test fails and gets a static empty
// GroupFigures, so the returned reference stays valid and later checks run without crashing.
const GroupFigures& Station(const LineFigures& figures, const QString& name) {
  for (const GroupFigures& g : figures.stations) {
    if (g.station == name) return g;
  }
  static const GroupFigures none;
  ADD_FAILURE() << "no station " << name.toStdString();
  return none;
}

TEST(LineFigures, HoursShiftsAndChartOnEachStationsClock) {
  LineTally tally;
  // Before the recent counts: yesterday's receivers at "a".
  tally.totals = {Total("a", At(12, 0, kCet, 12), 10)};
  const QString why = QStringLiteral("no mouse paired within 15 s");
  // Station "a" has quarters at 14:15 (3), 14:00 (1, timed out), 13:45 (2), 03:00 (4) and 02:45
  // (5). Station "b" is on India's clock at 18:30 (1) and 16:30 (2).
  tally.recent = {Recent("a", At(14, 15), 3),      Recent("a", At(14, 0), 1, "timed out", why),
                  Recent("a", At(13, 45), 2),      Recent("a", At(3, 0), 4),
                  Recent("a", At(2, 45), 5),       Recent("b", At(18, 30, kIst), 1),
                  Recent("b", At(16, 30, kIst), 2)};
  // Index 1 is the timed-out quarter at 14:00. Its one duplicate mouse id becomes `a.duplicates`.
  tally.recent[1].mouseDuplicates = 1;
  LineSettings settings;  // shifts at 06:00, 14:00 and 22:00, silent after 10 min
  const LineFigures figures = ComputeFigures(tally, settings, At(14, 20));

  const GroupFigures& a = Station(figures, "a");
  EXPECT_EQ(a.hourStart, At(14, 0));
  EXPECT_EQ(a.shiftStart, At(14, 0));
  // Only the quarters since 14:00 count for the hour and the shift: 3 + 1 = 4, of which 3 paired
  // and 1 failed, so 3 / 4 = 75 %.
  EXPECT_EQ(a.hour.receivers, 4);
  EXPECT_EQ(a.shift.receivers, 4);
  EXPECT_EQ(a.shift.paired, 3);
  EXPECT_EQ(a.shift.failed, 1);
  EXPECT_DOUBLE_EQ(YieldPercent(a.shift).value(), 75.0);
  ASSERT_EQ(a.failures.size(), 1u);
  EXPECT_EQ(a.failures[0].text, "mouse timed out (no mouse paired within 15 s)");
  EXPECT_EQ(a.duplicates, 1);
  // Its last record is 14:16, only four minutes before 14:20, within the 10-minute limit.
  EXPECT_FALSE(a.silent);
  EXPECT_EQ(a.last, At(14, 16));  // a minute into the 14:15 quarter
  // Oldest first: 03:00 is the chart's first hour, 02:45 lies before it.
  EXPECT_EQ(a.perHour, (std::vector<int64_t>{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 4}));
  // Since the first record: those from before and the recent ones.
  EXPECT_EQ(a.total.receivers, 25);
  // The total adds yesterday's 10 to the recent 3 + 1 + 2 + 4 + 5, which makes 25.
  EXPECT_EQ(a.total.failed, 1);
  EXPECT_EQ((a.outcomes.at({"mouse", "timed out"})), 1);

  // India's clock is 5:30 ahead of UTC: 13:20 UTC is 18:50 there.
  const GroupFigures& b = Station(figures, "b");
  EXPECT_EQ(b.hourStart, At(18, 0, kIst));
  // 18:50 on the Indian clock lies in the shift that started at 14:00 there. Its 18:30 (1) and
  // 16:30 (2) quarters give 3.
  EXPECT_EQ(b.shiftStart, At(14, 0, kIst));
  EXPECT_EQ(b.hour.receivers, 1);
  EXPECT_EQ(b.shift.receivers, 3);
  // Index 11 is the current hour, 18:00, and index 9 is 16:00.
  EXPECT_EQ(b.perHour[11], 1);
  EXPECT_EQ(b.perHour[9], 2);
  // Its last record, 18:31 on its clock, is 19 minutes old, past the 10 minutes.
  EXPECT_TRUE(b.silent);
  // The 25 records of "a" and the 3 of "b".
  EXPECT_EQ(figures.records, 28);
}

TEST(LineFigures, TheShiftIsTheLatestStartOnTheStationsClock) {
  struct Case {
    QTime now;
    // Shift starts in minutes after midnight: 360 is 06:00, 840 is 14:00, 1320 is 22:00, 405 is
    // 06:45 and 1125 is 18:45.
    std::vector<int> starts;
    QDateTime expected;
  };
  const Case cases[] = {
      {QTime(3, 0), {360, 840, 1320}, At(22, 0, kCet, 12)},  // the night shift began yesterday
      {QTime(6, 0), {360, 840, 1320}, At(6, 0)},
      {QTime(5, 59), {360, 840, 1320}, At(22, 0, kCet, 12)},
      {QTime(23, 59), {0}, At(0, 0)},
      {QTime(7, 10), {405, 1125}, At(6, 45)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now.toString().toStdString());
    const QDateTime now(QDate(2026, 12, 13), c.now, QTimeZone(kCet));
    LineTally tally;
    // Any record a minute earlier gives the line one station, and so one shiftStart to check.
    tally.totals = {Total("a", now.addSecs(-60), 1)};
    LineSettings settings;
    settings.shiftStarts = c.starts;
    EXPECT_EQ(ComputeFigures(tally, settings, now).stations.at(0).shiftStart, c.expected);
  }
}

TEST(LineFigures, AStationOfSeveralFixturesIsTheirSum) {
  LineTally tally;
  // "a" has two fixtures: "left" with 4 earlier and 5 recent receivers, and "right" with 2 failed
  // ones.
  tally.totals = {Total("a", At(9, 0, kCet, 12), 4, "paired", "left")};
  tally.recent = {Recent("a", At(14, 15), 5, "paired", {}, "left"),
                  Recent("a", At(14, 0), 2, "failed", "receiver busy", "right")};
  const LineFigures figures = ComputeFigures(tally, LineSettings{}, At(14, 20));
  ASSERT_EQ(figures.stations.size(), 1u);
  const GroupFigures& a = figures.stations[0];
  ASSERT_EQ(a.fixtures.size(), 2u);
  EXPECT_EQ(a.fixtures[0].fixture, "left");
  EXPECT_FALSE(a.fixtures[0].silent);
  // Its last record at 14:01 is 19 minutes before 14:20, past the default 10 minutes.
  EXPECT_TRUE(a.fixtures[1].silent);  // its last record at 14:01
  // One silent fixture does not make the station silent.
  EXPECT_FALSE(a.silent);
  EXPECT_EQ(a.last, At(14, 16));
  EXPECT_EQ(a.shift.receivers, 7);
  EXPECT_EQ(a.shift.failed, 2);
  EXPECT_EQ(a.fixtures[1].shift.failed, 2);
  // The station's total sums both fixtures: 4 + 5 + 2 = 11. Its shift sums the recent ones: 5 + 2
  // = 7.
  EXPECT_EQ(a.total.receivers, 11);
  ASSERT_EQ(a.failures.size(), 1u);
  EXPECT_EQ(a.failures[0].text, "mouse failed (receiver busy)");
  EXPECT_EQ(a.perHour[11], 7);
}

// Records set aside are counted per station and reason wherever the source keeps them,
// also for a station none of whose records reached the line, and not at all where it
// keeps none.
TEST(LineFigures, RecordsSetAsideCountPerStationAndReason) {
  const QString check = QStringLiteral("violates check constraint \"no_refused\"");
  const QString size = QStringLiteral("index row size 3016 exceeds maximum 2704");
  LineTally tally;
  tally.recent = {Recent("a", At(14, 15), 3, "paired", {}, "left"),
                  Recent("a", At(14, 0), 1, "paired", {}, "right"), Recent("c", At(14, 0), 2)};
  // Station "b" has set-aside notes but no records at all.
  tally.setAside = {{"a", check, 2}, {"a", size, 1}, {"b", check, 1}};
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "kept" : "not kept");
    tally.setAsideKnown = known;
    const LineFigures figures = ComputeFigures(tally, LineSettings{}, At(14, 20));
    // With the notes known, "b" becomes a third station. Without them, only "a" and "c" remain.
    ASSERT_EQ(figures.stations.size(), known ? 3u : 2u);
    const GroupFigures& a = Station(figures, "a");
    const GroupFigures& c = Station(figures, "c");
    if (!known) {
      EXPECT_EQ(a.setAside, std::nullopt);
      EXPECT_EQ(c.setAside, std::nullopt);
      continue;
    }
    // Whichever fixture made them: the station's, not its fixtures'.
    EXPECT_EQ(a.setAside, 3);
    ASSERT_EQ(a.setAsideReasons.size(), 2u);
    EXPECT_EQ(a.setAsideReasons[0].text, check);
    EXPECT_EQ(a.setAsideReasons[0].count, 2);
    EXPECT_EQ(a.setAsideReasons[1].text, size);
    EXPECT_EQ(a.fixtures.at(0).setAside, std::nullopt);
    EXPECT_EQ(a.shift.receivers, 4);
    EXPECT_EQ(c.setAside, 0);
    EXPECT_TRUE(c.setAsideReasons.empty());
    // Nothing of it reached the line but the note: no last record, and so not silent.
    const GroupFigures& b = Station(figures, "b");
    EXPECT_EQ(b.setAside, 1);
    EXPECT_FALSE(b.last);
    EXPECT_FALSE(b.silent);
    EXPECT_EQ(b.shift.receivers, 0);
    EXPECT_EQ(b.perHour, std::vector<int64_t>(12, 0));
    // 3 + 1 of "a" and 2 of "c". The set-aside records are not counted among them.
    EXPECT_EQ(figures.records, 6);
  }
}

TEST(LineFigures, ACrossPairingIsADuplicateFromAnotherStationAtTheSameTime) {
  struct Case {
    const char* name;
    QString holderStation;
    int secondsApart;
    bool cross;
  };
  // The holder's record is `secondsApart` seconds before this one. 30 s and 120 s count as the
  // same time, 600 s does not, and a holder at the same station never counts.
  const Case cases[] = {{"side by side", "b", 30, true},
                        {"at the window's edge", "b", 120, true},
                        {"later at another station", "b", 600, false},
                        {"the same station", "a", 30, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationRecord r;
    r.station = "a";
    r.time = At(14, 0);
    r.mouse = "paired";
    r.mouseIdAfter = 7;
    r.mouseDuplicate = IdHolder{c.holderStation, 3, r.time.addSecs(-c.secondsApart), "n", {}};
    EXPECT_EQ(IsCrossPairing(r, IdKind::Mouse), c.cross);
    // Only the mouse has a duplicate here, so the keyboard can never be a cross-pairing.
    EXPECT_FALSE(IsCrossPairing(r, IdKind::Keyboard));
  }
}

TEST(LineOptions, WhatTheCommandLineTakes) {
  struct Case {
    QStringList arguments;
    bool ok;
  };
  const Case cases[] = {
      {{}, true},
      {{"--db", "postgresql://line@db/line", "--listen", "0.0.0.0:8470"}, true},
      {{"--listen=[::1]:0", "--silent-after=90s", "--shifts", "07:00,19:00"}, true},
      {{"--listen", "localhost:8470"}, false},
      {{"--listen", "127.0.0.1:70000"}, false},
      {{"--listen", "127.0.0.1"}, false},
      {{"--silent-after", "0s"}, false},
      {{"--silent-after", "10"}, false},
      {{"--shifts", "06:00,06:00"}, false},
      {{"--shifts", "06:10"}, false},
      {{"--shifts", "25:00"}, false},
      {{"--db"}, false},
      {{"--db", " "}, false},
      {{"--port", "80"}, false},
      {{"extra"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    LineOptions options;
    EXPECT_EQ(ParseLineOptions(c.arguments, options).isEmpty(), c.ok);
  }
  LineOptions options;
  ASSERT_EQ(ParseLineOptions({"--shifts", "22:00, 6:00,14:30", "--silent-after", "2h"}, options),
            QString());
  // The starts come back sorted in minutes after midnight: 06:00 is 360, 14:30 is 870, 22:00 is
  // 1320. Spaces and a one-digit hour are accepted.
  EXPECT_EQ(options.shiftStarts, (std::vector<int>{360, 870, 1320}));
  // Two hours is 7 200 000 ms.
  EXPECT_EQ(options.silentAfterMs, 2 * 3600 * 1000);
  // With no --listen, the address is an IPv4 one.
  EXPECT_EQ(options.address.ss_family, AF_INET);
}

}  // namespace
