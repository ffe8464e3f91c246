// Where each thing that station, monitor, report and send say goes, in text and with
// --json. In text, results and events go to standard output and all that is said to the
// person to standard error, every line of station and monitor led by its time; with --json,
// standard output holds one object a line (results, events, notices and the error that
// ends the command), standard error nothing, and progress is left out. Each run is made
// both ways: as a process on the simulated line where the forwarder and the server take
// real time, in process where a receiver must misbehave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <functional>
#include <map>
#include <memory>

#include "DbUrl.h"
#include "DuetctlRun.h"
#include "Format.h"
#include "Hid_par2402.h"
#include "Journal.h"
#include "PgConnection.h"
#include "PostgresServer.h"
#include "ServerRecords.h"
#include "SimFixture.h"

namespace {

struct Said {
  int code = -1;
  QString out, err;
};

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QThread::msleep(20);
  }
  return true;
}

QString ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QList<QJsonObject> Objects(const QString& out) {
  QList<QJsonObject> objects;
  for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
    QJsonParseError error;
    objects << QJsonDocument::fromJson(line.toUtf8(), &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
  }
  return objects;
}

// Whether `object` is of `kind`: an event's name, "error" (the error that ended the
// command) or "send" (send's result).
bool OfKind(const QJsonObject& object, const QString& kind) {
  if (kind == QLatin1String("error")) return object.contains("error") && object.contains("code");
  if (kind == QLatin1String("send")) return object.contains("chosen");
  return object.value("event").toString() == kind;
}

// This machine's journal (under the ScratchState in force): a receiver that paired and one
// whose keyboard timed out, for the line's server; and one more that paired, whose serial
// number a server may refuse, set aside as refused with `setAside`.
void KeepRecords(bool setAside) {
  Journal journal;
  QString error;
  ASSERT_TRUE(journal.Open(DefaultJournalPath(), "streams-test", &error)) << error.toStdString();
  int64_t destination = 0;
  ASSERT_TRUE(journal.Destination("dbname='line'", "postgresql:///line", &destination, &error));
  for (const char* serial : {"A1", "B2", "REFUSED"}) {
    StationRecord r;
    r.time = QDateTime(QDate(2026, 12, 13), QTime(10, 0), QTimeZone(3600));
    r.node = "/dev/hidraw4";
    r.vendor = 0x1209;
    r.product = 0x2402;
    r.usagePage = 0xFF02;
    r.mouseIdAfter = 7;
    r.mouse = r.keyboard = "paired";
    if (qstrcmp(serial, "B2") == 0) r.keyboard = "timed out";
    r.serial = serial;
    r.station = "line-a";
    r.version = "1.0.0";
    ASSERT_TRUE(journal.Append(r, destination, &error)) << error.toStdString();
  }
  if (!setAside) return;
  std::vector<JournalEntry> entries;
  ASSERT_TRUE(journal.Waiting(destination, 3, &entries, &error));
  ASSERT_EQ(entries.size(), 3u);
  ASSERT_TRUE(journal.SetAside(entries.back(), "a check refused it", 1, &error));
}

class DuetctlStreams : public ::testing::Test {
 protected:
  // A PostgreSQL server of the test's own, with an empty database "line".
  void SetUp() override {
    server_ = std::make_unique<PostgresServer>(QStringLiteral(DUET_TESTS_SCRATCH));
    QString error;
    ASSERT_TRUE(server_->Init(&error)) << error.toStdString();
    uri_ = server_->CreateDatabase(QStringLiteral("line"), &error);
    ASSERT_FALSE(uri_.isEmpty()) << error.toStdString();
  }

  // duetctl as a process with the state folder `state`: to its end, or with `until`, until
  // what it said shows that text, then Ctrl-C.
  Said Process(const QStringList& args, const QString& state, const QString& until = {}) {
    QDir().mkpath(state);
    const QString out = state + "/out.txt";
    const QString err = state + "/err.txt";
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", state);
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(out);
    process.setStandardErrorFile(err);
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(qEnvironmentVariable("DUET_BIN_DIR") + "/duetctl", args);
    EXPECT_TRUE(process.waitForStarted());
    if (!until.isEmpty()) {
      EXPECT_TRUE(WaitFor([&] { return (ReadAll(out) + ReadAll(err)).contains(until); }, 60000))
          << until.toStdString() << " not in:\n"
          << (ReadAll(out) + ReadAll(err)).toStdString();
      ::kill(pid_t(process.processId()), SIGINT);
    }
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), ReadAll(out), ReadAll(err)};
  }

  // duetctl in this process on a simulated platform that `setup` prepares, with a journal
  // of its own; `setup` may hold the receiver with `held` for as long as the run lasts.
  using Setup = std::function<void(SimHidPlatform&, FakeClock&, HidLockAttempt& held)>;
  static Said InProcess(const QStringList& args, const Setup& setup) {
    ScratchState state;
    SimHidPlatform platform;
    FakeClock clock;
    HidLockAttempt held;
    if (setup) setup(platform, clock, held);
    const ToolRun run = RunTool(args, platform, clock);
    return {run.code, run.out, run.err};
  }

  QTemporaryDir scratch_;
  std::unique_ptr<PostgresServer> server_;
  QString uri_;
};

TEST_F(DuetctlStreams, EveryMessageGoesToItsStream) {
  // A server that takes connections and never answers: the station waits for it, then goes
  // on without it.
  const QString silent = scratch_.filePath("silent");
  ASSERT_TRUE(QDir().mkpath(silent));
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  qstrncpy(address.sun_path, (silent + "/.s.PGSQL.5432").toLocal8Bit().constData(),
           sizeof address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 64), 0);
  const QString away =
      "postgresql://duet:s3cret@/line?host=" + silent + "&port=5432&connect_timeout=2";
  // The line's server refuses one of the records sent to it.
  {
    PgConnection pg;
    QString error;
    PgTrouble trouble = PgTrouble::Outage;
    ASSERT_TRUE(pg.Connect(uri_, 5000, &error)) << error.toStdString();
    ASSERT_TRUE(server_records::Prepare(pg, &error, &trouble)) << error.toStdString();
  }
  QStringList rows;
  QString error;
  ASSERT_TRUE(server_->Query("line",
                             "ALTER TABLE duet_station_records ADD CONSTRAINT no_refused "
                             "CHECK (serial IS DISTINCT FROM 'REFUSED')",
                             &rows, &error))
      << error.toStdString();

  const auto folder = [&](const char* name, bool json) {
    return scratch_.filePath(QString::fromLatin1(name) + (json ? "-json" : "-text"));
  };
  const auto keep = [](bool setAside) -> Setup {
    return [setAside](SimHidPlatform&, FakeClock&, HidLockAttempt&) { KeepRecords(setAside); };
  };
  const struct Run {
    const char* label;
    std::function<Said(const QStringList& json)> run;  // `json`: {"--json"} or nothing
    bool timed;            // every line of its text begins with the time
    bool withJson = true;  // also run with --json
  } runs[] = {
      {"station, server away",
       [&](const QStringList& json) {
         return Process(json + QStringList{"--simulate", "FF02", "station", "--mouse", "--timeout",
                                           "5", "--db", away},
                        folder("line", !json.isEmpty()), " for the server.");
       },
       true},
      // The same journal started again without --db: its records still go to that server.
      {"station, a later start",
       [&](const QStringList& json) {
         return Process(json + QStringList{"--simulate", "FF02", "station", "--mouse"},
                        folder("line", !json.isEmpty()), "at an earlier start");
       },
       true},
      {"station, first generation",
       [](const QStringList& json) {
         return InProcess(json + QStringList{"station", "--keyboard"},
                          [](SimHidPlatform& p, FakeClock& c, HidLockAttempt&) {
                            p.PlugReceiver(0xFF01);
                            c.cancelAt = 3000;
                          });
       },
       true},
      {"station, busy",
       [](const QStringList& json) {
         return InProcess(json + QStringList{"station", "--mouse"},
                          [](SimHidPlatform& p, FakeClock& c, HidLockAttempt& held) {
                            held = p.TryLockInterface(p.PlugReceiver(0xFF02));
                            c.cancelAt = 3000;
                          });
       },
       true},
      {"station, a poll not answered",
       [](const QStringList& json) {
         return InProcess(
             json + QStringList{"station", "--mouse", "--timeout", "3"},
             [](SimHidPlatform& p, FakeClock& c, HidLockAttempt&) {
               p.SetHangTime(50);
               p.Receiver(p.PlugReceiver(0xFF02))->InjectFault(29, ReceiverFault::Hang, 1);
               c.cancelAt = 6000;
             });
       },
       true},
      {"station, a pairing not taken",
       [](const QStringList& json) {
         return InProcess(
             json + QStringList{"station", "--mouse"},
             [](SimHidPlatform& p, FakeClock& c, HidLockAttempt&) {
               p.Receiver(p.PlugReceiver(0xFF02))->InjectFault(27, ReceiverFault::NoAnswer);
               c.cancelAt = 6000;
             });
       },
       true},
      {"station, the journal fills up",
       [](const QStringList& json) {
         return InProcess(json + QStringList{"station", "--timeout", "2"},
                          [](SimHidPlatform& p, FakeClock& c, HidLockAttempt&) {
                            c.world = [&p](int64_t now) {
                              if (now == 1000) p.PlugReceiver(0xFF01);
                              if (now == 1500) {
                                EXPECT_GT(FillDiskUnder(DefaultJournalPath()), 0);
                              }
                            };
                            c.cancelAt = 20000;
                          });
       },
       true},
      {"monitor",
       [](const QStringList& json) {
         return InProcess(json + QStringList{"monitor"},
                          [](SimHidPlatform& p, FakeClock& c, HidLockAttempt&) {
                            p.PlugReceiver(0xFF01);
                            c.world = [&p, path = QString()](int64_t now) mutable {
                              if (now == 1000) path = p.PlugReceiver(0xFF02);
                              if (now == 2000) p.Unplug(path);
                            };
                            c.cancelAt = 3000;
                          });
       },
       true},
      {"report",
       [&](const QStringList& json) { return InProcess(json + QStringList{"report"}, keep(true)); },
       false},
      {"report, nothing chosen",
       [&](const QStringList& json) {
         return InProcess(json + QStringList{"report", "--station", "line-none"}, keep(true));
       },
       false},
      {"report, CSV of nothing",
       [&](const QStringList&) {
         return InProcess({"report", "--csv", "--station", "line-none"}, keep(true));
       },
       false, false},
      {"report, a file not there",
       [](const QStringList& json) {
         return InProcess(json + QStringList{"report", "--db", "sqlite:/no/such/line.sqlite"}, {});
       },
       false},
      {"send, a record refused",
       [&](const QStringList& json) {
         return InProcess(json + QStringList{"send", "--db", uri_}, keep(false));
       },
       false},
      {"send, nothing chosen",
       [&](const QStringList& json) {
         return InProcess(json + QStringList{"send", "--db", uri_, "--station", "line-none"},
                          keep(false));
       },
       false},
      {"send, the server away",
       [&](const QStringList& json) {
         return InProcess(
             json + QStringList{"send", "--db", "postgresql:///line?host=" + silent + "-none"},
             keep(false));
       },
       false},
  };
  std::map<QString, Said> text, json;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.label);
    text[run.label] = run.run({});
    if (run.withJson) json[run.label] = run.run({"--json"});
  }
  ::close(listener);

  constexpr bool kOut = true;
  constexpr bool kErr = false;
  const struct Message {
    const char* run;
    const char* text;    // what the text says: part of a line, or a whole count-down line
    bool out;            // in text: on standard output, else on standard error
    const char* object;  // with --json: the kind of object that carries it (see OfKind);
                         // nullptr: not said, as it is for people
  } messages[] = {
      {"station, server away", "the password in --db shows in the process list", kErr, "notice"},
      {"station, server away", "Waiting for the server to answer", kErr, nullptr},
      {"station, server away", "Station ready: plug in a receiver.", kErr, nullptr},
      {"station, server away", "Receiver sim:hidraw0 (usage page FF02) arrived.", kErr, nullptr},
      {"station, server away", "Pairing the mouse: switch it on near the receiver.", kErr, nullptr},
      {"station, server away", "\n5 s\n", kErr, nullptr},
      {"station, server away", "device IDs were looked up in this station's journal only", kErr,
       "notice"},
      {"station, server away", "PASS  sim:hidraw0  usage page FF02  mouse paired ID ", kOut,
       "receiver"},
      {"station, server away", "Cannot send records to postgresql:///line?host=", kErr, "notice"},
      {"station, server away", "1 record waits for the server.", kErr, "notice"},
      {"station, server away", "Unplug the receiver sim:hidraw0.", kErr, nullptr},
      {"station, server away", " sent at the next start.", kErr, "notice"},
      {"station, server away", "receivers done: ", kOut, "summary"},
      {"station, a later start", "what was made for it at an earlier start", kErr, "notice"},
      {"station, first generation", "pairs mice only: nothing to pair", kErr, "notice"},
      {"station, first generation", "SKIP  sim:hidraw0  usage page FF01", kOut, "receiver"},
      {"station, busy", "sim:hidraw0: receiver busy: another program is pairing", kErr, "notice"},
      {"station, busy", "FAIL  sim:hidraw0  usage page FF02  mouse failed", kOut, "receiver"},
      {"station, a poll not answered", "did not answer within 5 s; still trying", kErr, "notice"},
      {"station, a poll not answered", "FAIL  sim:hidraw0  usage page FF02  mouse timed out", kOut,
       "receiver"},
      {"station, a pairing not taken", "sim:hidraw0: the receiver did not take the mouse pairing",
       kErr, "notice"},
      {"station, the journal fills up", "The station stops before the next receiver.", kErr,
       "error"},
      {"monitor", "present sim:hidraw0  vendor 1209", kOut, "present"},
      {"monitor", "arrived sim:hidraw1  vendor 1209  product 2402  usage page FF02", kOut,
       "arrived"},
      {"monitor", "removed sim:hidraw1", kOut, "removed"},
      {"report", "  PASS  line-a #1  /dev/hidraw4  serial A1  ", kOut, "receiver"},
      {"report", "  FAIL  line-a #2  /dev/hidraw4  serial B2  ", kOut, "receiver"},
      {"report", "station  hour  ", kOut, "summary"},
      {"report", "\ntotal  ", kOut, nullptr},
      {"report", "Set aside, refused by their server", kOut, "setAside"},
      {"report, nothing chosen", "no records", kErr, "notice"},
      {"report, CSV of nothing", "no records", kErr, nullptr},
      {"report, a file not there", "no records at /no/such/line.sqlite: there is no such file",
       kErr, "error"},
      {"send, a record refused", "refused record line-a #3", kErr, "notice"},
      {"send, a record refused", "2 of 3 records are on ", kOut, "send"},
      {"send, a record refused", "the server refused 1 of the records", kErr, "error"},
      {"send, nothing chosen", "No records to send.", kOut, "send"},
      {"send, the server away", "cannot reach postgresql:///line?host=", kErr, "error"},
  };
  for (const Message& m : messages) {
    SCOPED_TRACE(std::string(m.run) + ": " + m.text);
    const QString said = QString::fromUtf8(m.text);
    const Said& t = text.at(m.run);
    EXPECT_TRUE((m.out ? t.out : t.err).contains(said)) << "out:\n" << t.out << "err:\n" << t.err;
    EXPECT_FALSE((m.out ? t.err : t.out).contains(said)) << "out:\n" << t.out << "err:\n" << t.err;
    if (!json.contains(m.run)) continue;
    const Said& j = json.at(m.run);
    bool found = false;
    for (const QJsonObject& object : Objects(j.out)) {
      // A notice or an error says in JSON what the text says.
      const QString words = object.value("message").toString() + object.value("error").toString();
      const bool spoken = m.object != nullptr && (QLatin1String(m.object) == "notice" ||
                                                  QLatin1String(m.object) == "error");
      found = found || (m.object != nullptr && OfKind(object, QString::fromUtf8(m.object)) &&
                        (!spoken || words.contains(said.trimmed())));
    }
    EXPECT_EQ(found, m.object != nullptr) << j.out;
    if (m.object == nullptr) {
      EXPECT_FALSE(j.out.contains(said.trimmed())) << j.out;
    }
  }

  const QRegularExpression timed(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d |\\d+ s$)"));
  for (const Run& run : runs) {
    SCOPED_TRACE(run.label);
    // With --json, standard output is JSON alone and standard error stays empty.
    if (run.withJson) {
      EXPECT_EQ(json.at(run.label).err, "");
      Objects(json.at(run.label).out);
    }
    if (!run.timed) continue;
    const Said& t = text.at(run.label);
    for (const QString& line : (t.out + t.err).split(u'\n', Qt::SkipEmptyParts)) {
      EXPECT_TRUE(timed.match(line).hasMatch()) << line;
    }
  }
  // An empty result is the CSV's header alone, or nothing.
  EXPECT_EQ(text.at("report, nothing chosen").out, "");
  EXPECT_EQ(text.at("report, CSV of nothing").out, CsvLine(RecordCsvHeader()));
  EXPECT_EQ(text.at("report, nothing chosen").code, 0);
  EXPECT_EQ(json.at("report, nothing chosen").code, 0);
}

}  // namespace
