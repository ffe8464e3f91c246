// Stations as separate processes against a real server: two at once, a server that goes
// away for 10 s, a station killed while it forwards. In each, every record arrives once.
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

// A station with a state folder of its own, as on a machine of its own.
class Station {
 public:
  Station(const QString& folder, const QString& name, const QString& db, int receivers,
          int intervalMs)
      : folder_(folder), outputFrom_(QFileInfo(folder + "/out.txt").size()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", folder);
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(folder + "/out.txt", QIODevice::Append);
    process_.setStandardErrorFile(folder + "/err.txt", QIODevice::Append);
    // A test that dies takes its stations along.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(QStringLiteral(DUET_STATION_RECORDS_TOOL),
                   {"station", "--station", name, "--db", db, "--receivers",
                    QString::number(receivers), "--interval", QString::number(intervalMs)});
    EXPECT_TRUE(process_.waitForStarted());
    // Signals are its to handle from here on.
    EXPECT_TRUE(WaitFor([&] { return Output().contains(" ready;"); }))
        << Output("err.txt").toStdString();
  }
  ~Station() {
    if (process_.state() != QProcess::NotRunning) Kill();
  }

  // Ctrl-C: it ends by itself, with status 0.
  void Stop() {
    ::kill(pid_t(process_.processId()), SIGTERM);
    EXPECT_TRUE(process_.waitForFinished(30000));
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 0) << Output("err.txt").toStdString();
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
  // The records in its journal, -1 while it has none.
  int Committed() const {
    Journal journal;
    QString error;
    if (!journal.OpenForReading(folder_ + "/duet/journal.sqlite", &error)) return -1;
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

TEST_F(StationProcessTest, TwoStationsAtOnce) {
  // Both start on an empty database: both make the tables, one after the other.
  Station a(Folder("a"), "line-a", uri_, 100, 5);
  Station b(Folder("b"), "line-b", uri_, 100, 5);
  ASSERT_TRUE(WaitFor([&] { return ServerCount() == 200; }, 120000))
      << ServerCount() << "\n"
      << a.Output("err.txt").toStdString() << b.Output("err.txt").toStdString();
  a.Stop();
  b.Stop();
  ExpectEachOnce("line-a", 100);
  ExpectEachOnce("line-b", 100);
}

TEST_F(StationProcessTest, ServerAwayForTenSeconds) {
  Station station(Folder("a"), "line-a", uri_, 60, 250);
  ASSERT_TRUE(WaitFor([&] { return ServerCount() >= 5; }));
  QString error;
  ASSERT_TRUE(server_->Stop(&error)) << error.toStdString();
  const int before = station.Committed();
  QThread::sleep(10);
  // The station went on pairing and committing while the server was away.
  EXPECT_GT(station.Committed(), before);
  const QString outage = station.Output();
  EXPECT_TRUE(outage.contains("Cannot send records to")) << outage.toStdString();
  EXPECT_TRUE(outage.contains("records wait for the server.")) << outage.toStdString();

  ASSERT_TRUE(server_->Start(&error)) << error.toStdString();
  ASSERT_TRUE(WaitFor([&] { return ServerCount() == 60; }, 60000)) << ServerCount();
  ASSERT_TRUE(WaitFor([&] { return station.Output().contains("answers again"); }));
  station.Stop();
  ExpectEachOnce("line-a", 60);
}

// The station is killed while its INSERT waits on the server (a lock held here keeps it
// waiting). Once the lock goes, the server commits that batch for a station that is gone,
// whose journal never heard of it: the station started again sends it again.
TEST_F(StationProcessTest, KilledWhileForwardingAndStartedAgain) {
  const QString folder = Folder("a");
  int committed = 0;
  int onServerAtKill = 0;
  PGconn* locker = PQconnectdb(uri_.toUtf8().constData());
  ASSERT_EQ(PQstatus(locker), CONNECTION_OK);
  {
    Station station(folder, "line-a", uri_, 200, 2);
    ASSERT_TRUE(WaitFor([&] { return ServerCount() >= 20; }));
    PQclear(PQexec(locker, "BEGIN; LOCK TABLE duet_station_records IN SHARE MODE"));
    ASSERT_TRUE(WaitFor([&] {
      return Query(
                 "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'duet' "
                 "AND wait_event_type = 'Lock'") == QStringList{"1"};
    }));
    // The station goes on committing while its forwarder waits.
    ASSERT_TRUE(WaitFor([&] { return station.Committed() >= ServerCount() + 10; }));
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

  Station again(folder, "line-a", uri_, 0, 1);
  ASSERT_TRUE(WaitFor([&] { return ServerCount() == committed; })) << ServerCount();
  again.Stop();
  ExpectEachOnce("line-a", committed);
}

}  // namespace
