// The forwarder against a real PostgreSQL server of the test's own.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QTimeZone>

#include "RecordReport.h"
#include "RecordsTesting.h"

namespace {

QString Report(const QString& db, QString* error, const std::optional<QDateTime>& since = {},
               const std::optional<QDateTime>& until = {}) {
  QString out;
  QTextStream stream(&out);
  ReportQuery query;
  query.db = db;
  query.format = ReportFormat::Json;
  query.since = since;
  query.until = until;
  if (!WriteReport(query, stream, error)) return {};
  return out;
}

TEST_F(ServerTest, EveryRecordArrivesOnceWithAllItsFields) {
  RecordStore store;
  QString error;
  ASSERT_TRUE(store.Open(StoreSettings("line-a", uri_, Journal("a")), &error))
      << error.toStdString();
  ASSERT_TRUE(store.Forwards());
  for (int i = 0; i < 25; ++i) {
    StationRecord r =
        PairedRecord(1000 + i, 2000 + i, i % 2 ? QString() : QStringLiteral("S%1").arg(i),
                     QDateTime(QDate(2026, 12, 13), QTime(9, i, 7, 250),
                               QTimeZone(i % 3 == 0 ? 3600 : -4 * 3600)));
    if (i == 3) r.mouseDuplicate = IdHolder{"line-b", 8, r.time, "/dev/hidraw2", {}};
    if (i == 4) r.angle.reset();
    if (i == 5) {
      r.keyboard = "failed";
      r.keyboardReason = "receiver busy: another program is pairing";
    }
    ASSERT_TRUE(store.Commit(r, &error)) << error.toStdString();
  }
  ASSERT_TRUE(WaitFor([&] { return store.Waiting() == 0; })) << store.Waiting();
  EXPECT_EQ(ServerCount(), 25);
  // The server's records read back as the journal's, field for field.
  const QString fromJournal = Report("sqlite:" + Journal("a"), &error);
  const QString fromServer = Report(uri_, &error);
  EXPECT_EQ(fromServer, fromJournal) << error.toStdString();
  EXPECT_EQ(fromServer.count('\n'), 25 + 2);  // the same hour in two time zones
  // The server chooses a time's records as the journal does: from --since on, before --until.
  const QDateTime since(QDate(2026, 12, 13), QTime(9, 3, 7, 250), QTimeZone(3600));
  const QDateTime until(QDate(2026, 12, 13), QTime(9, 9, 7, 250), QTimeZone(3600));
  const QString span = Report(uri_, &error, since, until);
  EXPECT_EQ(span, Report("sqlite:" + Journal("a"), &error, since, until));
  // 09:03 and 09:06 at +01:00: the ends to the millisecond, the one at --until left out.
  EXPECT_EQ(span.count(R"("event":"receiver")"), 2) << span.toStdString();
  EXPECT_TRUE(span.contains(R"("time":"2026-12-13T09:03:07+01:00")")) << span.toStdString();
  EXPECT_FALSE(span.contains(R"("time":"2026-12-13T09:09:07+01:00")")) << span.toStdString();
  EXPECT_EQ(Query("SELECT count(*) FROM duet_station_records WHERE received_at < committed_at"),
            QStringList{"0"});
}

// The server committed a batch but the station died before the journal said so: the next
// start sends the batch again, and the server keeps one of each. A journal made anew under
// the same station name starts its numbers at 1 again; its records are new, not repeats.
TEST_F(ServerTest, SendingAgainNeverWritesTwice) {
  QString error;
  for (const char* journal : {"a", "a", "fresh"}) {
    SCOPED_TRACE(journal);
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings("line-a", uri_, Journal(journal)), &error));
    StationRecord r = PairedRecord(1, 2);
    ASSERT_TRUE(store.Commit(r, &error));
    ASSERT_TRUE(WaitFor([&] { return store.Waiting() == 0; }));
    store.Close(std::chrono::milliseconds(0));
    // As if the marks never reached the disk.
    ASSERT_TRUE(store.Records().Db().Exec("UPDATE records SET sent_ms = NULL", &error));
  }
  RecordStore last;
  ASSERT_TRUE(last.Open(StoreSettings("line-a", uri_, Journal("fresh")), &error));
  ASSERT_TRUE(WaitFor([&] { return last.Waiting() == 0; }));
  EXPECT_EQ(Query("SELECT count(DISTINCT journal) || ' ' || count(*) FROM duet_station_records"),
            QStringList{"2 3"});
  EXPECT_EQ(
      Query("SELECT string_agg(sequence::text, ',' ORDER BY sequence) FROM duet_station_records "
            "GROUP BY journal ORDER BY 1"),
      QStringList({"1", "1,2"}));
}

// The station commits while the server is down, is told what waits, and the records go out
// once the server is back, with the news of it.
TEST_F(ServerTest, ADownServerNeitherStopsTheStationNorLosesRecords) {
  QString error;
  ASSERT_TRUE(server_->Stop(&error)) << error.toStdString();
  RecordStore store;
  ASSERT_TRUE(store.Open(StoreSettings("line-a", uri_, Journal("a")), &error));
  QStringList news;
  for (int i = 0; i < 3; ++i) {
    StationRecord r = PairedRecord(i, i);
    ASSERT_TRUE(store.Commit(r, &error));
  }
  ASSERT_TRUE(WaitForNews(store, "3 records wait for the server.", &news))
      << news.join('\n').toStdString();
  EXPECT_TRUE(news.first().startsWith("Cannot send records to postgresql:///line?host="))
      << news.first().toStdString();
  EXPECT_TRUE(news.first().contains("Records wait in the journal " + Journal("a")));

  // The server can't be asked about duplicates now: the journal still is.
  StationRecord again = PairedRecord(1, 99, "Z");
  const DuplicateCheck check = store.CheckDuplicates(again);
  EXPECT_FALSE(check.serverUnchecked.isEmpty());
  EXPECT_EQ(check.warnings.size(), 1);

  ASSERT_TRUE(server_->Start(&error)) << error.toStdString();
  news.clear();
  ASSERT_TRUE(WaitForNews(store, "Every waiting record was sent.", &news))
      << news.join('\n').toStdString();
  EXPECT_TRUE(news.join('\n').contains("answers again")) << news.join('\n').toStdString();
  EXPECT_EQ(ServerCount(), 3);
}

// A record waits between its commit and its arrival, as the station asks for news right
// after each commit: with the server answering throughout, there is no news to tell.
TEST_F(ServerTest, AWorkingServerMakesNoNews) {
  QString error;
  RecordStore store;
  ASSERT_TRUE(store.Open(StoreSettings("line-a", uri_, Journal("a")), &error));
  // Once the forwarder has been heard from, every commit is followed by the question.
  StationRecord first = PairedRecord(100, 100);
  ASSERT_TRUE(store.Commit(first, &error));
  ASSERT_TRUE(WaitFor([&] { return store.Waiting() == 0; }));
  QStringList news = store.ForwardingNews();
  for (int i = 0; i < 20; ++i) {
    StationRecord r = PairedRecord(i, i);
    ASSERT_TRUE(store.Commit(r, &error));
    news << store.ForwardingNews();
    ASSERT_TRUE(WaitFor([&] { return store.Waiting() == 0; }));
    news << store.ForwardingNews();
  }
  // The news is empty unless the server really was away for a moment (a busy machine):
  // then every "sent" follows a count of what waits that was said.
  bool countSaid = false;
  for (const QString& line : news) {
    if (line.endsWith(" for the server.")) countSaid = true;
    if (line == "Every waiting record was sent.") {
      EXPECT_TRUE(countSaid) << news.join('\n').toStdString();
      countSaid = false;
    }
  }
  EXPECT_EQ(ServerCount(), 21);
}

// A station that ends while its server is away ends at once: the grace it gives the
// forwarder is for a server that answers, not for waiting out the next retry.
TEST_F(ServerTest, EndingWhileTheServerIsAwayWaitsForNoRetry) {
  QString error;
  ASSERT_TRUE(server_->Stop(&error)) << error.toStdString();
  RecordStoreSettings settings = StoreSettings("line-a", uri_, Journal("a"));
  settings.forwarding.retryMs = {600000};
  RecordStore store;
  ASSERT_TRUE(store.Open(settings, &error));
  StationRecord r = PairedRecord(1, 2);
  ASSERT_TRUE(store.Commit(r, &error));
  QStringList news;
  ASSERT_TRUE(WaitForNews(store, "Cannot send records", &news)) << news.join('\n').toStdString();
  QElapsedTimer timer;
  timer.start();
  const QString left = store.Close(std::chrono::seconds(60));
  EXPECT_LT(timer.elapsed(), 30000);
  EXPECT_TRUE(left.startsWith("1 record waits for the server")) << left.toStdString();
}

// A server that takes the connection and never answers holds up neither the station nor
// its end: the forwarder gives up at its connect timeout, and stopping does not wait for
// that timeout.
TEST_F(ServerTest, AServerThatNeverAnswersHoldsUpNothing) {
  QTemporaryDir silent;
  const QString socketPath = silent.filePath(".s.PGSQL.5432");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  qstrncpy(address.sun_path, socketPath.toLocal8Bit().constData(), sizeof address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 64), 0);
  const QString silentUri = "postgresql:///line?host=" + silent.path() + "&port=5432";

  QString error;
  {
    RecordStoreSettings settings = StoreSettings("line-a", silentUri, Journal("a"));
    settings.forwarding.connectTimeoutMs = 500;
    RecordStore store;
    ASSERT_TRUE(store.Open(settings, &error));
    StationRecord r = PairedRecord(1, 2);
    ASSERT_TRUE(store.Commit(r, &error));
    QStringList news;
    ASSERT_TRUE(WaitForNews(store, "no connection within 0.5 s", &news))
        << news.join('\n').toStdString();
  }
  RecordStoreSettings settings = StoreSettings("line-a", silentUri, Journal("a"));
  settings.forwarding.connectTimeoutMs = 600000;
  RecordStore store;
  ASSERT_TRUE(store.Open(settings, &error));
  QThread::msleep(200);  // the forwarder is now waiting for an answer
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(store.Close(std::chrono::milliseconds(0)).isEmpty());
  EXPECT_LT(timer.elapsed(), 30000);
  ::close(listener);
}

TEST_F(ServerTest, ANewerServerTableIsNotWrittenTo) {
  QString error;
  {
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings("line-a", uri_, Journal("a")), &error));
    ASSERT_TRUE(WaitFor([&] {
      return Query("SELECT to_regclass('duet_station_records') IS NOT NULL") == QStringList{"t"};
    }));
  }
  Query("UPDATE duet_meta SET value = '99' WHERE key = 'station_records_schema'");
  RecordStore store;
  ASSERT_TRUE(store.Open(StoreSettings("line-a", uri_, Journal("a")), &error));
  StationRecord r = PairedRecord(1, 2);
  ASSERT_TRUE(store.Commit(r, &error));
  QStringList news;
  ASSERT_TRUE(WaitForNews(store, "newer Duet (version 99; this one writes version 2)", &news))
      << news.join('\n').toStdString();
  EXPECT_EQ(store.Waiting(), 1);
  EXPECT_EQ(ServerCount(), 0);
}

// A line's server before any station sent it a record holds none of Duet's tables: its
// report is an empty result that says so, and makes nothing there.
TEST_F(ServerTest, AServerWithoutRecordsYetGivesAnEmptyReport) {
  ReportQuery query;
  query.db = uri_;
  QString out, error;
  ReportFound found;
  ASSERT_TRUE(WriteReport(query,
                          {[&](const QString& text) { out += text; },
                           [&](const QJsonObject& o) { out += JsonLine(o); }},
                          &error, nullptr, &found))
      << error.toStdString();
  EXPECT_EQ(out, "");
  EXPECT_EQ(found.records, 0);
  EXPECT_TRUE(found.why.endsWith(" holds no station records yet")) << found.why.toStdString();
  EXPECT_EQ(Query("SELECT to_regclass('duet_station_records') IS NULL"), QStringList{"t"});
}

// A station finds an ID that another station's receiver holds, through the server.
TEST_F(ServerTest, DuplicatesAcrossStations) {
  QString error;
  RecordStore a, b;
  ASSERT_TRUE(a.Open(StoreSettings("line-a", uri_, Journal("a")), &error));
  ASSERT_TRUE(b.Open(StoreSettings("line-b", uri_, Journal("b")), &error));
  StationRecord first = PairedRecord(3472593785, 1, "5A3C77E1");
  ASSERT_TRUE(a.Commit(first, &error));
  ASSERT_TRUE(WaitFor([&] { return a.Waiting() == 0; }));

  StationRecord second = PairedRecord(3472593785, 2, "77D1C0DE", first.time.addSecs(300));
  DuplicateCheck check;
  ASSERT_TRUE(WaitFor([&] {
    check = b.CheckDuplicates(second);
    return check.serverUnchecked.isEmpty();
  })) << check.serverUnchecked.toStdString();
  EXPECT_EQ(
      check.warnings,
      QStringList{"mouse ID 3472593785 already paired to receiver 5A3C77E1 at line-a, 10:00"});
  ASSERT_TRUE(b.Commit(second, &error));
  ASSERT_TRUE(WaitFor([&] { return b.Waiting() == 0; }));
  EXPECT_EQ(Query("SELECT mouse_duplicate FROM duet_station_records WHERE station = 'line-b'"),
            QStringList{R"({"node":"/dev/hidraw4","sequence":1,"serial":"5A3C77E1",)"
                        R"("station":"line-a","time":"2026-12-13T10:00:00+01:00"})"});
}

}  // namespace
