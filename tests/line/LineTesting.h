// What duet-line's tests share: the real duet-line and simulated stations as processes, a
// plain HTTP client, and the report's summary to compare with. The PostgreSQL server of
// each test comes from the records' tests (ServerTest).
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <map>

#include "HttpProbe.h"
#include "RecordsTesting.h"

// The real duet-line, started with `arguments` on a free port of the loopback.
class LineProcess {
 public:
  explicit LineProcess(const QStringList& arguments) {
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(QStringLiteral(DUET_LINE_PATH),
                   QStringList{"--listen", "127.0.0.1:0"} + arguments);
    EXPECT_TRUE(process_.waitForStarted());
    static const QRegularExpression serving(QStringLiteral("on http://127\\.0\\.0\\.1:(\\d+)/"));
    EXPECT_TRUE(WaitFor([&] {
      process_.waitForReadyRead(50);
      output_ += process_.readAllStandardOutput();
      const QRegularExpressionMatch m = serving.match(QString::fromUtf8(output_));
      if (m.hasMatch()) port_ = uint16_t(m.captured(1).toUInt());
      return port_ != 0 || process_.state() == QProcess::NotRunning;
    })) << output_.toStdString();
    EXPECT_NE(port_, 0) << process_.readAllStandardError().toStdString();
  }
  ~LineProcess() {
    if (process_.state() != QProcess::NotRunning) {
      ::kill(pid_t(process_.processId()), SIGKILL);
      process_.waitForFinished(10000);
    }
  }
  uint16_t Port() const { return port_; }
  QString Url(const QString& path = QStringLiteral("/")) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
  }
  QJsonObject Figures() const {
    return QJsonDocument::fromJson(HttpGet(port_, "/line.json").body).object();
  }
  // SIGTERM ends it as asked: exit status 0.
  void Stop() {
    ::kill(pid_t(process_.processId()), SIGTERM);
    EXPECT_TRUE(process_.waitForFinished(30000));
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 0) << process_.readAllStandardError().toStdString();
  }
  QProcess& Process() { return process_; }

 private:
  QProcess process_;
  QByteArray output_;
  uint16_t port_ = 0;
};

// duetctl --simulate FF02 station --mouse with a state folder of its own, as a station of
// a line: a receiver arrives every few seconds and its mouse pairs.
class SimulatedStation {
 public:
  SimulatedStation(const QString& folder, const QString& name, const QString& db)
      : folder_(folder) {
    QDir().mkpath(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", folder);
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(folder + "/out.txt");
    process_.setStandardErrorFile(folder + "/err.txt");
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(QStringLiteral(DUETCTL_PATH),
                   {"--simulate", "FF02", "station", "--mouse", "--station", name, "--db", db});
    EXPECT_TRUE(process_.waitForStarted());
    EXPECT_TRUE(WaitFor([&] { return Output("err.txt").contains("Station ready"); }));
  }
  ~SimulatedStation() {
    if (process_.state() != QProcess::NotRunning) {
      ::kill(pid_t(process_.processId()), SIGKILL);
      process_.waitForFinished(30000);
    }
  }
  // As Ctrl-C: what waits gets a moment to reach the server.
  void Stop() {
    ::kill(pid_t(process_.processId()), SIGTERM);
    EXPECT_TRUE(process_.waitForFinished(30000));
  }
  // What it printed: its results (out.txt), or what it said on the way (err.txt).
  QString Output(const char* file = "out.txt") const {
    QFile f(folder_ + '/' + file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

 private:
  QString folder_;
  QProcess process_;
};

// Per station: receivers, paired and failed, as `duetctl report --summary` counts them
// over the hours from `fromHour` on (ISO text of the hour's start; empty: all of them).
struct Counted {
  int receivers = 0, paired = 0, failed = 0;
  bool operator==(const Counted&) const = default;
};
inline void PrintTo(const Counted& c, std::ostream* os) {
  *os << c.receivers << " receivers, " << c.paired << " paired, " << c.failed << " failed";
}

inline std::map<QString, Counted> ReportSummary(const QString& db, const QString& fromHour = {}) {
  QProcess report;
  report.start(QStringLiteral(DUETCTL_PATH), {"--json", "report", "--db", db, "--summary"});
  EXPECT_TRUE(report.waitForFinished(60000));
  EXPECT_EQ(report.exitCode(), 0) << report.readAllStandardError().toStdString();
  std::map<QString, Counted> summary;
  for (const QByteArray& line : report.readAllStandardOutput().split('\n')) {
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    if (o.value("event").toString() != QLatin1String("summary")) continue;
    const QDateTime hour = QDateTime::fromString(o.value("hour").toString(), Qt::ISODate);
    if (!fromHour.isEmpty() && hour < QDateTime::fromString(fromHour, Qt::ISODate)) continue;
    Counted& c = summary[o.value("station").toString()];
    c.receivers += o.value("receivers").toInt();
    c.paired += o.value("paired").toInt();
    c.failed += o.value("failed").toInt();
  }
  return summary;
}
