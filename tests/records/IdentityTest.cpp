// Records keep a key of their own on the server when journals are copied: a different
// record under a key the server holds is kept, a repeat is not written twice, two journals
// under one station name are told at the start; the server's tables of an older Duet are
// taken over with their records, and each insert notifies the line when it commits.
#include <libpq-fe.h>

#include <QFile>
#include <thread>

#include "RecordsTesting.h"

namespace {

using std::chrono::milliseconds;

// The store's news once its server has answered: its first connection is then made and
// what it looks up at the start looked up.
QStringList NewsOnceAnswered(RecordStore& store) {
  EXPECT_TRUE(WaitFor([&] { return store.FirstAnswer().has_value(); }));
  return store.ForwardingNews();
}

// Two stations from one copied journal on machines that share an ID (a clone whose
// machine-id was not made anew) both make record 2: the server keeps both. Sent again
// (as after a crash before the marks), every record is a repeat, under whichever key it
// went; and the journal that collided makes its next records under a new identity.
TEST_F(ServerTest, ADifferentRecordUnderItsKeyIsKeptAndARepeatStaysOne) {
  QString error;
  {
    RecordStore original;
    ASSERT_TRUE(original.Open(StoreSettings("line-a", uri_, Journal("a")), &error));
    StationRecord first = PairedRecord(1, 1);
    ASSERT_TRUE(original.Commit(first, &error));
    ASSERT_TRUE(WaitFor([&] { return original.Waiting() == 0; }));
  }
  ASSERT_TRUE(QFile::copy(Journal("a"), Journal("b")));
  QStringList news;
  {
    RecordStore a, b;
    ASSERT_TRUE(a.Open(StoreSettings("line-a", uri_, Journal("a")), &error));
    ASSERT_TRUE(b.Open(StoreSettings("line-a", uri_, Journal("b")), &error));
    StationRecord fromA = PairedRecord(20, 20, "A2");
    StationRecord fromB = PairedRecord(30, 30, "B2");
    ASSERT_TRUE(a.Commit(fromA, &error));
    ASSERT_TRUE(WaitFor([&] { return a.Waiting() == 0; }));
    ASSERT_TRUE(b.Commit(fromB, &error));
    EXPECT_EQ(fromA.sequence, fromB.sequence);
    ASSERT_TRUE(WaitForNews(b, "holds a different record", &news)) << news.join('\n').toStdString();
    ASSERT_TRUE(WaitFor([&] { return b.Waiting() == 0; }));
    EXPECT_EQ(Query("SELECT string_agg(serial, ',' ORDER BY serial) FROM duet_station_records"),
              QStringList{"A2,B2"});
    // The next record of the journal that collided is under its new identity at once.
    StationRecord next = PairedRecord(31, 31, "B3");
    ASSERT_TRUE(b.Commit(next, &error));
    ASSERT_TRUE(WaitFor([&] { return b.Waiting() == 0; }));
    news << b.ForwardingNews();
    EXPECT_EQ(news.join('\n').count("holds a different record"), 1)
        << news.join('\n').toStdString();
  }
  EXPECT_TRUE(
      news.join('\n').contains("The key of record line-a #2 (receiver /dev/hidraw4, "
                               "serial B2 at 2026-12-13T10:00:00+01:00) holds a "
                               "different record on the server "))
      << news.join('\n').toStdString();
  EXPECT_EQ(ServerCount(), 4);
  EXPECT_EQ(Query("SELECT count(DISTINCT journal) FROM duet_station_records"), QStringList{"2"});

  for (const char* journal : {"a", "b"}) {
    RecordStore again;
    ASSERT_TRUE(again.Open(StoreSettings("line-a", uri_, Journal(journal)), &error));
    ASSERT_TRUE(again.Records().Db().Exec("UPDATE records SET sent_ms = NULL", &error));
    again.Close(milliseconds(0));
    RecordStore resent;
    ASSERT_TRUE(resent.Open(StoreSettings("line-a", uri_, Journal(journal)), &error));
    ASSERT_TRUE(WaitFor([&] { return resent.Waiting() == 0; })) << journal;
    EXPECT_FALSE(resent.ForwardingNews().join('\n').contains("holds a different record"));
  }
  EXPECT_EQ(ServerCount(), 4);
}

// Records made for the server while it was away go to it at a later start that names no
// server, or another one: the journal keeps the server each record was made for, and
// connects to it with what it kept, which has no password.
TEST_F(ServerTest, RecordsGoToTheServerNamedWhenTheyWereMade) {
  QString error;
  const QString other = server_->CreateDatabase("other", &error);
  ASSERT_TRUE(server_->Stop(&error)) << error.toStdString();
  {
    RecordStore store;
    ASSERT_TRUE(
        store.Open(StoreSettings("line-a", uri_ + "&password=unused", Journal("a")), &error));
    StationRecord r = PairedRecord(1, 2);
    ASSERT_TRUE(store.Commit(r, &error));
    EXPECT_FALSE(store.Close(milliseconds(0)).isEmpty());
  }
  ASSERT_TRUE(server_->Start(&error)) << error.toStdString();
  for (const QString& db : {QString(), other}) {
    SCOPED_TRACE(db.toStdString());
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings("line-a", db, Journal("a")), &error));
    EXPECT_TRUE(store.Forwards());
    StationRecord r = PairedRecord(3, 4);
    ASSERT_TRUE(store.Commit(r, &error));
    ASSERT_TRUE(WaitFor([&] { return store.Waiting() == 0; }));
  }
  EXPECT_EQ(ServerCount(), 1);
  QStringList rows;
  ASSERT_TRUE(server_->Query("other", "SELECT count(*) FROM duet_station_records", &rows, &error));
  EXPECT_EQ(rows, QStringList{"1"});
}

// A station that starts under a name another journal used on the server within the last
// hour hears of it: two stations may be running under one name. Its own earlier records,
// and another's from before that hour, are no news.
TEST_F(ServerTest, TwoJournalsUnderOneNameAreToldAtTheStart) {
  QString error;
  const QDateTime now = QDateTime::currentDateTime();
  const struct {
    const char* station;
    const char* journal;
    const char* machine;
    QDateTime time;
  } earlier[] = {
      {"line-a", "a", "machine-a", now.addSecs(-60)},
      {"line-b", "b", "machine-b", now.addSecs(-2 * 3600)},
  };
  for (const auto& e : earlier) {
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings(e.station, uri_, Journal(e.journal), e.machine), &error));
    StationRecord r = PairedRecord(1, 2, {}, e.time);
    ASSERT_TRUE(store.Commit(r, &error));
    ASSERT_TRUE(WaitFor([&] { return store.Waiting() == 0; }));
  }
  const struct {
    const char* what;
    const char* station;
    const char* journal;
    const char* machine;
    bool told;
  } cases[] = {
      {"another journal this hour", "line-a", "c", "machine-c", true},
      {"its own journal", "line-a", "a", "machine-a", false},
      {"another journal hours ago", "line-b", "d", "machine-d", false},
      {"another name", "line-c", "e", "machine-e", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings(c.station, uri_, Journal(c.journal), c.machine), &error));
    const QString news = NewsOnceAnswered(store).join('\n');
    EXPECT_EQ(news.contains("holds records of another journal under the station name line-a "
                            "from the last hour (the latest at "),
              c.told)
        << news.toStdString();
  }
}

// The line's page listens for new records: each insert notifies with the station's name,
// and the notification comes once the records can be read.
TEST_F(ServerTest, EachInsertNotifiesTheLineWhenItCommits) {
  QString error;
  RecordStore store;
  ASSERT_TRUE(store.Open(StoreSettings("line-a", uri_, Journal("a")), &error));
  NewsOnceAnswered(store);
  PGconn* listener = PQconnectdb(uri_.toUtf8().constData());
  ASSERT_EQ(PQstatus(listener), CONNECTION_OK);
  PQclear(PQexec(listener, "LISTEN duet_station_records"));
  StationRecord r = PairedRecord(1, 2);
  ASSERT_TRUE(store.Commit(r, &error));
  QString payload;
  ASSERT_TRUE(WaitFor([&] {
    PQconsumeInput(listener);
    if (PGnotify* notify = PQnotifies(listener)) {
      payload = QString::fromUtf8(notify->extra);
      PQfreemem(notify);
      return true;
    }
    return false;
  }));
  EXPECT_EQ(payload, "line-a");
  PGresult* count = PQexec(listener, "SELECT count(*) FROM duet_station_records");
  EXPECT_STREQ(PQgetvalue(count, 0, 0), "1");
  PQclear(count);
  PQfinish(listener);
}

// The tables of the first Duet (version 1) are brought up to date in place, their records
// as they were, and written to from then on.
TEST_F(ServerTest, AVersionOneServerTableIsTakenOverWithItsRecords) {
  Query(R"sql(
CREATE TABLE duet_meta (key text PRIMARY KEY, value text NOT NULL);
CREATE TABLE duet_station_records (
  station text NOT NULL, journal uuid NOT NULL, sequence bigint NOT NULL,
  time timestamptz NOT NULL, utc_offset integer NOT NULL, node text NOT NULL,
  vendor text NOT NULL, product text NOT NULL, usage_page text NOT NULL,
  mouse_id_before bigint, keyboard_id_before bigint, mouse_id_after bigint,
  keyboard_id_after bigint, angle integer, mouse text NOT NULL, keyboard text NOT NULL,
  serial text, version text NOT NULL, mouse_duplicate text, keyboard_duplicate text,
  mouse_reason text, keyboard_reason text, committed_at timestamptz NOT NULL,
  received_at timestamptz NOT NULL DEFAULT clock_timestamp(),
  PRIMARY KEY (station, journal, sequence));
INSERT INTO duet_meta VALUES ('station_records_schema', '1');
INSERT INTO duet_station_records VALUES
  ('line-z', '6f1c2d9e-0c7a-4b4e-9a51-2f0d7c3e8b10', 1, '2027-01-01 01:00:00+01', 3600,
   '/dev/hidraw4', '1209', '0001', 'FF02', 439041101, 1584361601, 3472593785, 1657316996, 90,
   'paired', 'paired', '5A3C77E1', '0.9.0', NULL, NULL, NULL, NULL, '2027-01-01 01:00:01+01',
   '2027-01-01 01:00:02+01');
)sql");
  const QString everything =
      QStringLiteral("SELECT t::text FROM duet_station_records t WHERE station = 'line-z'");
  const QStringList before = Query(everything);
  QString error;
  RecordStore store;
  ASSERT_TRUE(store.Open(StoreSettings("line-a", uri_, Journal("a")), &error));
  EXPECT_EQ(NewsOnceAnswered(store), QStringList());
  StationRecord r = PairedRecord(1, 2);
  ASSERT_TRUE(store.Commit(r, &error));
  ASSERT_TRUE(WaitFor([&] { return store.Waiting() == 0; }));
  EXPECT_EQ(Query(everything), before);
  EXPECT_EQ(ServerCount(), 2);
  EXPECT_EQ(Query("SELECT value FROM duet_meta"), QStringList{"2"});
  EXPECT_EQ(Query("SELECT to_regclass('duet_set_aside') IS NOT NULL"), QStringList{"t"});
}

}  // namespace
