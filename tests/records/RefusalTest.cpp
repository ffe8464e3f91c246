// What the server refuses: a record it will not take is set aside alone while the records
// around it arrive, and sent again once the cause is mended; a setting that can never work
// (a login refused, no such database or role, a table Duet did not make) is told from an
// outage, at the start and later in a shift.
#include <QFile>
#include <QRandomGenerator>
#include <QUuid>

#include "PgOptions.h"
#include "RecordSend.h"
#include "RecordsTesting.h"
#include "ServerRecords.h"

namespace {

using std::chrono::milliseconds;

// Commits `records` to the journal at `path` for the server `uri` without sending them: the
// next store that names the server finds them waiting, all in one batch.
void CommitUnsent(const QString& path, const QString& uri, std::vector<StationRecord>& records) {
  Journal journal;
  QString error;
  ASSERT_TRUE(journal.Open(path, "machine-a", &error)) << error.toStdString();
  int64_t destination = 0;
  ASSERT_TRUE(journal.Destination(ServerKey(uri), uri, &destination, &error));
  for (StationRecord& r : records) {
    r.version = "1.0.0";
    ASSERT_TRUE(journal.Append(r, destination, &error)) << error.toStdString();
  }
}

QString JournalReport(const QString& path, ReportFormat format) {
  QString out;
  QTextStream stream(&out);
  ReportQuery query;
  query.db = "sqlite:" + path;
  query.format = format;
  QString error;
  EXPECT_TRUE(WriteReport(query, stream, &error)) << error.toStdString();
  return out;
}

class RefusalTest : public ServerTest {
 protected:
  // The server's record tables, made as a station makes them.
  void MakeTables(const QString& uri) {
    PgConnection pg;
    QString error;
    PgTrouble trouble;
    ASSERT_TRUE(pg.Connect(uri, 5000, &error)) << error.toStdString();
    ASSERT_TRUE(server_records::Prepare(pg, &error, &trouble)) << error.toStdString();
  }
};

// Of five records sent in one batch the third is refused: it is set aside with the
// server's reason and said once, the four others arrive, the line sees a note of it, and
// report lists it. Once the cause is mended, send --set-aside sends it, once.
TEST_F(RefusalTest, ARefusedRecordIsSetAsideAndTheOthersGoOn) {
  // Not one to compress: the server's index holds at most 2704 bytes of a key.
  QString longName;
  for (int i = 0; i < 3000; ++i) longName += QChar(u'a' + QRandomGenerator::global()->bounded(26));
  const struct {
    const char* what;
    const char* before;  // on the server, before the records are sent
    QString station;     // of the refused record
    const char* serial;  // of the refused record
    const char* reason;  // in the server's answer
    const char* mend;    // "" for a cause that cannot be mended
  } cases[] = {
      {"a check the server's table makes",
       "ALTER TABLE duet_station_records ADD CONSTRAINT no_refused "
       "CHECK (serial IS DISTINCT FROM 'REFUSED')",
       "line-a", "REFUSED", "violates check constraint \"no_refused\"",
       "ALTER TABLE duet_station_records DROP CONSTRAINT no_refused"},
      {"a station name too long for the server's key", "", longName, "S3", "index row size", ""},
      // The note keeps the first 1000 bytes of the name; the record arrives under all 1200.
      {"a check, at a station whose name the note cuts",
       "ALTER TABLE duet_station_records ADD CONSTRAINT no_refused "
       "CHECK (serial IS DISTINCT FROM 'REFUSED')",
       QString(600, u'\u00fc'), "REFUSED", "violates check constraint \"no_refused\"",
       "ALTER TABLE duet_station_records DROP CONSTRAINT no_refused"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QString error;
    const QString database = QStringLiteral("refusal%1").arg(++n);
    const QString uri = server_->CreateDatabase(database, &error);
    ASSERT_FALSE(uri.isEmpty()) << error.toStdString();
    MakeTables(uri);
    QStringList ignored;
    if (*c.before) {
      ASSERT_TRUE(server_->Query(database, c.before, &ignored, &error)) << error.toStdString();
    }
    const QString path = Journal(database);
    std::vector<StationRecord> records;
    for (int i = 0; i < 5; ++i) {
      records.push_back(PairedRecord(100 + i, 200 + i, QStringLiteral("S%1").arg(i)));
      records.back().station = "line-a";
    }
    records[2].station = c.station;
    records[2].serial = c.serial;
    CommitUnsent(path, uri, records);

    QStringList news;
    {
      RecordStore store;
      ASSERT_TRUE(store.Open(StoreSettings("line-a", uri, path), &error)) << error.toStdString();
      ASSERT_TRUE(WaitForNews(store, "refused", &news)) << news.join('\n').toStdString();
      ASSERT_TRUE(WaitFor([&] { return store.Waiting() == 0; }));
      news << store.ForwardingNews();
      EXPECT_EQ(store.Records().CountSetAside(), 1);
    }
    const QString told = news.join('\n');
    EXPECT_EQ(told.count(" refused record "), 1) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("refused record %1 #%2 (receiver /dev/hidraw4, serial "
                                             "%3 at 2026-12-13T10:00:00+01:00): ")
                                  .arg(c.station)
                                  .arg(records[2].sequence)
                                  .arg(c.serial)))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QString::fromUtf8(c.reason))) << told.toStdString();
    EXPECT_TRUE(told.contains("is set aside in the journal " + path)) << told.toStdString();
    QStringList rows;
    ASSERT_TRUE(server_->Query(database,
                               "SELECT string_agg(serial, ',' ORDER BY serial) FROM "
                               "duet_station_records",
                               &rows, &error));
    EXPECT_EQ(rows, QStringList{"S0,S1,S3,S4"});
    // The line's note: the station's name cut to fit, and the reason.
    ASSERT_TRUE(server_->Query(database, "SELECT length(station), reason FROM duet_set_aside",
                               &rows, &error));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_LE(rows[0].section('|', 0, 0).toInt(), 1000);
    EXPECT_TRUE(rows[0].contains(QString::fromUtf8(c.reason))) << rows[0].toStdString();

    const QString text = JournalReport(path, ReportFormat::Text);
    EXPECT_TRUE(text.contains("\nSet aside, refused by their server")) << text.toStdString();
    EXPECT_TRUE(text.contains("serial " + QString::fromUtf8(c.serial) + "  for " + uri + ": "))
        << text.toStdString();
    const QString json = JournalReport(path, ReportFormat::Json);
    EXPECT_EQ(json.count("\"event\":\"setAside\""), 1) << json.toStdString();
    EXPECT_EQ(json.count("\"event\":\"receiver\""), 5);

    if (!*c.mend) continue;
    ASSERT_TRUE(server_->Query(database, c.mend, &ignored, &error));
    SendQuery send;
    send.db = uri;
    send.journalPath = path;
    send.setAside = true;
    send.machine = "machine-a";
    SendOutcome outcome;
    PgTrouble trouble;
    std::vector<DeliveryEvent> events;
    const auto collect = [&](const DeliveryEvent& e) { events.push_back(e); };
    ASSERT_TRUE(SendRecords(send, collect, &outcome, &error, &trouble)) << error.toStdString();
    EXPECT_EQ(outcome.chosen, 1);
    EXPECT_EQ(outcome.arrived, 1);
    EXPECT_TRUE(events.empty());
    // Nothing is set aside any more, and everything sent again is found there.
    ASSERT_TRUE(SendRecords(send, collect, &outcome, &error, &trouble)) << error.toStdString();
    EXPECT_EQ(outcome.chosen, 0);
    send.setAside = false;
    ASSERT_TRUE(SendRecords(send, collect, &outcome, &error, &trouble)) << error.toStdString();
    EXPECT_EQ(outcome.chosen, 5);
    EXPECT_EQ(outcome.repeats, 5);
    ASSERT_TRUE(server_->Query(database,
                               "SELECT (SELECT count(*) FROM duet_station_records) || ' ' || "
                               "(SELECT count(*) FROM duet_set_aside)",
                               &rows, &error));
    EXPECT_EQ(rows, QStringList{"5 0"});
    EXPECT_FALSE(JournalReport(path, ReportFormat::Text).contains("Set aside"));
  }
}

// A record refused under its own key may arrive later under an alias of its journal (its
// own key held a different record by then): the line's note of it goes all the same.
TEST_F(RefusalTest, ANoteGoesWhenItsRecordArrivesUnderAnAlias) {
  MakeTables(uri_);
  PgConnection pg;
  QString error;
  ASSERT_TRUE(pg.Connect(uri_, 5000, &error)) << error.toStdString();
  JournalEntry entry;
  entry.journal = QUuid::createUuid().toString(QUuid::WithoutBraces);
  entry.alias = QUuid::createUuid().toString(QUuid::WithoutBraces);
  entry.record = PairedRecord(1, 2, "S1");
  entry.record.station = "line-a";
  entry.record.sequence = 1;
  entry.record.version = "1.0.0";
  entry.committedMs = entry.record.time.toMSecsSinceEpoch();
  entry.setAsideMs = entry.committedMs;
  ASSERT_TRUE(server_records::NoteSetAside(pg, entry, "refused", &error)) << error.toStdString();
  server_records::InsertResult result;
  ASSERT_TRUE(server_records::Insert(pg, {entry}, true, &result, &error)) << error.toStdString();
  EXPECT_EQ(result.arrived, std::vector<size_t>{0});
  EXPECT_EQ(Query("SELECT journal::text FROM duet_station_records"), QStringList{entry.alias});
  EXPECT_EQ(Query("SELECT count(*) FROM duet_set_aside"), QStringList{"0"});
}

// What cannot change by waiting stops a station at its start, and gives report the status
// of a usage error; a server that is not there is an outage, gone through.
TEST_F(RefusalTest, ASettingThatCanNeverWorkIsToldFromAnOutage) {
  QString error;
  QStringList rows;
  // A role that logs in with a password, beside the trusted one the tests use.
  ASSERT_TRUE(server_->Query("line",
                             "CREATE ROLE locked LOGIN PASSWORD 'right'; "
                             "GRANT CREATE ON SCHEMA public TO locked",
                             &rows, &error));
  ASSERT_TRUE(server_->Query("line", "SHOW hba_file", &rows, &error));
  QFile hba(rows.value(0));
  ASSERT_TRUE(hba.open(QIODevice::ReadWrite)) << hba.fileName().toStdString();
  const QByteArray rules = "local all locked scram-sha-256\n" + hba.readAll();
  hba.resize(0);
  hba.write(rules);
  hba.close();
  ASSERT_TRUE(server_->Query("line", "SELECT pg_reload_conf()", &rows, &error));
  const QString foreign = server_->CreateDatabase("foreign", &error);
  ASSERT_TRUE(server_->Query("foreign", "CREATE TABLE duet_station_records (id int, note text)",
                             &rows, &error));
  const QByteArray savedPassFile = qgetenv("PGPASSFILE");
  qputenv("PGPASSFILE", scratch_.filePath("no-pgpass").toLocal8Bit());
  const QString locked = QString(uri_).replace("user=duet", "user=locked");

  const struct {
    const char* what;
    QString uri;
    bool setting;
    const char* inMessage;
  } cases[] = {
      {"a password refused", locked + "&password=wrong", true, "password authentication failed"},
      {"no password given", locked, true, "no password supplied"},
      {"no such database", QString(uri_).replace("///line", "///nosuch"), true,
       "database \"nosuch\" does not exist"},
      {"no such role", QString(uri_).replace("user=duet", "user=nobody_here"), true,
       "role \"nobody_here\" does not exist"},
      {"a table Duet did not make", foreign, true, "that Duet did not make"},
      {"no server there", "postgresql:///line?host=" + scratch_.filePath("none"), false, ""},
      {"the right password", locked + "&password=right", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The server may take a moment to read its rules again.
    RecordStore store;
    std::optional<QString> answer;
    ASSERT_TRUE(WaitFor([&] {
      store.Close(milliseconds(0));
      if (!store.Open(StoreSettings("line-a", c.uri, Journal("j")), &error)) return false;
      EXPECT_TRUE(WaitFor([&] { return (answer = store.FirstAnswer()).has_value(); }));
      return answer->isEmpty() != c.setting;
    })) << answer.value_or("").toStdString();
    EXPECT_TRUE(answer->contains(QString::fromUtf8(c.inMessage))) << answer->toStdString();
    EXPECT_FALSE(answer->contains("wrong")) << answer->toStdString();

    QString out;
    QTextStream stream(&out);
    ReportQuery query;
    query.db = c.uri;
    query.connectTimeoutMs = 3000;
    PgTrouble trouble = PgTrouble::Outage;
    if (!WriteReport(query, stream, &error, &trouble)) {
      EXPECT_EQ(trouble == PgTrouble::Setting, c.setting) << error.toStdString();
    } else {
      EXPECT_FALSE(c.setting);
    }
  }
  // Left alone: no version mark, no column of ours.
  ASSERT_TRUE(server_->Query("foreign",
                             "SELECT (to_regclass('duet_meta') IS NULL)::text || ' ' || "
                             "(SELECT count(*) FROM information_schema.columns "
                             "WHERE table_name = 'duet_station_records')",
                             &rows, &error));
  EXPECT_EQ(rows, QStringList{"true 2"});
  qputenv("PGPASSFILE", savedPassFile);
}

// A setting that fails later in a shift (the database dropped and made again by hand)
// does not stop the station: it commits on, is told plainly and told again, and what
// waited arrives once the setting is mended.
TEST_F(RefusalTest, ASettingThatFailsLaterIsToldAgainUntilMended) {
  QString error;
  const QString uri = server_->CreateDatabase("shift", &error);
  RecordStoreSettings settings = StoreSettings("line-a", uri, Journal("a"));
  settings.settingReminder = milliseconds(300);
  RecordStore store;
  ASSERT_TRUE(store.Open(settings, &error));
  StationRecord first = PairedRecord(1, 1);
  ASSERT_TRUE(store.Commit(first, &error));
  ASSERT_TRUE(WaitFor([&] { return store.Waiting() == 0; }));

  QStringList rows;
  ASSERT_TRUE(server_->Query("postgres", "DROP DATABASE shift WITH (FORCE)", &rows, &error))
      << error.toStdString();
  StationRecord second = PairedRecord(2, 2);
  ASSERT_TRUE(store.Commit(second, &error));
  QStringList news;
  ASSERT_TRUE(WaitFor([&] {
    news << store.ForwardingNews();
    return news.join('\n').count("Records are not reaching the server") >= 2;
  })) << news.join('\n').toStdString();
  EXPECT_TRUE(news.join('\n').contains("database \"shift\" does not exist"))
      << news.join('\n').toStdString();
  EXPECT_TRUE(news.join('\n').contains("The station goes on; 1 record waits in the journal"))
      << news.join('\n').toStdString();

  ASSERT_FALSE(server_->CreateDatabase("shift", &error).isEmpty()) << error.toStdString();
  news.clear();
  ASSERT_TRUE(WaitForNews(store, "Every waiting record was sent.", &news))
      << news.join('\n').toStdString();
  ASSERT_TRUE(server_->Query("shift", "SELECT count(*) FROM duet_station_records", &rows, &error));
  EXPECT_EQ(rows, QStringList{"1"});
}

}  // namespace
