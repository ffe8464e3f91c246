// The real duetctl station on its simulated line, as separate processes, against a real
// server: two stations at once, a server that goes away for 10 s, a station killed while it
// forwards and started again. In each, every record arrives once. Two stations on one
// SQLite file as well.
#include <libpq-fe.h>
#include <signal.h>
#include <sys/prctl.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <array>
#include <iostream>
#include <optional>

#include "RecordsTesting.h"

namespace {

// duetctl --simulate FF02 station --mouse with a state folder of its own, as on a machine
// of its own: a receiver arrives every few seconds and its mouse pairs.
class Station {
 public:
  // Without `db` it keeps its records in its journal alone. `machineIdFile` plays the
  // machine's /etc/machine-id.
  Station(const QString& folder, const QString& name, const QString& db,
          const QString& machineIdFile = {})
      : folder_(folder),
        from_{QFileInfo(folder + "/out.txt").size(), QFileInfo(folder + "/err.txt").size()} {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", folder);
    if (!machineIdFile.isEmpty()) env.insert("DUET_MACHINE_ID_FILE", machineIdFile);
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(folder + "/out.txt", QIODevice::Append);
    process_.setStandardErrorFile(folder + "/err.txt", QIODevice::Append);
    // A test that dies takes its stations along.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QStringList args{"--simulate", "FF02", "station", "--mouse", "--station", name};
    if (!db.isEmpty()) args << "--db" << db;
    process_.start(QStringLiteral(DUETCTL_PATH), args);
    EXPECT_TRUE(process_.waitForStarted());
    // Signals are its to handle from here on.
    EXPECT_TRUE(WaitFor([&] { return Output("err.txt").contains("Station ready"); }))
        << Output("err.txt").toStdString();
  }
  ~Station() {
    if (process_.state() != QProcess::NotRunning) Kill();
  }

  // Ctrl-C's sibling: it stops the pairing under way, gives what waits a moment to reach
  // the server and ends as a signal ends it.
  void Stop() {
    ::kill(pid_t(process_.processId()), SIGTERM);
    EXPECT_TRUE(process_.waitForFinished(30000));
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 128 + SIGTERM) << Output("err.txt").toStdString();
    Ended();
  }
  void Kill() {
    ::kill(pid_t(process_.processId()), SIGKILL);
    process_.waitForFinished(30000);
    Ended();
  }

  // What this process printed: its results ("out.txt"), or what it said on the way
  // ("err.txt"). A station started again in the same folder appends.
  QString Output(const char* file = "out.txt") const {
    const int which = qstrcmp(file, "out.txt") == 0 ? 0 : 1;
    if (ended_[which]) return *ended_[which];
    QFile f(folder_ + '/' + file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    f.seek(from_[which]);
    return QString::fromUtf8(f.readAll());
  }
  // The receivers it printed a result for, and the IDs of the mice it paired.
  int Printed() const { return int(Output().count("  usage page FF02  ")); }
  QStringList PairedIds() const {
    static const QRegularExpression paired(QStringLiteral("  mouse paired ID (\\d+) "));
    QStringList ids;
    for (auto m = paired.globalMatch(Output()); m.hasNext();) ids << m.next().captured(1);
    return ids;
  }
  // The records in the journal of `path` (default: its own), -1 while there is none.
  int Committed(const QString& path = {}) const {
    Journal journal;
    QString error;
    if (!journal.OpenForReading(path.isEmpty() ? folder_ + "/duet/simulated-journal.sqlite" : path,
                                &error)) {
      return -1;
    }
    int count = 0;
    journal.Select(
        {}, 0, {}, [&](const StationRecord&) { ++count; }, &error);
    return count;
  }

 private:
  void Ended() { ended_ = {Output("out.txt"), Output("err.txt")}; }

  QString folder_;
  qint64 from_[2];
  // What it printed, once it ended: a station started later in the folder appends, and a
  // restored folder loses what it printed.
  std::array<std::optional<QString>, 2> ended_;
  QProcess process_;
};

class StationProcessTest : public ServerTest {
 protected:
  QString Folder(const QString& name) {
    QString folder = scratch_.filePath(name);
    QDir().mkpath(folder);
    return folder;
  }
  int OnServer(const QString& station) {
    return ServerCount(QStringLiteral("station = '%1'").arg(station));
  }
  // duetctl run to its end with the state folder `folder`.
  struct Run {
    int code;
    QString out, err;
  };
  Run Duetctl(const QStringList& args, const QString& folder = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", folder.isEmpty() ? Folder("none") : folder);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(DUETCTL_PATH), args);
    EXPECT_TRUE(process.waitForFinished(60000)) << args.join(' ').toStdString();
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }
  // What duetctl report shows of the server's `database`: the receivers of `station`, each
  // once, is what the stations printed: as many records, and the same IDs of paired mice.
  void ExpectReportShowsOnce(const QString& database, const QString& station,
                             const std::vector<const Station*>& stations) {
    int printed = 0;
    QStringList printedIds;
    for (const Station* s : stations) {
      printed += s->Printed();
      printedIds << s->PairedIds();
    }
    QStringList count;
    QString error;
    ASSERT_TRUE(WaitFor([&] {
      return server_->Query(database,
                            QStringLiteral("SELECT count(*) FROM duet_station_records "
                                           "WHERE station = '%1'")
                                .arg(station),
                            &count, &error) &&
             count.value(0).toInt() >= printed;
    })) << count.value(0).toStdString()
        << " of " << printed;
    const Run report =
        Duetctl({"--json", "report", "--db", server_->Uri(database), "--station", station});
    ASSERT_EQ(report.code, 0) << report.err.toStdString();
    int reported = 0;
    QStringList reportedIds;
    for (const QString& line : report.out.split('\n', Qt::SkipEmptyParts)) {
      const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
      if (o["event"] != "receiver") continue;
      ++reported;
      if (o["mouse"] == "paired") reportedIds << QString::number(o["mouseIdAfter"].toInteger());
    }
    printedIds.sort();
    reportedIds.sort();
    EXPECT_EQ(reported, printed);
    EXPECT_EQ(reportedIds, printedIds);
    EXPECT_EQ(printedIds.removeDuplicates(), 0);
  }
  QString MachineIdFile(const QString& id) {
    QString path = scratch_.filePath("machine-id-" + id);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(id.toUtf8() + "\n");
    return path;
  }
  // A copy of a station's state folder, as an image or a backup holds it.
  void CopyFolder(const QString& from, const QString& to) {
    QDir(to).removeRecursively();
    ASSERT_EQ(QProcess::execute("cp", {"-a", from, to}), 0);
  }

  // Each of the station's `count` records once, numbered 1 to `count`.
  void ExpectEachOnce(const QString& station, int count) {
    EXPECT_EQ(Query(QStringLiteral("SELECT count(*) || ' ' || count(DISTINCT sequence) || ' ' || "
                                   "min(sequence) || ' ' || max(sequence) FROM "
                                   "duet_station_records WHERE station = '%1'")
                        .arg(station)),
              QStringList{QStringLiteral("%1 %1 1 %1").arg(count)})
        << station.toStdString();
  }
};

// Both start on an empty database, so both make the tables, one after the other.
TEST_F(StationProcessTest, TwoStationsAtOnce) {
  Station a(Folder("a"), "line-a", uri_);
  Station b(Folder("b"), "line-b", uri_);
  ASSERT_TRUE(WaitFor([&] { return OnServer("line-a") >= 3 && OnServer("line-b") >= 3; }, 120000))
      << ServerCount() << "\n"
      << a.Output("err.txt").toStdString() << b.Output("err.txt").toStdString();
  a.Stop();
  b.Stop();
  ExpectEachOnce("line-a", a.Committed());
  ExpectEachOnce("line-b", b.Committed());
}

// Without a server: two stations on one SQLite file, each record in it once.
TEST_F(StationProcessTest, TwoStationsOnOneSqliteFile) {
  const QString file = scratch_.filePath("line.sqlite");
  Station a(Folder("a"), "line-a", "sqlite:" + file);
  Station b(Folder("b"), "line-b", "sqlite:" + file);
  const auto printed = [](const Station& s) { return int(s.Output().count("  mouse paired ID ")); };
  ASSERT_TRUE(WaitFor([&] { return printed(a) >= 2 && printed(b) >= 2; }, 120000));
  a.Stop();
  b.Stop();
  ::Journal journal;
  QString error;
  ASSERT_TRUE(journal.OpenForReading(file, &error)) << error.toStdString();
  std::map<QString, std::vector<int64_t>> sequences;
  journal.Select(
      {}, 0, {}, [&](const StationRecord& r) { sequences[r.station].push_back(r.sequence); },
      &error);
  for (const auto& [station, numbers] : sequences) {
    SCOPED_TRACE(station.toStdString());
    const Station& s = station == "line-a" ? a : b;
    // Every receiver it served is there once; the last may have been interrupted.
    ASSERT_EQ(int(numbers.size()), int(s.Output().count("  usage page FF02  ")));
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], int64_t(i + 1));
  }
  EXPECT_EQ(sequences.size(), 2u);
  // The file is the journal: neither station made one of its own.
  EXPECT_EQ(a.Committed(), -1);
}

TEST_F(StationProcessTest, ServerAwayForTenSeconds) {
  Station station(Folder("a"), "line-a", uri_);
  ASSERT_TRUE(WaitFor([&] { return ServerCount() >= 1; }, 60000));
  QString error;
  ASSERT_TRUE(server_->Stop(&error)) << error.toStdString();
  const int before = station.Committed();
  QThread::sleep(10);
  // The station went on pairing and committing while the server was away, and said so.
  EXPECT_GT(station.Committed(), before);
  const QString outage = station.Output("err.txt");
  EXPECT_TRUE(outage.contains("Cannot send records to")) << outage.toStdString();
  EXPECT_TRUE(outage.contains(" for the server.")) << outage.toStdString();

  ASSERT_TRUE(server_->Start(&error)) << error.toStdString();
  ASSERT_TRUE(WaitFor([&] { return station.Output("err.txt").contains("answers again"); }, 60000));
  ASSERT_TRUE(WaitFor([&] { return ServerCount() > before; }, 60000));
  station.Stop();
  ASSERT_TRUE(WaitFor([&] { return ServerCount() == station.Committed(); }))
      << ServerCount() << " of " << station.Committed();
  ExpectEachOnce("line-a", station.Committed());
}

// The station is killed while its INSERT waits on the server (a lock held here keeps it
// waiting). Once the lock goes, the server commits that batch for a station that is gone,
// whose journal never heard of it: the station started again sends it again, and the
// server keeps one of each.
TEST_F(StationProcessTest, KilledWhileForwardingAndStartedAgain) {
  const QString folder = Folder("a");
  int committed = 0;
  int onServerAtKill = 0;
  PGconn* locker = PQconnectdb(uri_.toUtf8().constData());
  ASSERT_EQ(PQstatus(locker), CONNECTION_OK);
  {
    Station station(folder, "line-a", uri_);
    ASSERT_TRUE(WaitFor([&] { return ServerCount() >= 1; }, 60000));
    PQclear(PQexec(locker, "BEGIN; LOCK TABLE duet_station_records IN SHARE MODE"));
    // The next receiver's record is committed, and its INSERT waits for the lock.
    ASSERT_TRUE(WaitFor(
        [&] {
          return Query(
                     "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'duet' "
                     "AND wait_event_type = 'Lock'") == QStringList{"1"};
        },
        60000));
    station.Kill();
    committed = station.Committed();
    onServerAtKill = ServerCount();
  }
  PQclear(PQexec(locker, "COMMIT"));
  PQfinish(locker);
  EXPECT_LT(onServerAtKill, committed);
  ASSERT_TRUE(WaitFor([&] {
    return Query("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'duet'") ==
           QStringList{"0"};
  }));
  const int landed = ServerCount();
  EXPECT_GT(landed, onServerAtKill);  // the batch in flight arrived after all
  std::cout << "killed with " << committed << " records committed, " << onServerAtKill
            << " on the server, " << landed << " once its last batch landed\n";

  Station again(folder, "line-a", uri_);
  // It sends what waited at once, then goes on with receivers of its own.
  ASSERT_TRUE(WaitFor([&] { return again.Committed() > committed; }, 60000));
  again.Stop();
  ASSERT_TRUE(WaitFor([&] { return ServerCount() == again.Committed(); }))
      << ServerCount() << " of " << again.Committed();
  ExpectEachOnce("line-a", again.Committed());
}

// Station PCs cloned from one installed machine: the copies start from the same journal
// and host name. With a machine ID of its own a copy takes a journal identity of its own
// and says so; where the image kept the machine ID, the server finds the copies' records
// under one key and keeps both. Either way the report shows every record each printed,
// once.
TEST_F(StationProcessTest, StationsClonedFromOneStateKeepEveryRecord) {
  const struct {
    const char* what;
    bool sameMachineId;
    QStringList told;  // by the copies
  } cases[] = {
      {"a machine ID of its own",
       false,
       {"was last used on another machine",
        "holds records of another journal under the station name line-a"}},
      {"the image's machine ID", true, {"holds a different record on the server"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QString error;
    const QString database = QStringLiteral("clone%1").arg(++n);
    const QString uri = server_->CreateDatabase(database, &error);
    const QString image = Folder(database + "-image");
    const QString copy = scratch_.filePath(database + "-copy");
    const QString machineA = MachineIdFile(database + "a");
    const QString machineB = c.sameMachineId ? machineA : MachineIdFile(database + "b");
    Station installed(image, "line-a", uri, machineA);
    ASSERT_TRUE(WaitFor([&] { return installed.Printed() >= 1; }, 60000));
    installed.Stop();
    CopyFolder(image, copy);

    Station a(image, "line-a", uri, machineA);
    Station b(copy, "line-a", uri, machineB);
    ASSERT_TRUE(WaitFor([&] { return a.Printed() >= 3 && b.Printed() >= 3; }, 120000));
    a.Stop();
    b.Stop();
    const QString told = a.Output() + a.Output("err.txt") + b.Output() + b.Output("err.txt");
    for (const QString& words : c.told) EXPECT_TRUE(told.contains(words)) << told.toStdString();
    ExpectReportShowsOnce(database, "line-a", {&installed, &a, &b});
  }
}

// A station's state restored from an older backup numbers its records again from where
// the backup left off, under keys the server holds for the records made since: those are
// kept beside them, and every record each run printed is in the report once.
TEST_F(StationProcessTest, AJournalRestoredFromAnOlderCopyLosesNothing) {
  const QString folder = Folder("a");
  const QString backup = scratch_.filePath("a-backup");
  Station first(folder, "line-a", uri_);
  ASSERT_TRUE(WaitFor([&] { return first.Printed() >= 2; }, 60000));
  first.Stop();
  CopyFolder(folder, backup);
  Station second(folder, "line-a", uri_);
  ASSERT_TRUE(WaitFor([&] { return second.Printed() >= 2; }, 60000));
  second.Stop();
  CopyFolder(backup, folder);
  Station restored(folder, "line-a", uri_);
  ASSERT_TRUE(WaitFor([&] { return restored.Printed() >= 3; }, 60000));
  restored.Stop();
  EXPECT_TRUE(restored.Output("err.txt").contains("holds a different record on the server"))
      << restored.Output("err.txt").toStdString();
  ExpectReportShowsOnce("line", "line-a", {&first, &second, &restored});
}

// Records made without --db stay in the journal, even when a later start names a server
// (simulated ones included); duetctl send sends them, once however often it is run.
TEST_F(StationProcessTest, RecordsMadeWithoutAServerStayUntilSent) {
  const QString folder = Folder("a");
  Station alone(folder, "line-a", {});
  ASSERT_TRUE(WaitFor([&] { return alone.Printed() >= 2; }, 60000));
  alone.Stop();
  Station named(folder, "line-a", uri_);
  ASSERT_TRUE(WaitFor([&] { return named.Printed() >= 2; }, 60000));
  named.Stop();
  ExpectReportShowsOnce("line", "line-a", {&named});

  // The first time the records made with the server are there already; the second, all.
  const int all = alone.Printed() + named.Printed();
  for (const int there : {named.Printed(), all}) {
    const Run send = Duetctl({"--simulate", "FF02", "send", "--db", uri_}, folder);
    EXPECT_EQ(send.code, 0) << send.err.toStdString();
    EXPECT_TRUE(send.out.contains(QStringLiteral("%1 of %1 records are on ").arg(all)))
        << send.out.toStdString();
    EXPECT_TRUE(send.out.contains(QStringLiteral("(%1 of them were there already)").arg(there)))
        << send.out.toStdString();
  }
  ExpectReportShowsOnce("line", "line-a", {&alone, &named});
}

// A setting that can never work stops the station before its first receiver and is a
// usage error for report and send; a server that is not there is a failure that may mend.
TEST_F(StationProcessTest, SettingsThatCanNeverWorkAreUsageErrors) {
  const QString folder = Folder("a");
  {
    Station kept(folder, "line-a", {});
    ASSERT_TRUE(WaitFor([&] { return kept.Printed() >= 1; }, 60000));
    kept.Stop();
  }
  const QString missing = QString(uri_).replace("///line", "///nosuch");
  const QString away = "postgresql:///line?host=" + Folder("no-server");
  const struct {
    QStringList args;
    int code;
    const char* inErr;
  } cases[] = {
      {{"--simulate", "FF02", "station", "--db", missing}, 2, "database \"nosuch\" does not exist"},
      {{"report", "--db", missing}, 2, "database \"nosuch\" does not exist"},
      {{"--simulate", "FF02", "send", "--db", missing}, 2, "database \"nosuch\" does not exist"},
      {{"report", "--db", away}, 1, "No such file or directory"},
      {{"--simulate", "FF02", "send", "--db", away}, 1, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Run run = Duetctl(c.args, folder);
    EXPECT_EQ(run.code, c.code) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.inErr))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("Station ready")) << run.err.toStdString();
  }
}

}  // namespace
