// duetctl as users and scripts meet it: a separate process with --simulate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "DuetctlRun.h"
#include "SimFixture.h"  // readable texts in failures

namespace {

struct Result {
  int code;
  QString out, err;
};

QString DuetctlPath() {
  return qEnvironmentVariable("DUET_BIN_DIR") + "/duetctl";
}

Result Duetctl(const QStringList& args) {
  QProcess process;
  process.start(DuetctlPath(), args);
  EXPECT_TRUE(process.waitForFinished(60000)) << args.join(' ').toStdString();
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

TEST(DuetctlProcess, ExitCodesAndMessages) {
  struct Case {
    QStringList args;
    int code;
    const char* inOut;
    const char* inErr;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: duetctl", ""},
      {{}, 2, "", "no command given"},
      {{"frobnicate"}, 2, "", "unknown command"},
      {{"--simulate", "FF04", "status"}, 2, "", "FF01, FF02 or FF03"},
      {{"--simulate", "FF02", "read-id", "mice"}, 2, "", "mouse or keyboard"},
      {{"--simulate", "FF02", "angle", "45"}, 2, "", "0, 90, 180 or 270"},
      {{"--simulate", "FF02", "status", "--timeout", "3"}, 2, "", "--timeout belongs to pair"},
      {{"--simulate", "FF02", "pair", "mouse", "--timeout", "0"}, 2, "", "whole seconds"},
      {{"--simulate", "FF02", "write-id", "mouse", "4294967296"}, 2, "", "is not a receiver ID"},
      {{"--simulate", "FF02", "write-id", "mouse", "0x1A2B3C4G"}, 2, "", "is not a receiver ID"},
      // Both forms read-id shows are taken back.
      {{"--simulate", "FF02", "write-id", "mouse", "0xcefb9379"}, 0, "3472593785 (0xCEFB9379)", ""},
      {{"--simulate", "FF02", "write-id", "mouse", "-1"}, 0, "4294967295 (0xFFFFFFFF)", ""},
      {{"--simulate", "FF03", "read-id", "keyboard"},
       0,
       "keyboard ID: 1584361601 (0x5E6F7081)",
       ""},
      {{"--simulate", "ff02", "angle", "270"}, 0, "sensor angle set to 270°", ""},
      {{"--simulate", "FF02", "status"}, 0, "mouse: idle\nkeyboard: idle\nstatus byte: 0x00", ""},
      {{"--simulate", "FF01", "status"}, 0, "pairing: closed", ""},
      {{"--simulate", "FF02", "list"},
       0,
       "sim:hidraw0  vendor 1209  product 2402  usage page FF02  usage 2402\n",
       ""},
      {{"--simulate", "FF01", "pair", "keyboard"}, 1, "", "pairs mice only"},
      {{"station", "--db", "mysql://line/records"}, 2, "", "use sqlite:PATH or postgresql://"},
      {{"station", "--station="}, 2, "", "--station needs a name"},
      {{"status", "--db", "sqlite:line.sqlite"}, 2, "", "--db belong to station, report and send"},
      {{"station", "--since", "2h"}, 2, "", "--since and --until belong to report and send"},
      {{"--json", "report", "--csv"}, 2, "", ""},
      {{"report", "--since", "tomorrow"}, 2, "", "is not a time"},
      {{"report", "--db", "sqlite:/no/such/line.sqlite"},
       1,
       "",
       "no records at /no/such/line.sqlite"},
      // A station name must fit the server's key and show as the text it is.
      {{"station", "--station", "line\x1b]0;x\x07"}, 2, "", "it holds the character U+001B"},
      {{"station", "--station", "line\u2028b"}, 2, "", "it holds the character U+2028"},
      {{"station", "--station", QString(256, u'x')}, 2, "", "at most 255 bytes long"},
      {{"report", "--station", QString(127, u'\u00e9') + "ab"}, 2, "", "at most 255 bytes"},
      {{"send", "--since", "1h"}, 2, "", "send needs --db URL"},
      {{"send", "--db", "sqlite:line.sqlite"}, 2, "", "send needs --db URL"},
      {{"monitor", "--until", "1h"}, 2, "", "--since and --until belong to report and send"},
      {{"report", "--set-aside"}, 2, "", "--set-aside belongs to send"},
      {{"report", "--since", "1h", "--until", "2h"}, 2, "", "--until 2h is not later than"},
      {{"report", "--db", "records.sqlite"}, 2, "", "give --db sqlite:records.sqlite"},
      {{"send", "--db", "postgresql:///line", "--until", "soon"}, 2, "", "--until soon is not"},
      // A setting that can never work is a usage error whichever part of the URL it is.
      {{"report", "--db", "postgresql:///line?sslmode=bogus"}, 2, "", "sslmode=bogus is not a"},
      {{"report", "--db", "postgresql:///line?sslmod=require"},
       2,
       "",
       "the unknown setting sslmod"},
      // A line's share that is not mounted is not quietly replaced by a local folder.
      {{"--simulate", "FF02", "station", "--db", "sqlite:/no/such/share/line.sqlite"},
       1,
       "",
       "the folder /no/such/share does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Result r = Duetctl(c.args);
    EXPECT_EQ(r.code, c.code) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.inOut))) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.inErr))) << r.err.toStdString();
  }
}

TEST(DuetctlProcess, TracePrintsEveryFrameFolded) {
  const Result r = Duetctl({"--simulate", "FF02", "--trace", "read-id", "mouse"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "> 03 2D 07 02 20 04 …\n< 03 07 12 20 04 4D 3C 2B 1A …\n");
  EXPECT_EQ(r.out, "mouse ID: 439041101 (0x1A2B3C4D)\n");
}

TEST(DuetctlProcess, SimulatedPairingSucceedsAndTimesOut) {
  Result r = Duetctl({"--simulate", "FF01", "pair", "mouse", "--timeout", "5"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("5 s\n4 s\n3 s\n")) << r.err.toStdString();
  EXPECT_TRUE(
      QRegularExpression("^Paired: mouse ID \\d+ \\(0x[0-9A-F]{8}\\)\n$").match(r.out).hasMatch())
      << r.out.toStdString();

  r = Duetctl({"--simulate", "FF02", "pair", "keyboard", "--timeout", "2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains("2 s\n1 s\n")) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("no keyboard paired within 2 s")) << r.err.toStdString();
  EXPECT_EQ(r.out, "");
}

TEST(DuetctlProcess, OutputThatCannotBeWrittenIsAFailure) {
  for (const QStringList& args :
       {QStringList{"--simulate", "FF02", "status"}, QStringList{"--simulate", "FF02", "list"},
        QStringList{"--json", "--simulate", "FF02", "read-id", "mouse"}, QStringList{"--version"},
        QStringList{"--help"}}) {
    QProcess process;
    process.setStandardOutputFile("/dev/full");
    process.start(DuetctlPath(), args);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 1) << args.join(' ');
    EXPECT_TRUE(process.readAllStandardError().contains("cannot write the output"));
  }
}

// A station whose log is a pipe that its reader left: the next row cannot be written, and
// the station says so and where the record is kept, and ends as a failure, not as if its
// own output's reader had gone (141, without a word).
TEST(DuetctlProcess, ALogWhoseReaderWentAwayEndsTheStationWithWhereTheRecordIs) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("log.fifo");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const int reader = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_STATE_HOME", dir.path());
  process.setProcessEnvironment(env);
  process.start(DuetctlPath(), {"--simulate", "FF02", "station", "--mouse", "--log", fifo});
  // The header is there before any receiver; then the reader goes.
  QByteArray header;
  QElapsedTimer timer;
  timer.start();
  while (!header.contains('\n') && timer.elapsed() < 30000) {
    char buffer[512];
    const ssize_t got = ::read(reader, buffer, sizeof buffer);
    if (got > 0) header.append(buffer, got);
    if (got <= 0) QThread::msleep(20);
  }
  ::close(reader);
  ASSERT_TRUE(header.startsWith("time,node,")) << header.toStdString();
  ASSERT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 1);
  const QString err = QString::fromUtf8(process.readAllStandardError());
  EXPECT_TRUE(err.contains("cannot write to the log " + fifo +
                           ": the program that read it went away (the record is kept in the "
                           "journal " +
                           dir.filePath("duet/simulated-journal.sqlite") + ")"))
      << err.toStdString();
  EXPECT_TRUE(QString::fromUtf8(process.readAllStandardOutput()).contains("mouse paired ID"));
}

// Reads the process's read channel line by line until `done` says so or 30 s have passed.
bool ReadLinesUntil(QProcess& process, QStringList& lines,
                    const std::function<bool(const QStringList&)>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done(lines) && timer.elapsed() < 30000) {
    if (!process.canReadLine() && !process.waitForReadyRead(500)) continue;
    while (process.canReadLine()) {
      lines.append(QString::fromUtf8(process.readLine()).trimmed());
    }
  }
  return done(lines);
}

// Ctrl-C, SIGTERM and a terminal that closes (SIGHUP) end a pairing stopped on the
// receiver, flag cleared, with 128 + the signal's number: the shell's word for "ended by
// that signal", not the 1 of a failure. A reader that goes away (SIGPIPE, whose default
// action would kill the process) ends it the same way.
TEST(DuetctlProcess, SignalsStopThePairingAndGiveTheirExitStatus) {
  // Stop keyboard pairing (28, kind 2), then the flag read and written back.
  const QString stopFrame = "> 03 1F 1C 01 02 …";
  const QString flagWrite = "> 03 2F 08 0C 19 01 01 …";
  const QStringList pairKeyboard = {"--simulate", "FF02", "--trace", "pair", "keyboard"};
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    QProcess process;
    process.setReadChannel(QProcess::StandardError);
    process.start(DuetctlPath(), pairKeyboard);
    // The count-down, on standard error with the frames, says the pairing is open.
    QStringList lines;
    ASSERT_TRUE(ReadLinesUntil(process, lines, [](const QStringList& l) {
      return l.contains("15 s");
    })) << lines.join('\n');
    ::kill(static_cast<pid_t>(process.processId()), signal);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 128 + signal);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains(stopFrame + "\n") && err.contains(flagWrite)) << err;
    EXPECT_TRUE(err.contains("pairing cancelled")) << err;
  }
  // Standard output holds the result alone, so a pairing meets a reader gone from the
  // talk on standard error: 2>&1 | head -n 1.
  QProcess reader;
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.setStandardOutputProcess(&reader);
  process.setChildProcessModifier([] { ::signal(SIGPIPE, SIG_DFL); });
  reader.start("head", {"-n", "1"});
  process.start(DuetctlPath(), pairKeyboard);
  ASSERT_TRUE(reader.waitForFinished(10000));
  ASSERT_TRUE(process.waitForFinished(10000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 128 + SIGPIPE);
}

// Ctrl-C while a report waits for a server that took the connection and says nothing ends
// the report at once, as Ctrl-C ends a program, rather than at the end of connect_timeout.
TEST(DuetctlProcess, CtrlCWhileAReportConnectsEndsItAtOnce) {
  QTemporaryDir silent;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  qstrncpy(address.sun_path, silent.filePath(".s.PGSQL.5432").toLocal8Bit().constData(),
           sizeof address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  QProcess process;
  process.start(DuetctlPath(),
                {"report", "--db",
                 "postgresql:///line?host=" + silent.path() + "&port=5432&connect_timeout=600"});
  // The report is connecting once its connection waits to be taken.
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 30000), 1);
  ::kill(static_cast<pid_t>(process.processId()), SIGINT);
  ASSERT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 128 + SIGINT) << process.readAllStandardError().toStdString();
  EXPECT_EQ(process.readAllStandardOutput(), "");
  ::close(listener);
}

// The station on a simulated line, its log read back with Python's csv module and its
// results with a JSON parser.
TEST(DuetctlProcess, StationOnTheSimulatedLine) {
  ScratchState state;
  QTemporaryDir dir;
  const QString log = dir.filePath("station.csv");
  QProcess process;
  process.start(DuetctlPath(), {"--simulate", "FF02", "--json", "station", "--mouse", "--angle",
                                "90", "--log", log});
  QStringList lines;
  ASSERT_TRUE(ReadLinesUntil(process, lines, [](const QStringList& l) { return l.size() >= 2; }))
      << lines.join('\n');
  process.terminate();
  ASSERT_TRUE(process.waitForFinished(10000));
  EXPECT_EQ(process.exitCode(), 128 + SIGTERM) << process.readAllStandardError().toStdString();
  lines.append(QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts));
  ASSERT_EQ(lines.size(), 3) << lines.join('\n');
  for (int i = 0; i < 2; ++i) {
    QJsonParseError error;
    const QJsonObject row = QJsonDocument::fromJson(lines[i].toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i];
    EXPECT_EQ(row.value("node").toString(), QStringLiteral("sim:hidraw%1").arg(i));
    EXPECT_EQ(row.value("mouse").toString(), "paired");
    EXPECT_TRUE(row.value("mouseIdAfter").isDouble());
    EXPECT_EQ(row.value("angle").toInt(), 90);
  }
  // Each receiver of the line is one of its own, with devices of its own.
  const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
  const QJsonObject second = QJsonDocument::fromJson(lines[1].toUtf8()).object();
  EXPECT_NE(first.value("serial").toString(), second.value("serial").toString());
  EXPECT_NE(first.value("mouseIdAfter"), second.value("mouseIdAfter"));
  EXPECT_TRUE(second.value("mouseDuplicate").isNull());
  const QJsonObject summary = QJsonDocument::fromJson(lines[2].toUtf8()).object();
  EXPECT_EQ(summary.value("receivers").toInt(), 2);
  EXPECT_EQ(summary.value("paired").toInt(), 2);

  QProcess python;
  python.start(
      "/usr/bin/python3",
      {"-c",
       "import csv, json, sys\n"
       "with open(sys.argv[1], newline='') as f: print(json.dumps(list(csv.DictReader(f))))",
       log});
  ASSERT_TRUE(python.waitForFinished(30000));
  const QJsonArray rows = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
  ASSERT_EQ(rows.size(), 2);
  for (const QJsonValue value : rows) {
    const QJsonObject row = value.toObject();
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$")
                    .match(row.value("time").toString())
                    .hasMatch())
        << row.value("time").toString();
    EXPECT_EQ(row.value("usage_page").toString(), "FF02");
    EXPECT_EQ(row.value("mouse_id_before").toString(), "439041101");
    EXPECT_NE(row.value("mouse_id_after").toString(), row.value("mouse_id_before").toString());
    EXPECT_EQ(row.value("angle").toString(), "90");
    EXPECT_EQ(row.value("mouse").toString(), "paired");
    EXPECT_EQ(row.value("keyboard").toString(), "");
  }
}

}  // namespace
