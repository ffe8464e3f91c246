// The journal on its own, which is also the whole store with --db sqlite:PATH or no --db.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTimeZone>
#include <functional>
#include <thread>
#include <tuple>

#include "RecordReport.h"
#include "RecordsTesting.h"

namespace {

QString JsonText(const StationRecord& r) {
  return QString::fromUtf8(QJsonDocument(RecordJson(r)).toJson(QJsonDocument::Compact));
}

std::vector<StationRecord> AllRecords(Journal& journal) {
  std::vector<StationRecord> records;
  QString error;
  EXPECT_TRUE(journal.Select(
      {}, 0, {}, [&](const StationRecord& r) { records.push_back(r); }, &error))
      << error.toStdString();
  return records;
}

class JournalTest : public ::testing::Test {
 protected:
  QString Path(const QString& name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

TEST_F(JournalTest, NumbersEachStationsRecordsAndKeepsEveryField) {
  StationRecord first = PairedRecord(3472593785, 1657316996, "5A3C77E1");
  StationRecord odd = PairedRecord(
      1, 2, {}, QDateTime(QDate(2026, 12, 13), QTime(3, 4, 5, 678), QTimeZone(-5 * 3600 - 1800)));
  odd.node = QString::fromUtf8("/dev/hidraw5 «ü»");
  odd.mouseIdBefore.reset();
  odd.keyboardIdAfter.reset();
  odd.angle.reset();
  odd.keyboard = QStringLiteral("timed out");
  odd.keyboardReason = QStringLiteral("no keyboard paired within 15 s");
  odd.mouseDuplicate = IdHolder{"line-b", 9, first.time, "/dev/hidraw1", "77"};
  std::vector<QString> committed;
  {
    // No --db: the journal alone.
    RecordStore store;
    QString error;
    ASSERT_TRUE(store.Open(StoreSettings("line-a", {}, Path("j.sqlite")), &error))
        << error.toStdString();
    EXPECT_FALSE(store.Forwards());
    ASSERT_TRUE(store.Commit(first, &error));
    ASSERT_TRUE(store.Commit(odd, &error));
    EXPECT_EQ(store.Waiting(), 0);
    EXPECT_TRUE(store.ForwardingNews().isEmpty());
    EXPECT_TRUE(store.Close(std::chrono::milliseconds(0)).isEmpty());
  }
  // Opened again, as a store of its own: the numbers go on; another station starts at 1.
  RecordStore again, other;
  QString error;
  ASSERT_TRUE(again.Open(StoreSettings("line-a", "sqlite:" + Path("j.sqlite"), {}), &error));
  ASSERT_TRUE(other.Open(StoreSettings("line-b", "sqlite:" + Path("j.sqlite"), {}), &error));
  StationRecord third = PairedRecord(5, 6), fromB = PairedRecord(7, 8);
  ASSERT_TRUE(again.Commit(third, &error));
  ASSERT_TRUE(other.Commit(fromB, &error));
  EXPECT_EQ(std::vector<int64_t>({first.sequence, odd.sequence, third.sequence, fromB.sequence}),
            std::vector<int64_t>({1, 2, 3, 1}));
  EXPECT_EQ(first.station, "line-a");
  EXPECT_EQ(first.version, "1.0.0");

  std::map<QString, QString> byKey;
  for (const StationRecord& r : AllRecords(again.Records())) {
    byKey[r.station + QString::number(r.sequence)] = JsonText(r);
  }
  EXPECT_EQ(byKey["line-a1"], JsonText(first));
  EXPECT_EQ(byKey["line-a2"], JsonText(odd));
  EXPECT_EQ(byKey["line-b1"], JsonText(fromB));
  EXPECT_EQ(byKey.size(), 4u);
}

TEST_F(JournalTest, TwoStationsOnOneFileAtOnce) {
  constexpr int kEach = 100;
  const QString db = "sqlite:" + Path("line.sqlite");
  const auto station = [&](const QString& name, QString* error) {
    RecordStore store;
    if (!store.Open(StoreSettings(name, db, {}), error)) return;
    for (int i = 0; i < kEach; ++i) {
      StationRecord r = PairedRecord(i, i);
      if (!store.Commit(r, error)) return;
    }
  };
  QString errorA, errorB;
  std::thread a(station, "line-a", &errorA);
  std::thread b(station, "line-b", &errorB);
  a.join();
  b.join();
  EXPECT_TRUE(errorA.isEmpty()) << errorA.toStdString();
  EXPECT_TRUE(errorB.isEmpty()) << errorB.toStdString();
  Journal journal;
  QString error;
  ASSERT_TRUE(journal.OpenForReading(Path("line.sqlite"), &error));
  std::map<QString, std::set<int64_t>> sequences;
  for (const StationRecord& r : AllRecords(journal)) sequences[r.station].insert(r.sequence);
  for (const char* name : {"line-a", "line-b"}) {
    EXPECT_EQ(sequences[name].size(), size_t(kEach)) << name;
    EXPECT_EQ(*sequences[name].rbegin(), kEach) << name;
  }
}

TEST_F(JournalTest, LeavesAloneWhatIsNotItsOwn) {
  QString error;
  // Another program's database.
  {
    SqliteDb other;
    ASSERT_TRUE(other.Open(Path("other.sqlite"), SqliteDb::Mode::Create, 0, &error));
    ASSERT_TRUE(other.Exec("CREATE TABLE records (x)", &error));
  }
  RecordStore store;
  EXPECT_FALSE(store.Open(StoreSettings("line-a", "sqlite:" + Path("other.sqlite"), {}), &error));
  EXPECT_TRUE(error.contains("another program's data")) << error.toStdString();

  // A journal of a newer Duet.
  {
    RecordStore newer;
    ASSERT_TRUE(newer.Open(StoreSettings("line-a", {}, Path("newer.sqlite")), &error));
    ASSERT_TRUE(
        newer.Records().Db().Exec("UPDATE meta SET value = '99' WHERE key = 'schema'", &error));
  }
  EXPECT_FALSE(store.Open(StoreSettings("line-a", {}, Path("newer.sqlite")), &error));
  EXPECT_TRUE(error.contains("newer Duet")) << error.toStdString();

  // No station name, a folder that cannot be made.
  EXPECT_FALSE(store.Open(StoreSettings(" ", {}, Path("j.sqlite")), &error));
  EXPECT_TRUE(error.contains("--station")) << error.toStdString();
  EXPECT_FALSE(store.Open(StoreSettings("line-a", {}, Path("other.sqlite/sub/j.sqlite")), &error));
  EXPECT_TRUE(error.contains("cannot make the folder")) << error.toStdString();

  // A report never makes a file.
  QString out;
  QTextStream stream(&out);
  ReportQuery query;
  query.db = "sqlite:" + Path("missing.sqlite");
  EXPECT_FALSE(WriteReport(query, stream, &error));
  EXPECT_TRUE(error.contains("no records at")) << error.toStdString();
  EXPECT_FALSE(QFile::exists(Path("missing.sqlite")));
  query.db = "sqlite:" + Path("other.sqlite");
  EXPECT_FALSE(WriteReport(query, stream, &error));
  EXPECT_TRUE(error.contains("holds no station records: its tables are another program's"))
      << error.toStdString();
}

mode_t ModeOf(const QString& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.toLocal8Bit().constData(), &status), 0) << path.toStdString();
  return status.st_mode & 07777;
}

void SetMode(const QString& path, mode_t mode) {
  ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), mode), 0) << path.toStdString();
}

// A new journal, its folders and what SQLite keeps beside it are the user's alone; what
// others could change is refused with how to mend it, and a link in the file's place is not
// followed.
TEST_F(JournalTest, OnlyItsOwnerCanChangeIt) {
  QString error;
  {
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings("line-a", {}, Path("state/duet/j.sqlite")), &error))
        << error.toStdString();
    StationRecord r = PairedRecord(1, 2);
    ASSERT_TRUE(store.Commit(r, &error));
    for (const char* made : {"state", "state/duet"}) EXPECT_EQ(ModeOf(Path(made)), 0700u) << made;
    for (const char* made : {"j.sqlite", "j.sqlite-wal", "j.sqlite-shm"}) {
      EXPECT_EQ(ModeOf(Path("state/duet/") + made), 0600u) << made;
    }
  }

  const struct {
    const char* label;
    std::function<QString()> setUp;  // the journal's path
    const char* says;
  } cases[] = {
      {"a folder its group can write",
       [&] {
         QDir().mkdir(Path("shared"));
         SetMode(Path("shared"), 0775);
         return Path("shared/j.sqlite");
       },
       "can be written by others (mode 0775), who could change the records: chmod go-w "},
      // Anyone may make the -wal that the next open would take, even where no one may
      // remove the journal.
      {"a sticky folder everyone can write",
       [&] {
         QDir().mkdir(Path("tmp"));
         SetMode(Path("tmp"), 01777);
         return Path("tmp/j.sqlite");
       },
       "(mode 1777)"},
      {"a journal others can write",
       [&] {
         QDir().mkdir(Path("own"));
         QFile file(Path("own/j.sqlite"));
         EXPECT_TRUE(file.open(QIODevice::WriteOnly));
         SetMode(file.fileName(), 0666);
         return file.fileName();
       },
       "the journal "},
      {"a journal in the place of a link",
       [&] {
         QDir().mkdir(Path("link"));
         QFile::link(Path("state/duet/j.sqlite"), Path("link/j.sqlite"));
         return Path("link/j.sqlite");
       },
       "is a symbolic link, which is not followed"},
      {"a -wal in the place of a link",
       [&] {
         QDir().mkdir(Path("wal"));
         QFile::link(Path("elsewhere"), Path("wal/j.sqlite-wal"));
         return Path("wal/j.sqlite");
       },
       "j.sqlite-wal is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const QString path = c.setUp();
    RecordStore store;
    EXPECT_FALSE(store.Open(StoreSettings("line-a", "sqlite:" + path, {}), &error));
    EXPECT_TRUE(error.contains(c.says)) << error.toStdString();
  }
  EXPECT_FALSE(QFile::exists(Path("elsewhere")));
  EXPECT_EQ(ModeOf(Path("own/j.sqlite")), 0666u);

  if (::geteuid() == 0) {
    QDir().mkdir(Path("theirs"));
    ASSERT_EQ(::chown(Path("theirs").toLocal8Bit().constData(), 4242, 4242), 0);
    RecordStore store;
    EXPECT_FALSE(
        store.Open(StoreSettings("line-a", "sqlite:" + Path("theirs/j.sqlite"), {}), &error));
    EXPECT_TRUE(error.contains("belongs to another user (uid 4242)")) << error.toStdString();
  }

  // The folders on the way are followed: a state folder may well be a link.
  QFile::link(Path("state"), Path("state-link"));
  RecordStore store;
  EXPECT_TRUE(store.Open(StoreSettings("line-a", {}, Path("state-link/duet/j.sqlite")), &error))
      << error.toStdString();
}

// A file the report cannot read says why, in SQLite's words.
TEST_F(JournalTest, AReportSaysWhyAFileCannotBeRead) {
  QString error;
  {
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings("line-a", {}, Path("damaged.sqlite")), &error));
    StationRecord r = PairedRecord(1, 2);
    ASSERT_TRUE(store.Commit(r, &error));
  }
  QFile damaged(Path("damaged.sqlite"));
  ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
  damaged.write(QByteArray(100, '\xff'));
  damaged.close();
  QFile text(Path("notes.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write(QByteArray(4096, 'x'));
  text.close();
  QFile::link(Path("damaged.sqlite"), Path("link.sqlite"));

  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"damaged.sqlite", "cannot read %1: file is not a database"},
      {"notes.txt", "cannot read %1: file is not a database"},
      {"link.sqlite", "%1 is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ReportQuery query;
    query.db = "sqlite:" + Path(c.file);
    QString out;
    QTextStream stream(&out);
    EXPECT_FALSE(WriteReport(query, stream, &error));
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.says).arg(Path(c.file)))) << error.toStdString();
  }
}

// Who else holds an ID this receiver just paired. Each case starts from the same journal:
// receiver "A1" (serial) holds mouse 100 since 09:00; receiver "B1" held mouse 200 at
// 09:05, then was paired to 201 at 09:10; a receiver without a serial holds mouse 300;
// receiver "C1" failed its keyboard pairing and left with keyboard ID 400 it came with.
TEST_F(JournalTest, DuplicateIdsAreThoseOfAnotherReceiver) {
  const auto at = [](int hour, int minute) {
    return QDateTime(QDate(2026, 12, 13), QTime(hour, minute), QTimeZone(3600));
  };
  RecordStore store;
  QString error;
  ASSERT_TRUE(store.Open(StoreSettings("line-a", {}, Path("j.sqlite")), &error));
  std::vector<StationRecord> history{
      PairedRecord(100, 1, "A1", at(9, 0)), PairedRecord(200, 2, "B1", at(9, 5)),
      PairedRecord(201, 3, "B1", at(9, 10)), PairedRecord(300, 4, {}, at(9, 15)),
      PairedRecord(5, 400, "C1", at(9, 20))};
  history.back().keyboard = "failed";
  history.back().keyboardIdBefore = 400;
  for (StationRecord& r : history) ASSERT_TRUE(store.Commit(r, &error));

  struct Case {
    const char* what;
    uint32_t mouse;
    uint32_t keyboard;
    const char* serial;
    std::optional<uint32_t> mouseBefore;
    const char* warning;  // "" for none
  };
  const Case cases[] = {
      {"another receiver's serial",
       100,
       11,
       "Z9",
       {},
       "mouse ID 100 already paired to receiver A1 at line-a, 09:00"},
      {"the same receiver again", 100, 11, "A1", {}, ""},
      {"the holder was paired anew since", 200, 11, "Z9", {}, ""},
      {"the holder's newer ID",
       201,
       11,
       "Z9",
       {},
       "mouse ID 201 already paired to receiver B1 at line-a, 09:10"},
      {"neither has a serial",
       300,
       11,
       "",
       {},
       "mouse ID 300 already paired to receiver /dev/hidraw4 (no serial number) at line-a, 09:15"},
      {"no serial, already held it", 300, 11, "", 300, ""},
      {"only the holder has a serial", 100, 11, "", 100,
       "mouse ID 100 already paired to receiver A1 at line-a, 09:00"},
      {"kept from before a failed pairing",
       12,
       400,
       "Z9",
       {},
       "keyboard ID 400 already paired to receiver C1 at line-a, 09:20"},
      {"a mouse ID is no keyboard ID", 13, 100, "Z9", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StationRecord r = PairedRecord(c.mouse, c.keyboard, c.serial, at(10, 0));
    r.mouseIdBefore = c.mouseBefore;
    const DuplicateCheck check = store.CheckDuplicates(r);
    EXPECT_EQ(check.warnings.join('\n'), QString::fromUtf8(c.warning));
    EXPECT_EQ(r.mouseDuplicate.has_value() || r.keyboardDuplicate.has_value(), *c.warning != 0);
    EXPECT_TRUE(check.serverUnchecked.isEmpty());
  }
  // A kind that did not pair is not looked up.
  StationRecord failed = PairedRecord(100, 11, "Z9", at(10, 0));
  failed.mouse = "timed out";
  EXPECT_TRUE(store.CheckDuplicates(failed).warnings.isEmpty());
}

TEST_F(JournalTest, ReportListsRecordsThenHoursPerStation) {
  const auto at = [](int hour, int minute) {
    return QDateTime(QDate(2026, 12, 13), QTime(hour, minute), QTimeZone(3600));
  };
  struct Row {
    const char* station;
    QDateTime time;
    const char* mouse;
    const char* keyboard;
  };
  const Row rows[] = {
      {"line-b", at(9, 59), "paired", "paired"},    {"line-a", at(9, 15), "paired", "paired"},
      {"line-a", at(9, 40), "paired", "timed out"}, {"line-a", at(10, 5), "", ""},
      {"line-a", at(10, 20), "interrupted", ""},
  };
  QString error;
  for (const Row& row : rows) {
    RecordStore store;
    ASSERT_TRUE(
        store.Open(StoreSettings(row.station, "sqlite:" + Path("line.sqlite"), {}), &error));
    StationRecord r = PairedRecord(1, 2, {}, row.time);
    r.mouse = row.mouse;
    r.keyboard = row.keyboard;
    ASSERT_TRUE(store.Commit(r, &error));
  }
  const auto report = [&](ReportQuery query) {
    query.db = "sqlite:" + Path("line.sqlite");
    QString out;
    QTextStream stream(&out);
    EXPECT_TRUE(WriteReport(query, stream, &error)) << error.toStdString();
    return out;
  };

  ReportQuery json;
  json.format = ReportFormat::Json;
  const QStringList lines = report(json).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 5 + 3);
  const auto object = [&](int i) { return QJsonDocument::fromJson(lines[i].toUtf8()).object(); };
  EXPECT_EQ(object(0)["time"].toString(), "2026-12-13T09:15:00+01:00");
  EXPECT_EQ(object(2)["station"].toString(), "line-b");
  EXPECT_EQ(object(4)["mouse"].toString(), "interrupted");
  EXPECT_EQ(lines[5], R"({"event":"summary","failed":1,"hour":"2026-12-13T09:00:00+01:00",)"
                      R"("paired":1,"receivers":2,"station":"line-a"})");
  EXPECT_EQ(lines[6], R"({"event":"summary","failed":1,"hour":"2026-12-13T10:00:00+01:00",)"
                      R"("paired":0,"receivers":2,"station":"line-a"})");
  EXPECT_EQ(lines[7], R"({"event":"summary","failed":0,"hour":"2026-12-13T09:00:00+01:00",)"
                      R"("paired":1,"receivers":1,"station":"line-b"})");
  // A time's records: from --since on, and before --until.
  json.since = at(9, 40);
  json.until = at(10, 5);
  json.summary = false;
  const QStringList span = report(json).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(span.size(), 2);
  EXPECT_TRUE(span[0].contains(R"("time":"2026-12-13T09:40:00+01:00")")) << span[0].toStdString();
  EXPECT_TRUE(span[1].contains(R"("time":"2026-12-13T09:59:00+01:00")")) << span[1].toStdString();

  ReportQuery csv;
  csv.format = ReportFormat::Csv;
  csv.station = "line-a";
  csv.since = at(9, 30);
  const QStringList csvLines = report(csv).split("\r\n");
  ASSERT_EQ(csvLines.size(), 1 + 3 + 1 + 1 + 2 + 1);
  EXPECT_TRUE(csvLines[0].startsWith("time,node,vendor")) << csvLines[0].toStdString();
  EXPECT_TRUE(csvLines[1].startsWith("2026-12-13T09:40:00+01:00,")) << csvLines[1].toStdString();
  EXPECT_EQ(csvLines[4], "");
  EXPECT_EQ(csvLines[5], "station,hour,receivers,paired,failed");
  EXPECT_EQ(csvLines[6], "line-a,2026-12-13T09:00:00+01:00,1,0,1");
  EXPECT_EQ(csvLines[7], "line-a,2026-12-13T10:00:00+01:00,2,0,1");

  ReportQuery text;
  text.records = false;
  EXPECT_EQ(report(text),
            "station  hour                       receivers  paired  failed\n"
            "line-a   2026-12-13T09:00:00+01:00          2       1       1\n"
            "line-a   2026-12-13T10:00:00+01:00          2       0       1\n"
            "line-b   2026-12-13T09:00:00+01:00          1       1       0\n"
            "total                                       5       2       2\n");
  // Each record's line says at once how it ended.
  text.records = true;
  text.summary = false;
  const QStringList words = {"PASS", "FAIL", "PASS", "SKIP", "FAIL"};
  const QStringList textLines = report(text).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(textLines.size(), words.size());
  for (qsizetype i = 0; i < words.size(); ++i) {
    EXPECT_EQ(textLines[i].section("  ", 1, 1), words[i]) << textLines[i].toStdString();
  }
}

// An empty result is one thing however it came about: nothing that the options choose, no
// journal on this machine yet, a database without any table yet. CSV keeps its headers,
// text and JSON are empty, and the report says why where there was nothing at all.
TEST_F(JournalTest, AnEmptyResultIsOneThingHoweverItCameAbout) {
  QString error;
  {
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings("line-a", "sqlite:" + Path("line.sqlite"), {}), &error));
    StationRecord r = PairedRecord(1, 2);
    ASSERT_TRUE(store.Commit(r, &error));
  }
  QFile empty(Path("empty.sqlite"));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  const QDateTime recorded = PairedRecord(1, 2).time;
  const struct {
    const char* label;
    QString db;
    QString journal;  // this machine's, where db is empty
    QString station;
    std::optional<QDateTime> until;
    const char* why;  // "": nothing more to say than "no records"
  } sources[] = {
      {"no such station", "sqlite:" + Path("line.sqlite"), {}, "line-b", {}, ""},
      {"nothing before the time", "sqlite:" + Path("line.sqlite"), {}, {}, recorded, ""},
      {"no journal on this machine yet",
       {},
       Path("state/duet/journal.sqlite"),
       {},
       {},
       "no station has kept a record on this machine yet (there is no journal at "},
      {"a database without tables",
       "sqlite:" + Path("empty.sqlite"),
       {},
       {},
       {},
       "holds no station records yet"},
  };
  const QString recordsHeader = CsvLine(RecordCsvHeader());
  const QString summaryHeader = "station,hour,receivers,paired,failed\r\n";
  const struct {
    const char* label;
    ReportFormat format;
    bool records, summary;
    QString shows;
  } formats[] = {
      {"text", ReportFormat::Text, true, true, ""},
      {"text, summary", ReportFormat::Text, false, true, ""},
      {"JSON", ReportFormat::Json, true, true, ""},
      {"CSV", ReportFormat::Csv, true, false, recordsHeader},
      {"CSV, summary", ReportFormat::Csv, false, true, summaryHeader},
  };
  for (const auto& source : sources) {
    for (const auto& format : formats) {
      SCOPED_TRACE(std::string(source.label) + ", " + format.label);
      ReportQuery query;
      query.db = source.db;
      query.journalPath = source.journal;
      query.station = source.station;
      query.until = source.until;
      query.format = format.format;
      query.records = format.records;
      query.summary = format.summary;
      QString out;
      ReportFound found;
      ASSERT_TRUE(WriteReport(query,
                              {[&](const QString& text) { out += text; },
                               [&](const QJsonObject& o) { out += JsonLine(o) + u'\n'; }},
                              &error, nullptr, &found))
          << error.toStdString();
      EXPECT_EQ(out, format.shows);
      EXPECT_EQ(found.records, 0);
      EXPECT_EQ(found.why.isEmpty(), *source.why == 0) << found.why.toStdString();
      EXPECT_TRUE(found.why.contains(QString::fromUtf8(source.why))) << found.why.toStdString();
    }
  }
  // The report made nothing where there was nothing.
  EXPECT_FALSE(QFileInfo::exists(Path("state")));
  // A link in the journal's place, even one that leads nowhere, is no missing journal.
  ASSERT_TRUE(QFile::link(Path("nowhere.sqlite"), Path("link.sqlite")));
  ReportQuery linked;
  linked.journalPath = Path("link.sqlite");
  QString out;
  QTextStream stream(&out);
  EXPECT_FALSE(WriteReport(linked, stream, &error));
  EXPECT_TRUE(error.startsWith("no records at " + Path("link.sqlite"))) << error.toStdString();
}

// A journal as the first Duet left it (version 1): one identity for the whole file, no
// record of which server a record was for, records 1 and 2 sent and 3 not.
void WriteVersionOneJournal(const QString& path) {
  SqliteDb db;
  QString error;
  ASSERT_TRUE(db.Open(path, SqliteDb::Mode::Create, 0, &error)) << error.toStdString();
  ASSERT_TRUE(db.Exec(R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE records (
  id INTEGER PRIMARY KEY, station TEXT NOT NULL, sequence INTEGER NOT NULL,
  time_ms INTEGER NOT NULL, utc_offset INTEGER NOT NULL, node TEXT NOT NULL,
  vendor TEXT NOT NULL, product TEXT NOT NULL, usage_page TEXT NOT NULL,
  mouse_id_before INTEGER, keyboard_id_before INTEGER, mouse_id_after INTEGER,
  keyboard_id_after INTEGER, angle INTEGER, mouse TEXT NOT NULL, keyboard TEXT NOT NULL,
  serial TEXT, version TEXT NOT NULL, mouse_duplicate TEXT, keyboard_duplicate TEXT,
  mouse_reason TEXT, keyboard_reason TEXT, committed_ms INTEGER NOT NULL, sent_ms INTEGER,
  UNIQUE (station, sequence));
CREATE INDEX records_waiting ON records (id) WHERE sent_ms IS NULL;
CREATE INDEX records_time ON records (time_ms);
CREATE INDEX records_mouse_id ON records (mouse_id_after);
CREATE INDEX records_keyboard_id ON records (keyboard_id_after);
CREATE INDEX records_serial ON records (serial) WHERE serial IS NOT NULL;
INSERT INTO meta VALUES ('schema', '1'), ('journal', '6f1c2d9e-0c7a-4b4e-9a51-2f0d7c3e8b10');
INSERT INTO records VALUES
  (1, 'line-a', 1, 1797152400000, 3600, '/dev/hidraw4', '1209', '0001', 'FF02', 439041101,
   1584361601, 3472593785, 1657316996, 90, 'paired', 'paired', '5A3C77E1', '0.9.0', NULL, NULL,
   NULL, NULL, 1797152400500, 1797152401000),
  (2, 'line-a', 2, 1797152460000, 3600, '/dev/hidraw5', '1209', '0001', 'FF02', 1, 2,
   3472593785, NULL, NULL, 'paired', 'timed out', NULL, '0.9.0',
   '{"node":"/dev/hidraw4","sequence":1,"serial":"5A3C77E1","station":"line-a","time":"2027-01-01T01:00:00+01:00"}',
   NULL, NULL, 'no keyboard paired within 15 s', 1797152460500, 1797152461000),
  (3, 'line-a', 3, 1797152520000, -18000, '/dev/hidraw4', '1209', '0001', 'FF01', 5, NULL, 5,
   NULL, NULL, 'failed', '', 'Z9', '0.9.0', NULL, NULL,
   'receiver busy: another program is pairing', 'a first-generation receiver (FF01) pairs mice only',
   1797152520500, NULL);
)sql",
                      &error))
      << error.toStdString();
}

QString JsonReport(const QString& path) {
  QString out;
  QTextStream stream(&out);
  ReportQuery query;
  query.db = "sqlite:" + path;
  query.format = ReportFormat::Json;
  QString error;
  EXPECT_TRUE(WriteReport(query, stream, &error)) << error.toStdString();
  return out;
}

TEST_F(JournalTest, AVersionOneJournalIsTakenOverWithItsRecords) {
  WriteVersionOneJournal(Path("v1.sqlite"));
  // Read as it is, and after it was brought up to date: the same records, field for field.
  const QString before = JsonReport(Path("v1.sqlite"));
  ASSERT_EQ(before.count("\"event\":\"receiver\""), 3) << before.toStdString();
  RecordStore store;
  QString error;
  ASSERT_TRUE(store.Open(StoreSettings("line-a", {}, Path("v1.sqlite")), &error))
      << error.toStdString();
  EXPECT_EQ(JsonReport(Path("v1.sqlite")), before);
  // The first machine to open it keeps its identity, without a word.
  EXPECT_TRUE(store.OpenNews().isEmpty()) << store.OpenNews().join('\n').toStdString();
  EXPECT_EQ(store.Records().Id(), "6f1c2d9e-0c7a-4b4e-9a51-2f0d7c3e8b10");
  // Version 1 never said which server a record was for: none waits for one.
  EXPECT_EQ(store.Waiting(), 0);
  EXPECT_FALSE(store.Forwards());
  StationRecord next = PairedRecord(7, 8);
  ASSERT_TRUE(store.Commit(next, &error)) << error.toStdString();
  EXPECT_EQ(next.sequence, 4);
  std::vector<JournalEntry> entries;
  ASSERT_TRUE(store.Records().Entries({}, &entries, &error)) << error.toStdString();
  ASSERT_EQ(entries.size(), 4u);
  for (const JournalEntry& entry : entries) {
    EXPECT_EQ(entry.journal, "6f1c2d9e-0c7a-4b4e-9a51-2f0d7c3e8b10") << entry.rowId;
  }
  SqliteStatement schema(store.Records().Db(),
                         "SELECT value FROM meta WHERE key = 'schema' UNION ALL "
                         "SELECT count(*) FROM records WHERE sent_ms IS NOT NULL");
  ASSERT_EQ(schema.Step(), SQLITE_ROW);
  EXPECT_EQ(schema.Text(0), "2");
  ASSERT_EQ(schema.Step(), SQLITE_ROW);
  EXPECT_EQ(schema.Int(0), 2);  // the marks of what was sent stay
}

// A journal copied to another machine (a cloned station PC, or a backup put onto new
// hardware) takes an identity of its own for the records made there, and says so once;
// the records it came with keep theirs, and the machine it came from keeps its own.
TEST_F(JournalTest, OnAnotherMachineTheJournalTakesAnIdentityOfItsOwn) {
  QString error;
  QString first;
  {
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings("line-a", {}, Path("a.sqlite"), "machine-a"), &error));
    StationRecord r = PairedRecord(1, 2);
    ASSERT_TRUE(store.Commit(r, &error));
    first = store.Records().Id();
  }
  ASSERT_TRUE(QFile::copy(Path("a.sqlite"), Path("b.sqlite")));
  QString second;
  {
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings("line-a", {}, Path("b.sqlite"), "machine-b"), &error));
    ASSERT_EQ(store.OpenNews().size(), 1);
    EXPECT_TRUE(store.OpenNews().first().contains("was last used on another machine"))
        << store.OpenNews().first().toStdString();
    second = store.Records().Id();
    EXPECT_NE(second, first);
    EXPECT_EQ(store.Records().OwnIdentities(), QStringList{second});
    StationRecord r = PairedRecord(3, 4);
    ASSERT_TRUE(store.Commit(r, &error));
    EXPECT_EQ(r.sequence, 2);
    std::vector<JournalEntry> entries;
    ASSERT_TRUE(store.Records().Entries({}, &entries, &error));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].journal, first);
    EXPECT_EQ(entries[1].journal, second);
  }
  for (const auto& [file, machine, id] :
       {std::tuple{"b.sqlite", "machine-b", second}, std::tuple{"a.sqlite", "machine-a", first}}) {
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings("line-a", {}, Path(file), machine), &error));
    EXPECT_TRUE(store.OpenNews().isEmpty()) << file;
    EXPECT_EQ(store.Records().Id(), id) << file;
  }
}

// Each record goes to the server named when it was made, whatever a later start names: one
// made without a server waits for none, and the servers of earlier starts get their own.
TEST_F(JournalTest, EachRecordWaitsForTheServerItWasMadeFor) {
  // Servers that are not there: the records wait for them.
  const QString serverA = "postgresql:///line?host=" + Path("no-server-a");
  const QString serverB = "postgresql://duet:s3cret@/line?host=" + Path("no-server-b");
  QString error;
  for (const QString& db : {QString(), serverA, serverB}) {
    RecordStore store;
    ASSERT_TRUE(store.Open(StoreSettings("line-a", db, Path("j.sqlite")), &error));
    StationRecord r = PairedRecord(1, 2);
    ASSERT_TRUE(store.Commit(r, &error));
    store.Close(std::chrono::milliseconds(0));
  }
  RecordStore store;
  ASSERT_TRUE(store.Open(StoreSettings("line-a", {}, Path("j.sqlite")), &error));
  EXPECT_TRUE(store.Forwards());
  EXPECT_EQ(store.Waiting(), 2);
  const std::vector<JournalDestination> waiting = store.Records().WaitingDestinations();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].shown, serverA);
  EXPECT_EQ(waiting[1].shown, "postgresql:///line?host=" + Path("no-server-b") + "&user=duet");
  for (const JournalDestination& d : waiting) {
    EXPECT_EQ(d.waiting, 1) << d.shown.toStdString();
    EXPECT_FALSE(d.server.contains("s3cret")) << d.server.toStdString();
  }
  ASSERT_EQ(store.OpenNews().size(), 2);
  EXPECT_EQ(store.OpenNews()[0], "Sending to the server " + serverA +
                                     " what was made for it at an earlier start: 1 record waits "
                                     "in the journal " +
                                     Path("j.sqlite") + ".")
      << store.OpenNews()[0].toStdString();
  EXPECT_FALSE(store.OpenNews().join(' ').contains("s3cret"));
}

}  // namespace
