// The record's outside forms and the texts a station and a report read from the user.
#include <QJsonDocument>
#include <QTimeZone>

#include "DbUrl.h"
#include "Format.h"
#include "PgOptions.h"
#include "PgTrouble.h"
#include "RecordReport.h"
#include "RecordsTesting.h"

namespace {

// What is shown of a URL is rebuilt from what libpq read of it, without its passwords, and
// a URL that cannot be read is not repeated at all.
TEST(RecordDb, UrlForms) {
  struct Case {
    const char* url;
    bool ok;
    RecordDb::Kind kind;
    const char* pathOrShown;  // the file for sqlite:, the URL as shown otherwise
    bool secret;              // the URL holds a password
    const char* inError;
  };
  const Case cases[] = {
      {"sqlite:/var/lib/line3.sqlite", true, RecordDb::Kind::Sqlite, "/var/lib/line3.sqlite", false,
       ""},
      {"sqlite:relative.sqlite", true, RecordDb::Kind::Sqlite, "relative.sqlite", false, ""},
      {"sqlite:", false, {}, "", false, "needs a file name"},
      {"postgresql://duet@db.line/records", true, RecordDb::Kind::Postgres,
       "postgresql://duet@db.line/records", false, ""},
      {"postgres://duet:s3cret@db.line:5433/records?sslmode=require", true,
       RecordDb::Kind::Postgres, "postgres://duet@db.line:5433/records?sslmode=require", true, ""},
      {"postgresql://duet@db.line/records?password=s3cret&connect_timeout=3", true,
       RecordDb::Kind::Postgres, "postgresql://duet@db.line/records?connect_timeout=3", true, ""},
      // libpq reads the user part up to its @: a ? there is the password's.
      {"postgresql://duet:s3c?ret@db.line/records", true, RecordDb::Kind::Postgres,
       "postgresql://duet@db.line/records", true, ""},
      {"postgresql://db.line/records?password=s3cret&password=s3cret2&sslpassword=s3cret3", true,
       RecordDb::Kind::Postgres, "postgresql://db.line/records", true, ""},
      {"postgresql://duet@[::1]:5433,db.line/records?application_name=a%26b", true,
       RecordDb::Kind::Postgres,
       "postgresql://duet@[::1]:5433,db.line/records?application_name=a%26b", false, ""},
      {"postgresql:///records?host=/run/postgresql&port=5433&user=duet", true,
       RecordDb::Kind::Postgres, "postgresql:///records?host=/run/postgresql&port=5433&user=duet",
       false, ""},
      {"host=db.line dbname=records password=s3cret options='-c x=1'", true,
       RecordDb::Kind::Postgres, "dbname=records host=db.line options='-c x=1'", true, ""},
      {"service=line", true, RecordDb::Kind::Postgres, "service=line", false, ""},
      {"postgresql://duet@db.line/records?nonsense=1",
       false,
       {},
       "",
       false,
       "the unknown setting nonsense"},
      {"postgresql://duet:s3cret@[::1/records", false, {}, "", false, "not closed with ]"},
      {"postgresql://duet:s3cret%zz@db.line/records", false, {}, "", false, "two hex digits"},
      {"host=db.line password='s3cret", false, {}, "", false, "without its closing quote"},
      {"host=db.line s3cret", false, {}, "", false, "a word without ="},
      {"POSTGRESQL://duet:s3cret@db.line/records", false, {}, "", false, "lower case"},
      // Values libpq refuses only when it connects can never work either.
      {"postgresql://duet@db.line/records?sslmode=bogus",
       false,
       {},
       "",
       false,
       "sslmode=bogus is not a value libpq takes: use disable, allow"},
      {"postgresql://duet@a,b/records?port=5432,x",
       false,
       {},
       "",
       false,
       "port=5432,x is not a port"},
      {"postgresql://duet@a,b/records?port=5432,5433&sslmode=verify-full&target_session_attrs=any",
       true, RecordDb::Kind::Postgres,
       "postgresql://duet@a:5432,b:5433/records?sslmode=verify-full&target_session_attrs=any",
       false, ""},
      {"mysql://duet:s3cret@db.line/records",
       false,
       {},
       "",
       false,
       "use sqlite:PATH or postgresql://"},
      // A file's name alone, which holds no password, is given back with the scheme it lacks;
      // what could hold one is not.
      {"line3.sqlite",
       false,
       {},
       "",
       false,
       "unknown database URL: for the SQLite file line3.sqlite, give --db sqlite:line3.sqlite"},
      {"/srv/line3/records", false, {}, "", false, "give --db sqlite:/srv/line3/records"},
      {"s3cret", false, {}, "", false, "use sqlite:PATH or postgresql://"},
      {"duet:s3cret@db.line/line3.sqlite",
       false,
       {},
       "",
       false,
       "use sqlite:PATH or postgresql://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RecordDb db;
    QString error;
    ASSERT_EQ(ParseRecordDb(QString::fromUtf8(c.url), &db, &error), c.ok) << error.toStdString();
    if (!c.ok) {
      EXPECT_TRUE(error.contains(QString::fromUtf8(c.inError))) << error.toStdString();
      EXPECT_FALSE(error.contains("s3cret")) << error.toStdString();
      EXPECT_FALSE(error.contains("db.line")) << error.toStdString();
      EXPECT_EQ(error.contains("line3"), QByteArray(c.inError).contains("line3"))
          << error.toStdString();
      continue;
    }
    EXPECT_EQ(db.kind, c.kind);
    EXPECT_EQ(c.kind == RecordDb::Kind::Sqlite ? db.path : db.shown,
              QString::fromUtf8(c.pathOrShown));
    EXPECT_EQ(db.secret, c.secret);
  }
}

// A cell a spreadsheet would run as a formula shows as text; numbers and the log's words
// stay as they are.
TEST(Record, CsvCellsNeverRunAsFormulas) {
  const struct {
    QString cell;
    const char* written;
  } cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "\"'\r=1\""},
      {"=a,b", "\"'=a,b\""},
      {"-5", "-5"},
      {"+1.5", "+1.5"},
      {"2026-12-13T10:00:00+01:00", "2026-12-13T10:00:00+01:00"},
      {"a=b", "a=b"},
      {"timed out", "timed out"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CsvLine({c.cell}), QString::fromUtf8(c.written) + "\r\n") << c.cell.toStdString();
  }
}

// The journal keeps the server each record is for by its options, secrets left out: the
// same server named with or without a password, or with postgres:// for postgresql://, is
// the same server, and what is kept connects to it again.
TEST(RecordDb, ServerKeyNamesTheServerWithoutItsSecrets) {
  const QString key = ServerKey("postgresql://duet:s3cret@db.line:5433/records?sslmode=require");
  EXPECT_EQ(key, "user='duet' dbname='records' host='db.line' port='5433' sslmode='require'");
  EXPECT_EQ(ServerKey("postgres://duet@db.line:5433/records?sslmode=require&password=other"), key);
  EXPECT_EQ(ServerKey("host=db.line port=5433 dbname=records user=duet sslmode=require "
                      "sslpassword=x"),
            key);
  EXPECT_EQ(ServerKey(key), key);
  EXPECT_NE(ServerKey("postgresql://duet@db.line:5433/other?sslmode=require"), key);
  EXPECT_EQ(ServerKey("postgresql:///line?host=/tmp/it's"), "dbname='line' host='/tmp/it\\'s'");
  EXPECT_EQ(ServerKey("mysql://db.line"), "");
}

// A failure the server answered with an SQLSTATE, and what it means for the records.
TEST(PgTroubleKinds, StatesAndConnectMessages) {
  const struct {
    const char* state;
    PgTrouble trouble;
  } states[] = {
      {"28P01", PgTrouble::Setting},  // password refused
      {"28000", PgTrouble::Setting},  // no such role, no pg_hba.conf entry
      {"3D000", PgTrouble::Setting},  // no such database
      {"42501", PgTrouble::Setting},  // no right to the table
      {"57P03", PgTrouble::Outage},   // starting up or shutting down
      {"53300", PgTrouble::Outage},   // too many clients
      {"40P01", PgTrouble::Outage},   // deadlock
      {"08006", PgTrouble::Outage},   // connection failure
      {"42P01", PgTrouble::Outage},   // the table went: made again on the next connection
      {"54000", PgTrouble::Data},     // an index row too large
      {"23514", PgTrouble::Data},     // a check of the table's
      {"22021", PgTrouble::Data},     // bytes that are not UTF-8
      {"P0001", PgTrouble::Data},     // a trigger's exception
      {"", PgTrouble::Outage},
  };
  for (const auto& c : states) {
    EXPECT_EQ(TroubleOfState(QString::fromLatin1(c.state)), c.trouble) << c.state;
  }
  const ConnectError refused = ReadConnectError(
      "connection to server on socket \"/tmp/pg/.s.PGSQL.5432\" failed: FATAL:  28P01: "
      "password authentication failed for user \"duet\"\nLOCATION:  auth_failed, "
      "auth.c:334\n");
  EXPECT_EQ(refused.sqlstate, "28P01");
  EXPECT_EQ(refused.message,
            "connection to server on socket \"/tmp/pg/.s.PGSQL.5432\" failed: FATAL:  password "
            "authentication failed for user \"duet\"\n");
  const ConnectError away = ReadConnectError(
      "connection to server on socket \"/tmp/pg/.s.PGSQL.5432\" failed: No such file or "
      "directory\n\tIs the server running locally?\n");
  EXPECT_EQ(away.sqlstate, "");
  EXPECT_TRUE(away.message.startsWith("connection to server on socket"));
}

TEST(Record, StationNames) {
  const struct {
    QString name;
    const char* problem;  // "" for a good name
  } cases[] = {
      {"line-a", ""},
      {QString::fromUtf8("Ligne 3 — Süd"), ""},
      {QString::fromUtf8("線3 🏭"), ""},  // beyond the BMP: a pair of UTF-16 units
      {QString(kMaxStationBytes, u'x'), ""},
      {QString(kMaxStationBytes + 1, u'x'), "at most 255 bytes long (this one has 256)"},
      {QString(128, u'\u00e9'), "at most 255 bytes long (this one has 256)"},
      {"line\ta", "it holds the character U+0009"},
      {"line\x1b[2J", "it holds the character U+001B"},
      {"line\u0085a", "it holds the character U+0085"},
      {"line\u2028a", "it holds the character U+2028"},
      {"line\u202Ea", "it holds the character U+202E"},
      {"line\uFFFD", "must be UTF-8 text"},
      {"  ", "needs a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(StationNameProblem(c.name).contains(QString::fromUtf8(c.problem)), true)
        << StationNameProblem(c.name).toStdString();
    EXPECT_EQ(StationNameProblem(c.name).isEmpty(), *c.problem == 0);
  }
}

TEST(RecordDb, JournalFollowsXdgStateHome) {
  const QByteArray saved = qgetenv("XDG_STATE_HOME");
  qputenv("XDG_STATE_HOME", "/srv/state");
  EXPECT_EQ(DefaultJournalPath(), "/srv/state/duet/journal.sqlite");
  // A relative path there is to be ignored, as an unset one.
  qputenv("XDG_STATE_HOME", "state");
  EXPECT_EQ(DefaultJournalPath(), QDir::homePath() + "/.local/state/duet/journal.sqlite");
  qunsetenv("XDG_STATE_HOME");
  EXPECT_EQ(DefaultJournalPath(), QDir::homePath() + "/.local/state/duet/journal.sqlite");
  if (!saved.isNull()) qputenv("XDG_STATE_HOME", saved);
}

TEST(Record, JsonHasTheStationEventsFieldsAndItsOwn) {
  StationRecord r = PairedRecord(3472593785, 1657316996, "5A3C77E1");
  r.station = "line-a";
  r.version = "1.0.0";
  r.sequence = 12;
  r.keyboard.clear();  // not tried
  r.keyboardReason = "a first-generation receiver (FF01) pairs mice only";
  r.keyboardIdAfter.reset();
  r.angle.reset();
  r.mouseDuplicate = IdHolder{"line-b", 3, r.time.addSecs(-3600), "/dev/hidraw2", {}};
  const QJsonObject json = RecordJson(r);
  EXPECT_EQ(QJsonDocument(json).toJson(QJsonDocument::Compact),
            R"({"angle":null,"event":"receiver","keyboard":null,"keyboardDuplicate":null,)"
            R"("keyboardIdAfter":null,"keyboardIdBefore":1584361601,)"
            R"("keyboardReason":"a first-generation receiver (FF01) pairs mice only",)"
            R"("mouse":"paired",)"
            R"("mouseDuplicate":{"node":"/dev/hidraw2","sequence":3,"serial":null,)"
            R"("station":"line-b","time":"2026-12-13T09:00:00+01:00"},)"
            R"("mouseIdAfter":3472593785,"mouseIdBefore":439041101,"mouseReason":null,)"
            R"("node":"/dev/hidraw4",)"
            R"("product":"0001","sequence":12,"serial":"5A3C77E1","station":"line-a",)"
            R"("time":"2026-12-13T10:00:00+01:00","usagePage":"FF02","vendor":"1209",)"
            R"("version":"1.0.0"})");
}

TEST(Record, CsvRowExtendsTheStationLog) {
  StationRecord r = PairedRecord(3472593785, 1657316996);
  r.node = "/dev/odd,\"node\"";
  r.station = "line-a";
  r.sequence = 7;
  r.keyboardDuplicate = IdHolder{"line-a", 2, r.time.addDays(-1), "/dev/hidraw1", "77"};
  EXPECT_EQ(RecordCsvHeader().mid(0, 12).join(','),
            "time,node,vendor,product,usage_page,mouse_id_before,keyboard_id_before,"
            "mouse_id_after,keyboard_id_after,angle,mouse,keyboard");
  EXPECT_EQ(CsvLine(RecordCsvRow(r)),
            "2026-12-13T10:00:00+01:00,\"/dev/odd,\"\"node\"\"\",1209,0001,FF02,439041101,"
            "1584361601,3472593785,1657316996,90,paired,paired,line-a,,,7,,"
            "\"receiver 77 at line-a, 2026-12-12 10:00\",,\r\n");
}

TEST(Record, DuplicateTextNamesTheReceiverAndTheDayWhenNeeded) {
  const QDateTime now(QDate(2026, 12, 13), QTime(16, 0), QTimeZone(3600));
  const IdHolder withSerial{"line-a", 4,
                            QDateTime(QDate(2026, 12, 13), QTime(9, 15), QTimeZone(3600)),
                            "/dev/hidraw4", "5A3C77E1"};
  EXPECT_EQ(DuplicateText(IdKind::Mouse, 3472593785, withSerial, now),
            "mouse ID 3472593785 already paired to receiver 5A3C77E1 at line-a, 09:15");
  IdHolder withoutSerial = withSerial;
  withoutSerial.serial.clear();
  withoutSerial.time = withoutSerial.time.addDays(-2);
  EXPECT_EQ(DuplicateText(IdKind::Keyboard, 7, withoutSerial, now),
            "keyboard ID 7 already paired to receiver /dev/hidraw4 (no serial number) at line-a, "
            "2026-12-11 09:15");
}

TEST(Record, ResultCountsOnlyWhatWasTried) {
  struct Case {
    const char* mouse;
    const char* keyboard;
    RecordResult result;
    const char* word;  // the first word of the receiver's line
  };
  const Case cases[] = {
      {"paired", "paired", RecordResult::Paired, "PASS"},
      {"paired", "", RecordResult::Paired, "PASS"},  // a first-generation receiver pairs mice only
      {"", "", RecordResult::NotTried, "SKIP"},
      {"paired", "timed out", RecordResult::Failed, "FAIL"},
      {"interrupted", "", RecordResult::Failed, "FAIL"},
      {"", "receiver removed", RecordResult::Failed, "FAIL"},
  };
  for (const Case& c : cases) {
    StationRecord r;
    r.mouse = c.mouse;
    r.keyboard = c.keyboard;
    EXPECT_EQ(ResultOf(r), c.result) << c.mouse << " / " << c.keyboard;
    EXPECT_EQ(ResultWord(r), c.word) << c.mouse << " / " << c.keyboard;
  }
}

TEST(ReportSince, AcceptedForms) {
  const QDateTime now(QDate(2026, 12, 13), QTime(16, 0), QTimeZone(3600));
  struct Case {
    const char* text;
    QDateTime since;  // invalid: refused
  };
  const Case cases[] = {
      {"2026-12-13", QDate(2026, 12, 13).startOfDay()},
      {"2026-12-13T09:00", QDateTime(QDate(2026, 12, 13), QTime(9, 0))},
      {"2026-12-13 09:00:30+01:00",
       QDateTime(QDate(2026, 12, 13), QTime(9, 0, 30), QTimeZone(3600))},
      {"2026-12-13T08:00:00Z", QDateTime(QDate(2026, 12, 13), QTime(8, 0), QTimeZone::utc())},
      {"30m", now.addSecs(-30 * 60)},
      {"8h", now.addSecs(-8 * 3600)},
      {"2d", now.addDays(-2)},
      {"45s", now.addSecs(-45)},
      {"1w", now.addDays(-7)},
      {"yesterday", {}},
      {"2026-13-01", {}},
      {"-3h", {}},
      {"3y", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QDateTime since;
    QString error;
    const bool ok = ParseReportSince(QString::fromUtf8(c.text), now, &since, &error);
    ASSERT_EQ(ok, c.since.isValid()) << error.toStdString();
    if (ok) {
      EXPECT_EQ(since.toMSecsSinceEpoch(), c.since.toMSecsSinceEpoch());
    } else {
      EXPECT_TRUE(error.contains("is not a time"));
    }
  }
}

// --since and --until together: --until takes the records before it, so it must come
// later; a day given to both gets the day after as the --until to give.
TEST(ReportSince, UntilComesAfterSince) {
  const QDateTime now(QDate(2026, 12, 13), QTime(16, 0), QTimeZone(3600));
  const struct {
    const char* since;
    const char* until;
    const char* refused;  // the error; "": taken
  } cases[] = {
      {"", "", ""},
      {"", "1h", ""},
      {"2026-12-13", "2026-12-14", ""},
      {"8h", "1h", ""},
      {"1h", "8h", "--until 8h is not later than --since 1h: --until takes the records before it"},
      {"2026-12-13", "2026-12-13",
       "--until 2026-12-13 is not later than --since 2026-12-13: --until takes the records before "
       "it; for the whole of 2026-12-13, give --until 2026-12-14"},
      {"2026-12-13T09:00", "2026-12-13T09:00",
       "--until 2026-12-13T09:00 is not later than --since 2026-12-13T09:00: --until takes the "
       "records before it"},
      {"", "soon",
       "--until soon is not a time: give a date (2026-12-13), a date and time (2026-12-13T09:00) "
       "or a time back from now (30s, 30m, 8h, 2d, 1w)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.since) + " .. " + c.until);
    std::optional<QDateTime> since, until;
    QString error;
    const bool ok = ParseReportSpan(QString::fromUtf8(c.since), QString::fromUtf8(c.until), now,
                                    &since, &until, &error);
    EXPECT_EQ(ok, *c.refused == 0) << error.toStdString();
    EXPECT_EQ(error, QString::fromUtf8(c.refused));
    if (ok) {
      EXPECT_EQ(since.has_value(), *c.since != 0);
      EXPECT_EQ(until.has_value(), *c.until != 0);
    }
  }
}

}  // namespace
