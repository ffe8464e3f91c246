// The page in a real browser (Debian's chromium, headless) while simulated stations run
// against a real PostgreSQL server: its counts are the report's, a hostile station name is
// only text, a new record shows without a reload, a database away for 10 s is marked stale
// and caught up with, and with scripts off the page still shows the figures. Each test
// keeps a screenshot of the page in its output folder.
#include <QJsonArray>

#include "Browser.h"
#include "LineTesting.h"

namespace {

const QString kHostile = QStringLiteral("<img src=x onerror=alert(1)>");

// The stations table as the browser shows it, one object per row.
const char kRows[] = R"js(
  [...document.querySelectorAll('#stations tbody tr')].map(tr => ({
    station: tr.dataset.station,
    name: tr.querySelector('th.name').textContent,
    hour: Number(tr.querySelector('td.hour').textContent),
    hourSince: tr.querySelector('td.hour').dataset.since,
    shift: Number(tr.querySelector('td.shift').textContent),
    shiftSince: tr.querySelector('td.shift').dataset.since,
    paired: Number(tr.querySelector('td.yield').dataset.paired),
    failed: Number(tr.querySelector('td.yield').dataset.failed),
  })))js";

const char kStatus[] =
    "document.querySelector('#figures .status').className + ' ' + "
    "document.querySelector('#figures .status').textContent";

class LineBrowserTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    output_ = QStringLiteral(DUET_LINE_OUTPUT "/%1").arg(QString::fromLatin1(test->name()));
    QDir(output_).removeRecursively();
    QDir().mkpath(output_);
    QString error;
    ASSERT_TRUE(browser_.Start(scratch_.filePath("profile"), &error)) << error.toStdString();
  }

  QString Folder(const QString& name) { return scratch_.filePath(name); }

  // A page that is being loaded again has no value to give: `quiet` lets such a look
  // come back empty while a test waits.
  QJsonValue Evaluate(const QString& expression, bool quiet = false) {
    QString error;
    QJsonValue value = browser_.Evaluate(expression, &error);
    if (!quiet) {
      EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
    return value;
  }
  QString Status() { return Evaluate(QLatin1String(kStatus), true).toString(); }
  // The page's count of the line's records, as its status line says it.
  int RecordsShown() {
    static const QRegularExpression count(QStringLiteral("(\\d+) records? from"));
    const QRegularExpressionMatch m = count.match(Status());
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  }
  void KeepScreenshot(const QString& name) {
    QString error;
    const QByteArray png = browser_.Screenshot(&error);
    ASSERT_TRUE(png.startsWith("\x89PNG")) << error.toStdString();
    QFile file(output_ + u'/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    std::cout << "screenshot: " << file.fileName().toStdString() << "\n";
  }
  void ExpectNothingRan() {
    EXPECT_EQ(browser_.Dialogs(), QStringList());
    EXPECT_EQ(browser_.ConsoleProblems(), QStringList());
    EXPECT_EQ(Evaluate("document.querySelectorAll('img').length").toInt(), 0);
  }

  Browser browser_;
  QString output_;
};

TEST_F(LineBrowserTest, ThePageCountsWhatTheReportCountsAndAHostileNameIsText) {
  // One shift a day, from midnight: this shift is today so far.
  LineProcess line({"--db", uri_, "--shifts", "00:00"});
  SimulatedStation a(Folder("a"), "line-a", uri_);
  SimulatedStation hostile(Folder("b"), kHostile, uri_);
  QString error;
  ASSERT_TRUE(browser_.Open(line.Url(), &error)) << error.toStdString();
  ASSERT_TRUE(WaitFor(
      [&] {
        return ServerCount("station = 'line-a'") >= 3 &&
               ServerCount(QStringLiteral("station = '%1'").arg(kHostile)) >= 3;
      },
      120000));
  a.Stop();
  hostile.Stop();
  const int records = ServerCount();
  ASSERT_TRUE(WaitFor([&] { return RecordsShown() == records; }))
      << Status().toStdString() << " of " << records;

  const QJsonArray rows = Evaluate(QLatin1String(kRows)).toArray();
  ASSERT_EQ(rows.size(), 2);
  QStringList stations;
  for (const auto& value : rows) {
    const QJsonObject row = value.toObject();
    const QString station = row.value("station").toString();
    SCOPED_TRACE(station.toStdString());
    stations << station;
    EXPECT_EQ(row.value("name").toString(), station);
    const Counted hour = ReportSummary(uri_, row.value("hourSince").toString())[station];
    const Counted shift = ReportSummary(uri_, row.value("shiftSince").toString())[station];
    EXPECT_EQ(row.value("hour").toInt(), hour.receivers);
    EXPECT_EQ((Counted{row.value("shift").toInt(), row.value("paired").toInt(),
                       row.value("failed").toInt()}),
              shift);
    EXPECT_GE(shift.receivers, 3);
  }
  stations.sort();
  EXPECT_EQ(stations, (QStringList{kHostile, "line-a"}));
  // The chart has a row for each, under its name as text.
  EXPECT_EQ(Evaluate("[...document.querySelectorAll('#chart g.station')]"
                     ".map(g => g.dataset.station + '=' + g.querySelector('text.label title')"
                     ".textContent).sort().join('|')")
                .toString(),
            kHostile + u'=' + kHostile + QStringLiteral("|line-a=line-a"));
  ExpectNothingRan();
  KeepScreenshot(QStringLiteral("page.png"));
}

TEST_F(LineBrowserTest, ANewRecordShowsWithoutAReload) {
  LineProcess line({"--db", uri_});
  QString error;
  ASSERT_TRUE(browser_.Open(line.Url(), &error)) << error.toStdString();
  ASSERT_TRUE(WaitFor([&] { return Status().contains("status live"); })) << Status().toStdString();
  // A mark that a reload would lose, and the moment the record's row appears.
  Evaluate(R"js(
    window.notReloaded = true;
    new MutationObserver(() => {
      if (!window.shownAt && document.querySelector('#latest tr[data-station="probe"]'))
        window.shownAt = Date.now();
    }).observe(document.getElementById('figures'), {childList: true, subtree: true});
    true)js");

  RecordStore store;
  ASSERT_TRUE(store.Open(StoreSettings("probe", uri_, Journal("probe")), &error))
      << error.toStdString();
  StationRecord r = PairedRecord(1, 2, "P1", QDateTime::currentDateTime());
  ASSERT_TRUE(store.Commit(r, &error)) << error.toStdString();
  const qint64 committed = QDateTime::currentMSecsSinceEpoch();
  ASSERT_TRUE(WaitFor([&] { return Evaluate("window.shownAt || 0").toDouble() > 0; }));
  std::cout << "from the station's commit to the open page: "
            << qint64(Evaluate("window.shownAt").toDouble()) - committed << " ms\n";
  EXPECT_TRUE(Evaluate("window.notReloaded === true").toBool());
  EXPECT_EQ(Evaluate("document.querySelector('#stations tbody tr').dataset.station").toString(),
            "probe");
  ExpectNothingRan();
}

TEST_F(LineBrowserTest, ADatabaseAwayForTenSecondsIsMarkedStaleThenCaughtUpWith) {
  LineProcess line({"--db", uri_});
  SimulatedStation station(Folder("a"), "line-a", uri_);
  QString error;
  ASSERT_TRUE(browser_.Open(line.Url(), &error)) << error.toStdString();
  Evaluate("window.notReloaded = true");
  ASSERT_TRUE(WaitFor([&] { return RecordsShown() >= 1; }, 60000)) << Status().toStdString();

  ASSERT_TRUE(server_->Stop(&error)) << error.toStdString();
  QElapsedTimer away;
  away.start();
  ASSERT_TRUE(WaitFor([&] { return Status().contains("status stale"); })) << Status().toStdString();
  const int before = RecordsShown();
  EXPECT_TRUE(Status().contains("has not answered since")) << Status().toStdString();
  EXPECT_TRUE(Evaluate("document.title").toString().startsWith("Stale"));
  const QJsonObject figures = line.Figures();
  EXPECT_TRUE(figures.value("stale").toBool());
  EXPECT_FALSE(figures.value("staleSince").toString().isEmpty());
  EXPECT_TRUE(HttpGet(line.Port(), "/metrics").body.contains("duet_line_database_up 0\n"));
  KeepScreenshot(QStringLiteral("stale.png"));
  QThread::msleep(uint64_t(std::max<qint64>(10000 - away.elapsed(), 0)));

  ASSERT_TRUE(server_->Start(&error)) << error.toStdString();
  // The station paired on while the server was away; what it kept reaches the server, and
  // the page catches up without being reloaded.
  ASSERT_TRUE(WaitFor([&] { return ServerCount() > before; }, 60000));
  station.Stop();
  ASSERT_TRUE(WaitFor(
      [&] { return Status().contains("status live") && RecordsShown() == ServerCount(); }, 60000))
      << Status().toStdString() << " of " << ServerCount();
  EXPECT_GT(RecordsShown(), before);
  EXPECT_TRUE(Evaluate("window.notReloaded === true").toBool());
  EXPECT_FALSE(Evaluate("document.title").toString().startsWith("Stale"));
  KeepScreenshot(QStringLiteral("caught-up.png"));
}

TEST_F(LineBrowserTest, WithoutScriptsThePageShowsTheFiguresAndRefreshesItself) {
  LineProcess line({"--db", uri_});
  RecordStore store;
  QString error;
  ASSERT_TRUE(store.Open(StoreSettings("line-a", uri_, Journal("a")), &error));
  StationRecord first = PairedRecord(1, 2, "S1", QDateTime::currentDateTime());
  ASSERT_TRUE(store.Commit(first, &error));
  ASSERT_TRUE(WaitFor([&] { return line.Figures().value("records").toInt() == 1; }));

  ASSERT_TRUE(browser_.Open(line.Url(), &error, false)) << error.toStdString();
  EXPECT_EQ(Evaluate("document.querySelector('meta[http-equiv=refresh]').content").toString(),
            "15");
  EXPECT_EQ(RecordsShown(), 1);
  EXPECT_EQ(Evaluate("document.querySelector('#stations td.hour').textContent").toString(), "1");
  StationRecord second = PairedRecord(3, 4, "S2", QDateTime::currentDateTime());
  ASSERT_TRUE(store.Commit(second, &error));
  // The refresh, not a script, brings it.
  ASSERT_TRUE(WaitFor([&] { return RecordsShown() == 2; }, 60000)) << Status().toStdString();
  KeepScreenshot(QStringLiteral("no-script.png"));
}

}  // namespace
