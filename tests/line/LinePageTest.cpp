// What the page and the metrics make of texts that came from people and devices: station
// names, serial numbers and reasons are shown as text wherever they are written, and a
// name that looks like a placeholder stays what it is.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include "LinePage.h"
#include "RecordsTesting.h"

namespace {

const QString kHostile = QStringLiteral("<img src=x onerror=alert(1)>");

// A line whose every text is hostile in some way.
LineFigures HostileLine() {
  const QDateTime now(QDate(2026, 12, 13), QTime(10, 20), QTimeZone(3600));
  LineTally tally;
  const QStringList stations{kHostile, QStringLiteral("%2 %1 \"quoted\" & 'single'"),
                             QStringLiteral("line\nfeed\\")};
  for (const QString& station : stations) {
    TotalCount total;
    total.station = station;
    total.utcOffset = 3600;
    total.mouse = QStringLiteral("failed");
    total.receivers = 2;
    total.mouseDuplicates = 1;
    total.lastMs = now.addSecs(-60).toMSecsSinceEpoch();
    RecentCount recent;
    static_cast<TotalCount&>(recent) = total;
    recent.quarterMs = now.addSecs(-300).toMSecsSinceEpoch();
    recent.mouseReason = QStringLiteral("<script>alert(2)</script>");
    tally.recent.push_back(recent);

    StationRecord r;
    r.station = station;
    r.time = now.addSecs(-60);
    r.node = QStringLiteral("/dev/<b>hidraw0</b>");
    r.serial = QStringLiteral("\"><svg onload=alert(3)>");
    r.mouse = QStringLiteral("paired");
    r.mouseIdAfter = 42;
    r.mouseDuplicate =
        IdHolder{kHostile, 1, r.time.addSecs(-30), QStringLiteral("n"), QStringLiteral("<i>s</i>")};
    tally.latest.push_back(r);
    tally.duplicates.push_back(r);
    tally.setAside.push_back({station, QStringLiteral("<script>alert(4)</script>"), 1});
  }
  tally.setAsideKnown = true;
  return ComputeFigures(tally, LineSettings{}, now);
}

SourceStatus Live() {
  SourceStatus status;
  status.shown = QStringLiteral("postgresql://line@db/<line>");
  status.asOf = QDateTime(QDate(2026, 12, 13), QTime(10, 20), QTimeZone(3600));
  return status;
}

TEST(LinePage, TextsFromPeopleAndDevicesAreShownAsText) {
  const LineFigures figures = HostileLine();
  const QString html =
      QString::fromUtf8(PageHtml(FiguresHtml(figures, Live(), LineSettings{}), Live(), 1));
  // No tag of theirs; every one of the page's own is one this program writes.
  for (const char* raw : {"<img", "<script>alert", "<svg onload", "<b>", "<i>", "<line>"}) {
    EXPECT_FALSE(html.contains(QLatin1String(raw))) << raw;
  }
  EXPECT_TRUE(html.contains("&lt;img src=x onerror=alert(1)&gt;"));
  EXPECT_TRUE(html.contains("&lt;script&gt;alert(2)&lt;/script&gt;"));
  EXPECT_TRUE(html.contains("&quot;&gt;&lt;svg onload=alert(3)&gt;"));
  EXPECT_TRUE(html.contains("<span class=\"reason\">&lt;script&gt;alert(4)&lt;/script&gt;</span>"));
  // In attributes too: a quote never ends one early.
  EXPECT_TRUE(html.contains("data-station=\"%2 %1 &quot;quoted&quot; &amp; &#39;single&#39;\""));
  EXPECT_TRUE(html.contains(">%2 %1 &quot;quoted&quot; &amp; &#39;single&#39;</th>"));
  // A line feed in a name is no line of the page's own.
  EXPECT_TRUE(html.contains(QStringLiteral("line\uFFFDfeed\\")));
  // The page runs only its own script file: no tag has an inline script, style or handler.
  static const QRegularExpression tag(QStringLiteral("<[a-zA-Z][^>]*>"));
  static const QRegularExpression inline_(
      QStringLiteral("^<script(?! src=)|^<style|\\sstyle=|\\son[a-z]+="));
  static const QRegularExpression value(QStringLiteral("\"[^\"]*\""));
  int tags = 0;
  for (const QRegularExpressionMatch& m : tag.globalMatch(html)) {
    ++tags;
    // Attribute values hold no quote of their own: what is left is names.
    const QString names = m.captured().replace(value, QStringLiteral("\"\""));
    EXPECT_FALSE(names.contains(inline_)) << m.captured().toStdString();
  }
  EXPECT_GT(tags, 100);
}

TEST(LinePage, AnEventIsOneDataLine) {
  const LineFigures figures = HostileLine();
  const QByteArray event = PageEvent(FiguresHtml(figures, Live(), LineSettings{}), Live(), 7);
  const QList<QByteArray> lines = event.split('\n');
  ASSERT_EQ(lines.size(), 5);  // event, id, data, and the empty line that ends it
  EXPECT_EQ(lines[0], "event: line");
  EXPECT_EQ(lines[1], "id: 7");
  ASSERT_TRUE(lines[2].startsWith("data: "));
  const QJsonObject data = QJsonDocument::fromJson(lines[2].mid(6)).object();
  EXPECT_EQ(data.value("version").toInt(), 7);
  EXPECT_TRUE(data.value("html").toString().contains("&lt;img src=x onerror=alert(1)&gt;"));
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "");
}

TEST(LinePage, MetricsLabelsAreEscapedAndEveryLineParses) {
  const QByteArray metrics = MetricsText(HostileLine(), Live());
  EXPECT_TRUE(metrics.contains(
      R"(duet_line_receivers_total{station="line\nfeed\\",fixture="",result="failed"} 2)"));
  EXPECT_TRUE(metrics.contains(
      R"(duet_line_pairings_total{station="%2 %1 \"quoted\" & 'single'",fixture="",kind="mouse",outcome="failed"} 2)"));
  EXPECT_TRUE(metrics.contains(
      R"(duet_line_duplicate_ids_total{station="<img src=x onerror=alert(1)>",fixture="",kind="mouse"} 1)"));
  EXPECT_TRUE(
      metrics.contains(R"(duet_line_records_set_aside{station="%2 %1 \"quoted\" & 'single'"} 1)"));
  EXPECT_TRUE(metrics.contains("duet_line_database_up 1\n"));
  // Prometheus' text format: comments, or a name, labels whose values escape \, " and line
  // feeds, and a number.
  static const QRegularExpression sample(
      QStringLiteral(R"(^[a-z_]+(\{([a-z_]+="([^"\\\n]|\\.)*",?)*\})? -?[0-9.]+$)"));
  for (const QByteArray& line : metrics.split('\n')) {
    if (line.isEmpty() || line.startsWith("# HELP ") || line.startsWith("# TYPE ")) continue;
    EXPECT_TRUE(sample.match(QString::fromUtf8(line)).hasMatch()) << line.toStdString();
  }
}

TEST(LinePage, StaleFiguresSaySinceWhen) {
  SourceStatus status = Live();
  status.staleSince = QDateTime(QDate(2026, 12, 13), QTime(10, 25, 4), QTimeZone(3600));
  status.problem = QStringLiteral("the server closed the connection");
  const QString html = FiguresHtml(HostileLine(), status, LineSettings{});
  EXPECT_TRUE(html.contains("class=\"status stale\""));
  EXPECT_TRUE(html.contains("datetime=\"2026-12-13T10:25:04+01:00\""));
  EXPECT_TRUE(html.contains("the server closed the connection"));
  EXPECT_TRUE(PageTitle(status).startsWith("Stale"));
  EXPECT_TRUE(MetricsText(HostileLine(), status).contains("duet_line_database_up 0\n"));
}

}  // namespace
