/*
 * Turns a LineFigures and a SourceStatus into every output of the line view: the HTML fragment
 * that changes (status line, station table, SVG chart, duplicates, latest records), the page
 * around it, a server-sent event carrying it, a JSON object and Prometheus text. Each text taken
 * from the figures goes through HtmlEscaped or MetricLabelEscaped before it reaches markup or a
 * label. Numbers go in through Fill unescaped. PageHtml and PageEvent insert a FiguresHtml result
 * as it is, so one fragment serves both a freshly loaded page and an update by event.
 */
#include "LinePage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <algorithm>

#include "Format.h"

namespace {

// Fills %1, %2, … in one pass. QString::arg called once per value would look for the next
// placeholder in the text already filled in, so a station named "%2" would be filled too.
QString Text(const QString& text) {
  return text;
}
// Any arithmetic type, integer or floating, is written with QString::number's defaults. A value
// that needs fixed decimals is formatted into a string first, as YieldText does.
template <typename N, typename = std::enable_if_t<std::is_arithmetic_v<N>>>
QString Text(N number) {
  return QString::number(number);
}
template <typename... A>
QString Fill(const QString& pattern, const A&... args) {
  return pattern.arg(Text(args)...);
}

// The singular is chosen only for exactly 1, so 0 gives "0 records" and 1 gives "1 record".
QString Counted(int64_t n, const char* one, const char* many) {
  return QString::number(n) + u' ' + QLatin1String(n == 1 ? one : many);
}

// Times on a station's clock: the time alone when it is that day there, else the date too.
QString ClockText(const QDateTime& time, const QDateTime& now) {
  // Now is moved to the record's own UTC offset, so the date compared is the station's date and
  // not the server's. A record made at 23:50 there and shown at 00:10 there therefore carries its
  // date.
  const QDateTime nowThere = now.toOffsetFromUtc(time.offsetFromUtc());
  return time.toString(time.date() == nowThere.date() ? QStringLiteral("HH:mm:ss")
                                                      : QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString TimeElement(const QDateTime& time, const QDateTime& now) {
  // The datetime attribute carries LocalTimestamp's text for scripts, while the visible text is
  // the short form on the station's clock.
  return Fill(QStringLiteral("<time datetime=\"%1\">%2</time>"), HtmlEscaped(LocalTimestamp(time)),
              HtmlEscaped(ClockText(time, now)));
}

QString ServerClock(const QDateTime& time) {
  // Status times belong to no station, so they are shown on the server's local clock and always
  // with the date.
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString SilenceText(int64_t ms) {
  // The largest whole unit is chosen. For example, 600000 ms is not a whole number of hours but is
  // 10 whole minutes, giving "10 min". 90000 ms gives "90 s". Anything below a second is dropped
  // by the integer division.
  if (ms % 3600000 == 0) return Fill(QStringLiteral("%1 h"), ms / 3600000);
  if (ms % 60000 == 0) return Fill(QStringLiteral("%1 min"), ms / 60000);
  return Fill(QStringLiteral("%1 s"), ms / 1000);
}

QString YieldText(const ResultCounts& counts) {
  const std::optional<double> yield = YieldPercent(counts);
  // When YieldPercent has no figure for these counts, an em dash is shown in its place.
  if (!yield) return QStringLiteral("\u2014");
  // The denominator is paired + failed, so receivers not tried do not lower the yield. For
  // example, 45 paired and 5 failed gives "90.0 % (45 of 50)".
  return Fill(QStringLiteral("%1 % <span class=\"of\">(%2 of %3)</span>"),
              QString::number(*yield, 'f', 1), counts.paired, counts.paired + counts.failed);
}

QString StatusHtml(const SourceStatus& status, const LineFigures& figures) {
  // There are three states, checked in this order. If the figures were never read, there are no
  // figures to describe.
  if (!status.asOf.isValid()) {
    return Fill(QStringLiteral("<p class=\"status stale\" role=\"alert\">No figures yet: %1 has "
                               "not been read (%2).</p>"),
                HtmlEscaped(status.shown), HtmlEscaped(status.problem));
  }
  // A stale database still has older figures: the message says since when it has not answered and
  // which moment the shown figures are from.
  if (status.staleSince.isValid()) {
    return Fill(QStringLiteral("<p class=\"status stale\" role=\"alert\">Stale: the database has "
                               "not answered since <time datetime=\"%1\">%2</time> (%3). The "
                               "figures are those of %4.</p>"),
                HtmlEscaped(LocalTimestamp(status.staleSince)),
                HtmlEscaped(ServerClock(status.staleSince)), HtmlEscaped(status.problem),
                HtmlEscaped(ServerClock(status.asOf)));
  }
  // The live state reports the read time and the record and station counts, so the line reads like
  // "3 records from 1 station".
  return Fill(QStringLiteral("<p class=\"status live\">Live: figures of <time datetime=\"%1\">%2"
                             "</time>, %3 from %4.</p>"),
              HtmlEscaped(LocalTimestamp(status.asOf)), HtmlEscaped(ServerClock(status.asOf)),
              Counted(figures.records, "record", "records"),
              Counted(int64_t(figures.stations.size()), "station", "stations"));
}

QString ReasonsHtml(const std::vector<FailureCount>& failures) {
  // An empty list still yields an empty <ul>. FailuresHtml and SetAsideHtml each check for
  // emptiness first.
  QString html = QStringLiteral("<ul>");
  for (const FailureCount& f : failures) {
    html += Fill(QStringLiteral(
                     "<li><span class=\"reason\">%1</span>: <span class=\"count\">%2</span></li>"),
                 HtmlEscaped(f.text), f.count);
  }
  return html + QStringLiteral("</ul>");
}

QString FailuresHtml(const std::vector<FailureCount>& failures) {
  if (failures.empty()) return QStringLiteral("<span class=\"none\">none</span>");
  return ReasonsHtml(failures);
}

// The records set aside, and why the server refused them.
QString SetAsideHtml(const GroupFigures& g) {
  // An unknown set-aside count gets a dash, not 0. The cell is still written, so the row keeps as
  // many cells as the header.
  if (!g.setAside) return QStringLiteral("<td class=\"set-aside\">\u2014</td>");
  // %1 is used twice: once in data-count for the script and once as the visible number. Reasons
  // follow only when any are known.
  QString html = Fill(QStringLiteral("<td class=\"set-aside\" data-count=\"%1\">%1"), *g.setAside);
  if (!g.setAsideReasons.empty()) html += ReasonsHtml(g.setAsideReasons);
  return html + QStringLiteral("</td>");
}

QString GroupRow(const GroupFigures& g, const LineFigures& figures, const LineSettings& settings,
                 bool showSetAside, bool fixtureRow) {
  QStringList classes;
  if (g.silent) classes << QStringLiteral("silent");
  if (fixtureRow) classes << QStringLiteral("fixture");
  // Without a last record, an em dash is shown. The "silent" badge is added only next to a real
  // time.
  QString last = QStringLiteral("\u2014");
  if (g.last) {
    last = TimeElement(*g.last, figures.now);
    if (g.silent) {
      last += Fill(QStringLiteral(" <span class=\"badge\">silent over %1</span>"),
                   SilenceText(settings.silentAfterMs));
    }
  }
  // Station rows name the station and fixture rows name the fixture, while data-station and
  // data-fixture keep both for the script. The hour and shift cells carry the start of their
  // window in data-since. The yield cell carries the raw paired and failed counts.
  QString row = Fill(
      QStringLiteral("<tr class=\"%1\" data-station=\"%2\" data-fixture=\"%3\">"
                     "<th scope=\"row\" class=\"name\">%4</th><td class=\"last\">%5</td>"
                     "<td class=\"hour\" data-since=\"%6\">%7</td>"
                     "<td class=\"shift\" data-since=\"%8\">%9</td>"
                     "<td class=\"yield\" data-paired=\"%10\" data-failed=\"%11\">%12</td>"
                     "<td class=\"failures\">%13</td><td class=\"duplicates\">%14</td>"
                     "<td class=\"cross\">%15</td>"),
      classes.join(u' '), HtmlEscaped(g.station), HtmlEscaped(g.fixture),
      HtmlEscaped(fixtureRow ? g.fixture : g.station), last,
      HtmlEscaped(LocalTimestamp(g.hourStart)), g.hour.receivers,
      HtmlEscaped(LocalTimestamp(g.shiftStart)), g.shift.receivers, g.shift.paired, g.shift.failed,
      YieldText(g.shift), FailuresHtml(g.failures), g.duplicates, g.crossPairings);
  // The set-aside cell is added only when the table has that column, so every row has as many
  // cells as the header.
  if (showSetAside) row += SetAsideHtml(g);
  return row + QStringLiteral("</tr>\n");
}

QString StationsHtml(const LineFigures& figures, const LineSettings& settings) {
  if (figures.stations.empty()) {
    return QStringLiteral("<p class=\"empty\">No station has a record here yet.</p>\n");
  }
  bool showSetAside = false;
  // The column appears as soon as any one station reports a set-aside count. Stations without one
  // then show a dash.
  for (const GroupFigures& g : figures.stations) showSetAside = showSetAside || g.setAside;
  QString html = QStringLiteral(
      "<table id=\"stations\"><caption>Stations</caption><thead><tr><th scope=\"col\">Station"
      "</th><th scope=\"col\">Last record</th><th scope=\"col\">This hour</th>"
      "<th scope=\"col\">This shift</th><th scope=\"col\">Yield this shift</th>"
      "<th scope=\"col\">Failures this shift</th><th scope=\"col\">Duplicate IDs</th>"
      "<th scope=\"col\">Cross-pairings</th>");
  if (showSetAside) html += QStringLiteral("<th scope=\"col\">Set aside</th>");
  html += QStringLiteral("</tr></thead>\n<tbody>\n");
  // Each station's row is followed directly by its fixture rows, which GroupRow marks with the
  // "fixture" class.
  for (const GroupFigures& g : figures.stations) {
    html += GroupRow(g, figures, settings, showSetAside, false);
    for (const GroupFigures& f : g.fixtures)
      html += GroupRow(f, figures, settings, showSetAside, true);
  }
  html += QStringLiteral("</tbody></table>\n");
  // The table is still shown when set-aside counts could not be read. The note says why that
  // column is missing.
  if (!figures.setAsideProblem.isEmpty()) {
    html += Fill(QStringLiteral("<p class=\"note\">Records set aside are not shown: %1.</p>\n"),
                 HtmlEscaped(figures.setAsideProblem));
  }
  return html;
}

// Receivers per hour, a row of bars per station on one scale, so that rows compare.
QString ChartSvg(const LineFigures& figures, const LineSettings& settings) {
  if (figures.stations.empty()) return {};
  // At least one hour column is drawn, so a chart setting of 0 or less still gives a valid SVG.
  const int hours = std::max(settings.chartHours, 1);
  constexpr int kLabelWidth = 170, kColumn = 48, kBar = 34, kRow = 46, kBarHeight = 28, kTop = 8;
  // For example, 12 hours gives a width of 170 + 12·48 + 10 = 756. Three stations give a height of
  // 8 + 3·46 + 24 = 170, with the last 24 px holding the hour labels.
  const int width = kLabelWidth + hours * kColumn + 10;
  const int height = kTop + int(figures.stations.size()) * kRow + 24;
  // The shared maximum starts at 1, so the division below never divides by zero. All rows share
  // this maximum, so equal bar heights mean equal counts.
  int64_t most = 1;
  for (const GroupFigures& g : figures.stations) {
    for (const int64_t n : g.perHour) most = std::max(most, n);
  }
  QString svg = Fill(QStringLiteral("<svg id=\"chart\" class=\"chart\" viewBox=\"0 0 %1 %2\" "
                                    "width=\"%1\" height=\"%2\" role=\"img\" "
                                    "aria-labelledby=\"chart-title\" "
                                    "xmlns=\"http://www.w3.org/2000/svg\">\n<title "
                                    "id=\"chart-title\">Receivers per hour and station, the last "
                                    "%3 hours</title>\n"),
                     width, height, hours);
  for (size_t s = 0; s < figures.stations.size(); ++s) {
    const GroupFigures& g = figures.stations[s];
    // This is the baseline of row s: the bottom of its bars and its axis line. For example, row 0
    // has its baseline at 8 + 0 + 28 + 12 = 48.
    const int base = kTop + int(s) * kRow + kBarHeight + 12;
    const QString name = HtmlEscaped(g.station);
    // A long name is cut to fit beside the bars; the whole of it shows on hovering.
    const QString label =
        g.station.size() > 22 ? HtmlEscaped(g.station.left(21)) + QChar(0x2026) : name;
    // The visible text is %6, the shortened label. The nested <title> holds the whole escaped
    // name.
    svg += Fill(QStringLiteral("<g class=\"station\" data-station=\"%1\"><text class=\"label\" "
                               "x=\"0\" y=\"%2\">%6<title>%1</title></text>\n<line "
                               "class=\"axis\" x1=\"%3\" y1=\"%4\" x2=\"%5\" y2=\"%4\"/>"),
                name, base - 4, kLabelWidth, base, kLabelWidth + hours * kColumn, label);
    for (int h = 0; h < hours; ++h) {
      // perHour is indexed up to hours − 1, so each station's vector must hold at least that many
      // counts. Index hours − 1 is the hour that begins at hourStart, and lower indices go back in
      // time.
      const int64_t n = g.perHour[size_t(h)];
      // For example, with 12 hours, h = 0 is 11 hours before hourStart and h = 11 is hourStart
      // itself.
      const QDateTime from = g.hourStart.addSecs(int64_t(h - hours + 1) * 3600);
      // Heights scale to the shared maximum, but any non-zero count gets at least 1 px. For
      // example, n = 3 with a maximum of 10 gives 3·28/10 = 8 px. n = 1 with a maximum of 100
      // gives 0, which is raised to 1 px.
      const int barHeight = n == 0 ? 0 : std::max(1, int(n * kBarHeight / most));
      // The bar is centred in its 48-px column, 7 px in from each side.
      const int x = kLabelWidth + h * kColumn + (kColumn - kBar) / 2;
      svg += Fill(QStringLiteral("<rect class=\"bar\" data-count=\"%1\" x=\"%2\" y=\"%3\" "
                                 "width=\"%4\" height=\"%5\"><title>%6, %7: %8</title></rect>"),
                  n, x, base - barHeight, kBar, barHeight, name,
                  from.toString(QStringLiteral("HH:00")), Counted(n, "receiver", "receivers"));
      // Numbers are written only above non-empty bars, 2 px above their top.
      if (n > 0) {
        svg += Fill(QStringLiteral("<text class=\"count\" x=\"%1\" y=\"%2\">%3</text>"),
                    x + kBar / 2, base - barHeight - 2, n);
      }
    }
    svg += QStringLiteral("</g>\n");
  }
  // The hours under the last row, on the clock of the first station.
  const QDateTime hour = figures.stations.front().hourStart;
  // Labels sit 6 px above the bottom edge, centred under each column, and use the same hour
  // offsets as the bars.
  for (int h = 0; h < hours; ++h) {
    svg += Fill(QStringLiteral("<text class=\"hour\" x=\"%1\" y=\"%2\">%3</text>"),
                kLabelWidth + h * kColumn + kColumn / 2, height - 6,
                hour.addSecs(int64_t(h - hours + 1) * 3600).toString(QStringLiteral("HH:00")));
  }
  return svg + QStringLiteral("</svg>\n");
}

QString DuplicatesHtml(const LineFigures& figures) {
  // The empty message speaks of "the last day". The entries themselves are chosen where the
  // figures are gathered.
  if (figures.duplicates.empty()) {
    return QStringLiteral(
        "<p class=\"empty\">No device ID paired in the last day was already "
        "held by another receiver.</p>\n");
  }
  QString html = QStringLiteral(
      "<table id=\"duplicates\"><thead><tr><th scope=\"col\">Time</th><th scope=\"col\">Station"
      "</th><th scope=\"col\">Receiver</th><th scope=\"col\">Device ID</th>"
      "<th scope=\"col\"></th></tr></thead>\n<tbody>\n");
  int shown = 0;
  for (const DuplicateEntry& d : figures.duplicates) {
    // At most 20 rows are written. The counter stops the loop on the 21st entry.
    if (++shown > 20) break;
    const StationRecord& r = d.record;
    // The explanation cell is filled only when the record has an ID after this kind of pairing.
    // Otherwise the cell stays empty.
    const std::optional<uint32_t> id = r.IdAfter(d.kind);
    html += Fill(
        QStringLiteral("<tr%1><td>%2</td><td>%3 #%4</td><td>%5</td><td>%6</td><td>%7</td></tr>\n"),
        d.crossPairing ? QStringLiteral(" class=\"cross\"") : QString(),
        TimeElement(r.time, figures.now), HtmlEscaped(r.station), r.sequence,
        HtmlEscaped(r.serial.isEmpty() ? r.node : r.serial),
        id ? HtmlEscaped(DuplicateText(d.kind, *id, *r.Duplicate(d.kind), r.time)) : QString(),
        d.crossPairing ? QStringLiteral("<span class=\"badge\">cross-pairing</span>") : QString());
  }
  return html + QStringLiteral("</tbody></table>\n");
}

QString LatestHtml(const LineFigures& figures) {
  if (figures.latest.empty()) return {};
  QString html = QStringLiteral(
      "<table id=\"latest\"><thead><tr><th scope=\"col\">Time</th><th scope=\"col\">Station</th>"
      "<th scope=\"col\">Receiver</th><th scope=\"col\">Result</th></tr></thead>\n<tbody>\n");
  for (const StationRecord& r : figures.latest) {
    // The record's outcomes are joined with "; ". A record with none says "nothing tried" rather
    // than leaving an empty cell.
    QString result = HtmlEscaped(OutcomeTexts(r).join(QStringLiteral("; ")));
    if (result.isEmpty()) result = QStringLiteral("nothing tried");
    const RecordResult verdict = ResultOf(r);
    // The row class follows ResultOf. Every result other than Paired or Failed is styled as not
    // tried.
    const QString kind = verdict == RecordResult::Paired   ? QStringLiteral("paired")
                         : verdict == RecordResult::Failed ? QStringLiteral("failed")
                                                           : QStringLiteral("not-tried");
    QString receiver = HtmlEscaped(r.node);
    // Here the node is always shown, and the serial number is appended when present.
    // DuplicatesHtml shows only one of the two.
    if (!r.serial.isEmpty()) receiver += QStringLiteral(" serial ") + HtmlEscaped(r.serial);
    html += Fill(QStringLiteral("<tr class=\"%1\" data-station=\"%2\" data-sequence=\"%3\">"
                                "<td>%4</td><td>%2 #%3</td><td>%5</td><td>%6</td></tr>\n"),
                 kind, HtmlEscaped(r.station), r.sequence, TimeElement(r.time, figures.now),
                 receiver, result);
  }
  return html + QStringLiteral("</tbody></table>\n");
}

QJsonArray ReasonsJson(const std::vector<FailureCount>& counts) {
  QJsonArray reasons;
  for (const FailureCount& f : counts) {
    // The count is cast to qint64, the integer type QJsonValue takes.
    reasons.append(QJsonObject{{"reason", f.text}, {"count", qint64(f.count)}});
  }
  return reasons;
}

QJsonObject GroupJson(const GroupFigures& g) {
  const QJsonArray failures = ReasonsJson(g.failures);
  // When no set-aside count is known, both setAside and setAsideReasons are null. An empty array
  // therefore means a known count with no reasons.
  const QJsonValue setAsideReasons =
      g.setAside ? QJsonValue(ReasonsJson(g.setAsideReasons)) : QJsonValue();
  QJsonArray perHour;
  for (const int64_t n : g.perHour) perHour.append(qint64(n));
  const std::optional<double> yield = YieldPercent(g.shift);
  // Absent values become JSON null, never an empty string or 0: no fixture, no last record, no
  // yield.
  QJsonObject o{{"station", g.station},
                {"fixture", g.fixture.isEmpty() ? QJsonValue() : QJsonValue(g.fixture)},
                {"lastRecord", g.last ? QJsonValue(LocalTimestamp(*g.last)) : QJsonValue()},
                {"silent", g.silent},
                {"hour", LocalTimestamp(g.hourStart)},
                {"hourReceivers", g.hour.receivers},
                {"shift", LocalTimestamp(g.shiftStart)},
                {"shiftReceivers", g.shift.receivers},
                {"shiftPaired", g.shift.paired},
                {"shiftFailed", g.shift.failed},
                {"shiftYield", yield ? QJsonValue(*yield) : QJsonValue()},
                {"failures", failures},
                {"duplicates", qint64(g.duplicates)},
                {"crossPairings", qint64(g.crossPairings)},
                {"setAside", g.setAside ? QJsonValue(qint64(*g.setAside)) : QJsonValue()},
                {"setAsideReasons", setAsideReasons},
                {"perHour", perHour},
                {"receivers", g.total.receivers},
                {"paired", g.total.paired},
                {"failed", g.total.failed}};
  // The "fixtures" key is present only on groups that have fixtures, and each fixture is written
  // by this same function.
  if (!g.fixtures.empty()) {
    QJsonArray fixtures;
    for (const GroupFigures& f : g.fixtures) fixtures.append(GroupJson(f));
    o.insert("fixtures", fixtures);
  }
  return o;
}

// The groups whose counts the metrics give: each fixture, or the station as its one group.
template <typename F>
void ForEachLeaf(const LineFigures& figures, F&& f) {
  for (const GroupFigures& g : figures.stations) {
    if (g.fixtures.empty()) {
      f(g);
    } else {
      for (const GroupFigures& fixture : g.fixtures) f(fixture);
    }
  }
}

}  // namespace

QString HtmlEscaped(const QString& text) {
  // The same escaping serves element content and quoted attribute values, so quotes and
  // apostrophes are escaped as well as &, < and >.
  QString out;
  out.reserve(text.size());
  // The loop goes over UTF-16 units. Surrogate pairs pass through untouched because neither half
  // is below 0x20.
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '&':
        out += QLatin1String("&amp;");
        break;
      case '<':
        out += QLatin1String("&lt;");
        break;
      case '>':
        out += QLatin1String("&gt;");
        break;
      case '"':
        out += QLatin1String("&quot;");
        break;
      case '\'':
        out += QLatin1String("&#39;");
        break;
      default:
        // Control characters have no business on a page; U+FFFD shows that one was there.
        out += (c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F ? QChar(0xFFFD) : c;
    }
  }
  return out;
}

QString MetricLabelEscaped(const QString& text) {
  // These are the three escapes a Prometheus label value needs. Everything else, including other
  // control characters, is copied as it is.
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c == u'\\') {
      out += QLatin1String("\\\\");
    } else if (c == u'"') {
      out += QLatin1String("\\\"");
    } else if (c == u'\n') {
      out += QLatin1String("\\n");
    } else {
      out += c;
    }
  }
  return out;
}

QString PageTitle(const SourceStatus& status) {
  // Stale() is also true before the first read, so the title warns then too.
  return status.Stale() ? QStringLiteral("Stale \u2014 the line at a glance")
                        : QStringLiteral("The line at a glance");
}

QString FiguresHtml(const LineFigures& figures, const SourceStatus& status,
                    const LineSettings& settings) {
  // The order of the sections is fixed. The chart appears only when there are stations, the
  // duplicates section always, and the latest records only when there are any.
  QString html = StatusHtml(status, figures);
  html += StationsHtml(figures, settings);
  if (!figures.stations.empty()) {
    html += QStringLiteral("<section class=\"chart\"><h2>Receivers per hour</h2>\n") +
            ChartSvg(figures, settings) + QStringLiteral("</section>\n");
  }
  html += QStringLiteral("<section><h2>Duplicate device IDs</h2>\n") + DuplicatesHtml(figures) +
          QStringLiteral("</section>\n");
  const QString latest = LatestHtml(figures);
  if (!latest.isEmpty()) {
    html += QStringLiteral("<section><h2>Latest receivers</h2>\n") + latest +
            QStringLiteral("</section>\n");
  }
  return html;
}

QByteArray PageHtml(const QString& figuresHtml, const SourceStatus& status, int64_t version) {
  // figuresHtml is inserted unescaped because it is already escaped HTML. data-version lets the
  // page's script compare its content with the version in each event. Without scripts, the
  // noscript refresh reloads the whole page every kPageRefreshSeconds.
  return Fill(QStringLiteral(
                  "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                  "<title>%1</title>\n<link rel=\"stylesheet\" href=\"/line.css\">\n"
                  "<link rel=\"icon\" href=\"/icon.svg\" type=\"image/svg+xml\">\n"
                  "<noscript><meta http-equiv=\"refresh\" content=\"%2\"></noscript>\n"
                  "<script src=\"/line.js\" defer></script>\n</head>\n<body>\n"
                  "<header><h1>The line at a glance</h1><p class=\"source\">Records of %3</p>"
                  "<p id=\"connection\" class=\"connection\" role=\"alert\" hidden></p>"
                  "</header>\n<main id=\"figures\" data-version=\"%4\">\n%5</main>\n"
                  "<footer><a href=\"/records.csv?since=12h\">Records of the last 12 hours "
                  "(CSV)</a> \u00b7 <a href=\"/records.json?since=12h\">(JSON)</a> \u00b7 "
                  "<a href=\"/line.json\">Figures (JSON)</a> \u00b7 <a href=\"/metrics\">"
                  "Metrics</a></footer>\n</body>\n</html>\n"),
              HtmlEscaped(PageTitle(status)), kPageRefreshSeconds, HtmlEscaped(status.shown),
              version, figuresHtml)
      .toUtf8();
}

QByteArray PageEvent(const QString& figuresHtml, const SourceStatus& status, int64_t version) {
  // The event carries the same fragment and title as a full page would, plus the stale flag, so
  // the script can replace <main> and the document title together.
  const QJsonObject data{{"version", qint64(version)},
                         {"title", PageTitle(status)},
                         {"stale", status.Stale()},
                         {"html", figuresHtml}};
  // Compact JSON is one line, as an event's data field must be.
  return QByteArrayLiteral("event: line\nid: ") + QByteArray::number(qint64(version)) +
         QByteArrayLiteral("\ndata: ") + QJsonDocument(data).toJson(QJsonDocument::Compact) +
         QByteArrayLiteral("\n\n");
}

QJsonObject FiguresJson(const LineFigures& figures, const SourceStatus& status,
                        const LineSettings& settings) {
  QJsonArray stations;
  for (const GroupFigures& g : figures.stations) stations.append(GroupJson(g));
  // Status fields are null when they do not apply: asOf before the first read, staleSince while
  // the database answers, problem when there is none.
  return {{"database", status.shown},
          {"asOf", status.asOf.isValid() ? QJsonValue(LocalTimestamp(status.asOf)) : QJsonValue()},
          {"stale", status.Stale()},
          {"staleSince", status.staleSince.isValid() ? QJsonValue(LocalTimestamp(status.staleSince))
                                                     : QJsonValue()},
          {"problem", status.problem.isEmpty() ? QJsonValue() : QJsonValue(status.problem)},
          {"records", qint64(figures.records)},
          {"silentAfterSeconds", qint64(settings.silentAfterMs / 1000)},
          {"setAsideProblem",
           figures.setAsideProblem.isEmpty() ? QJsonValue() : QJsonValue(figures.setAsideProblem)},
          {"stations", stations}};
}

QByteArray MetricsText(const LineFigures& figures, const SourceStatus& status) {
  QString out;
  // A station without fixtures gets an empty fixture label, so every series of these metrics has
  // the same label names.
  const auto labels = [](const GroupFigures& g) {
    return Fill(QStringLiteral("station=\"%1\",fixture=\"%2\""), MetricLabelEscaped(g.station),
                MetricLabelEscaped(g.fixture));
  };
  out += QStringLiteral(
      "# HELP duet_line_receivers_total Receivers the stations served, by result: paired (every "
      "kind tried paired), failed (a kind tried did not), not tried.\n"
      "# TYPE duet_line_receivers_total counter\n");
  ForEachLeaf(figures, [&](const GroupFigures& g) {
    // The count not tried is derived from the others. For example, 10 receivers with 6 paired and
    // 3 failed gives 1 not tried.
    const int notTried = g.total.receivers - g.total.paired - g.total.failed;
    out += Fill(QStringLiteral("duet_line_receivers_total{%1,result=\"paired\"} %2\n"
                               "duet_line_receivers_total{%1,result=\"failed\"} %3\n"
                               "duet_line_receivers_total{%1,result=\"not tried\"} %4\n"),
                labels(g), g.total.paired, g.total.failed, notTried);
  });
  out += QStringLiteral(
      "# HELP duet_line_pairings_total Kinds the stations tried to pair, by kind and outcome.\n"
      "# TYPE duet_line_pairings_total counter\n");
  ForEachLeaf(figures, [&](const GroupFigures& g) {
    // Each key is a (kind, outcome) pair, and each pair becomes one series.
    for (const auto& [key, n] : g.outcomes) {
      out += Fill(QStringLiteral("duet_line_pairings_total{%1,kind=\"%2\",outcome=\"%3\"} %4\n"),
                  labels(g), MetricLabelEscaped(key.first), MetricLabelEscaped(key.second), n);
    }
  });
  out += QStringLiteral(
      "# HELP duet_line_duplicate_ids_total Device IDs paired that another receiver already "
      "held.\n# TYPE duet_line_duplicate_ids_total counter\n");
  ForEachLeaf(figures, [&](const GroupFigures& g) {
    for (const auto& [kind, n] : g.duplicatesByKind) {
      out += Fill(QStringLiteral("duet_line_duplicate_ids_total{%1,kind=\"%2\"} %3\n"), labels(g),
                  kind, n);
    }
  });
  // Per station: a record is set aside by its station, whichever fixture made it. A gauge,
  // since sending such records again takes them off.
  out += QStringLiteral(
      "# HELP duet_line_records_set_aside Records the station set aside because the server "
      "refused them, waiting to be sent again.\n# TYPE duet_line_records_set_aside gauge\n");
  // This loop goes over stations directly, not ForEachLeaf, so fixtures get no set-aside series.
  // Stations without a known count are left out.
  for (const GroupFigures& g : figures.stations) {
    if (!g.setAside) continue;
    out += Fill(QStringLiteral("duet_line_records_set_aside{station=\"%1\"} %2\n"),
                MetricLabelEscaped(g.station), *g.setAside);
  }
  out += QStringLiteral(
      "# HELP duet_line_last_record_timestamp_seconds When the station's newest record was "
      "made.\n# TYPE duet_line_last_record_timestamp_seconds gauge\n");
  ForEachLeaf(figures, [&](const GroupFigures& g) {
    // A group with no record yet has no series here, rather than a timestamp of 0.
    if (!g.last) return;
    out += Fill(QStringLiteral("duet_line_last_record_timestamp_seconds{%1} %2\n"), labels(g),
                QString::number(g.last->toMSecsSinceEpoch() / 1000.0, 'f', 3));
  });
  // Because Stale() is also true before the first read, this is 0 then too.
  out += Fill(QStringLiteral("# HELP duet_line_database_up Whether the records' database "
                             "answered at the last look (1) or not (0).\n"
                             "# TYPE duet_line_database_up gauge\nduet_line_database_up %1\n"),
              status.Stale() ? 0 : 1);
  // This series is omitted entirely before the first read, instead of being given a meaningless
  // time.
  if (status.asOf.isValid()) {
    out += Fill(QStringLiteral("# HELP duet_line_figures_timestamp_seconds When the figures "
                               "above were read.\n"
                               "# TYPE duet_line_figures_timestamp_seconds gauge\n"
                               "duet_line_figures_timestamp_seconds %1\n"),
                QString::number(status.asOf.toMSecsSinceEpoch() / 1000.0, 'f', 3));
  }
  return out.toUtf8();
}
