// The real duetctl station on its simulated line, as separate processes, against a real
// server: two stations at once, a server that goes away for 10 s, a station killed while it
// forwards and started again. In each, every record arrives once. Two stations on one
// SQLite file as well.
#include <libpq-fe.h>
#include <signal.h>
#include <sys/prctl.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <iostream>

#include "RecordsTesting.h"

namespace {

// duetctl --simulate FF02 station --mouse with a state folder of its own, as on a machine
// of its own: a receiver arrives every few seconds and its mouse pairs.
class Station {
 public:
  Station(const QString& folder, const QString& name, const QString& db)
      : folder_(folder), outputFrom_(QFileInfo(folder + "/out.txt").size()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", folder);
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(folder + "/out.txt", QIODevice::Append);
    process_.setStandardErrorFile(folder + "/err.txt", QIODevice::Append);
    // A test that dies takes its stations along.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(QStringLiteral(DUETCTL_PATH),
                   {"--simulate", "FF02", "station", "--mouse", "--station", name, "--db", db});
    EXPECT_TRUE(process_.waitForStarted());
    // Signals are its to handle from here on.
    EXPECT_TRUE(WaitFor([&] { return Output().contains("Station ready"); }))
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
  }
  void Kill() {
    ::kill(pid_t(process_.processId()), SIGKILL);
    process_.waitForFinished(30000);
  }

  // What this process printed (a station started again in the same folder appends).
  QString Output(const char* file = "out.txt") const {
    QFile f(folder_ + '/' + file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    if (qstrcmp(file, "out.txt") == 0) f.seek(outputFrom_);
    return QString::fromUtf8(f.readAll());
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
        {}, 0, [&](const StationRecord&) { ++count; }, &error);
    return count;
  }

 private:
  QString folder_;
  qint64 outputFrom_;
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
      {}, 0, [&](const StationRecord& r) { sequences[r.station].push_back(r.sequence); }, &error);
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
  const QString outage = station.Output();
  EXPECT_TRUE(outage.contains("Cannot send records to")) << outage.toStdString();
  EXPECT_TRUE(outage.contains(" for the server.")) << outage.toStdString();

  ASSERT_TRUE(server_->Start(&error)) << error.toStdString();
  ASSERT_TRUE(WaitFor([&] { return station.Output().contains("answers again"); }, 60000));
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

}  // namespace
