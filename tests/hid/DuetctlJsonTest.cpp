// Every object duetctl --json prints, results, events and errors, against the schema that
// is installed with it, checked by a validator of its own (Debian's python3-jsonschema).
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "DbUrl.h"
#include "DuetctlRun.h"
#include "Hid_par2402.h"
#include "Journal.h"
#include "ReceiverModel.h"
#include "SimFixture.h"

namespace {

// A command line run on a platform that `setup` prepares (plugging receivers, injecting
// faults, scripting the world while the tool waits).
struct Scenario {
  // Printed in the trace and put before each output line handed to the checker.
  const char* label;
  QStringList args;
  // May be null; it runs on the fresh platform and clock before the tool starts.
  std::function<void(SimHidPlatform&, FakeClock&)> setup;
  // The exit code the run must end with; 0 unless given.
  int code = 0;
};

QString SourcePath(const QString& relative) {
  return qEnvironmentVariable("DUET_SOURCE_DIR") + u'/' + relative;
}

// The checker's problems, one a line; empty when every line is valid and every kind of
// object in the schema was among them.
QString SchemaProblems(const QStringList& labelledLines) {
  QProcess checker;
  checker.start("/usr/bin/python3", {SourcePath("tests/hid/check_duetctl_json.py"),
                                     SourcePath("tools/duetctl/duetctl.schema.json")});
  // Each line is "label<TAB>object"; the checker reads them all from its input.
  if (!checker.waitForStarted()) return "cannot start /usr/bin/python3";
  checker.write(labelledLines.join(u'\n').toUtf8());
  // Closing input gives the checker its end of input, without which it would wait until the
  // 60-second limit.
  checker.closeWriteChannel();
  if (!checker.waitForFinished(60000)) return "the checker did not finish";
  QString problems = QString::fromUtf8(checker.readAll());
  // A failing exit that printed nothing still comes back non-empty, so the comparison at the end
  // fails.
  if (checker.exitCode() != 0 && problems.isEmpty()) return "the checker failed";
  return problems;
}

// A record in this machine's journal that its server refused, so set aside.
void SetAsideRecord(const QString& station) {
  Journal journal;
  QString error;
  // An ASSERT here returns from this function only; the failure is still recorded for the test.
  ASSERT_TRUE(journal.Open(DefaultJournalPath(), "json-test", &error)) << error;
  int64_t destination = 0;
  ASSERT_TRUE(journal.Destination("dbname='line'", "postgresql:///line", &destination, &error));
  StationRecord r;
  r.time = QDateTime::currentDateTime();
  r.node = "/dev/hidraw4";
  r.usagePage = 0xFF02;
  r.mouse = "paired";
  r.mouseIdAfter = 7;
  r.station = station;
  r.version = "1.0.0";
  // The record carries the station it was given, so "report --station line-s" finds it.
  ASSERT_TRUE(journal.Append(r, destination, &error)) << error;
  std::vector<JournalEntry> entries;
  // Exactly one entry is expected to be waiting before it is set aside with the given reason.
  ASSERT_TRUE(journal.Waiting(destination, 1, &entries, &error));
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(journal.SetAside(entries.front(), "new row violates check constraint", 1, &error));
}

TEST(DuetctlJson, EveryObjectFollowsTheSchema) {
  QTemporaryDir dir;
  ScratchState state;
  // Declared outside the loop so the "busy" setups can store the lock in it and keep it held while
  // the tool runs.
  HidLockAttempt held;  // another program pairing on the receiver that needs it
  // Returns a setup that only plugs one receiver on the given page.
  const auto plug = [](uint16_t page) {
    return [page](SimHidPlatform& p, FakeClock&) { p.PlugReceiver(page); };
  };
  // Plugs a receiver and has the fake clock cancel the run at `ms`.
  const auto cancelAt = [](int64_t ms, uint16_t page) {
    return [=](SimHidPlatform& p, FakeClock& c) {
      p.PlugReceiver(page);
      c.cancelAt = ms;
    };
  };
  // Scenarios expecting code 2 are each a malformed command line; those expecting 1 are failures
  // met while running.
  const Scenario scenarios[] = {
      {"list", {"list"}, plug(0xFF02)},
      {"list --all", {"list", "--all"}, plug(0xFFA0)},
      {"list, none", {"list"}, nullptr, 1},
      {"read-id", {"read-id", "mouse"}, plug(0xFF03)},
      {"write-id", {"write-id", "keyboard", "-1"}, plug(0xFF02)},
      {"angle", {"angle", "270"}, plug(0xFF01)},
      {"status", {"status"}, plug(0xFF02)},
      {"status FF01", {"status"}, plug(0xFF01)},
      {"status FF01, mouse ID unread",
       {"status"},
       [](SimHidPlatform& p, FakeClock&) {
         // The receiver is made not to answer one request, so status still succeeds but with the
         // mouse ID unread.
         p.Receiver(p.PlugReceiver(0xFF01))->InjectFault(7, ReceiverFault::NoAnswer);
       }},
      {"status, no answer",
       {"status"},
       [](SimHidPlatform& p, FakeClock&) {
         // With this request unanswered the status command itself fails.
         p.Receiver(p.PlugReceiver(0xFF02))->InjectFault(29, ReceiverFault::NoAnswer);
       },
       1},
      {"pair", {"--simulate", "FF02", "pair", "keyboard"}, nullptr},
      {"pair, timed out", {"pair", "mouse", "--timeout", "2"}, plug(0xFF02), 1},
      {"pair, interrupted", {"pair", "mouse"}, cancelAt(2000, 0xFF03), 1},
      {"pair, removed",
       {"pair", "keyboard"},
       [](SimHidPlatform& p, FakeClock& c) {
         const QString path = p.PlugReceiver(0xFF02);
         // The platform is captured by reference; it lives in the loop body until the run is over.
         c.world = [&p, path](int64_t now) {
           if (now == 2000) p.Unplug(path);
         };
       },
       1},
      {"pair, failed",
       {"pair", "keyboard"},
       [](SimHidPlatform& p, FakeClock& c) {
         const QString path = p.PlugReceiver(0xFF02);
         c.world = [path](int64_t now) {
           // Pairing is stopped on the receiver while the tool waits, so the tool reports a failed
           // pairing.
           if (now == 2000) StopPairing(path, DeviceKind::Keyboard);
         };
       },
       1},
      {"no command", {}, nullptr, 2},
      {"unknown command", {"frobnicate"}, nullptr, 2},
      {"bad kind", {"pair", "mice"}, nullptr, 2},
      {"bad ID", {"write-id", "mouse", "0x100000000"}, plug(0xFF02), 2},
      {"version", {"--version"}, nullptr},
      {"no such node", {"--device", "/dev/no-such-node", "status"}, nullptr, 1},
      {"several receivers",
       {"read-id", "mouse"},
       [](SimHidPlatform& p, FakeClock&) {
         p.PlugReceiver(0xFF02);
         p.PlugReceiver(0xFF03);
       },
       1},
      {"busy",
       {"pair", "mouse"},
       [&held](SimHidPlatform& p, FakeClock&) {
         // The lock stays held through the run, so the tool finds the receiver taken.
         held = p.TryLockInterface(p.PlugReceiver(0xFF02));
       },
       1},
      {"permission denied",
       {"read-id", "keyboard"},
       [](SimHidPlatform& p, FakeClock&) {
         // Opening the node is refused, so reading the ID fails with code 1.
         p.Interface(p.PlugReceiver(0xFF02))->permissionDenied = true;
       },
       1},
      {"first generation keyboard", {"pair", "keyboard"}, plug(0xFF01), 1},
      {"station",
       {"--simulate", "FF02", "station", "--timeout", "5", "--angle", "90"},
       [](SimHidPlatform&, FakeClock& c) { c.cancelAt = 20000; }},
      {"station, nothing to pair",
       {"--simulate", "FF01", "station", "--keyboard"},
       [](SimHidPlatform&, FakeClock& c) { c.cancelAt = 5000; }},
      {"station, interrupted pairing",
       {"--simulate", "FF03", "station", "--timeout", "9"},
       [](SimHidPlatform&, FakeClock& c) { c.cancelAt = 3000; }},
      {"station, a device ID held elsewhere",
       {"station", "--mouse", "--station", "line-a"},
       [](SimHidPlatform& p, FakeClock& c) {
         // Both receivers pair the simulated platform's first mouse ID.
         c.world = [&p, first = QString()](int64_t now) mutable {
           // Timeline: first receiver at 1000, mice in range at 1500, first unplugged at 3000,
           // second plugged at 4000, mice in range again at 4500, cancel at 7000.
           if (now == 1000) first = p.PlugReceiver(0xFF02);
           if (now == 4000) p.PlugReceiver(0xFF02);
           if (now == 1500 || now == 4500) {
             for (const QString& path : p.Paths()) {
               // Every plugged receiver is given a mouse, so each one pairs it.
               p.WithReceiver(path, [](ReceiverModel& m) { m.BringIntoRange(DeviceKind::Mouse); });
             }
           }
           if (now == 3000) p.Unplug(first);
         };
         c.cancelAt = 7000;
       }},
      {"station, log not writable",
       {"--simulate", "FF02", "station", "--log", "/dev/full"},
       nullptr,
       1},
      {"station, bad URL", {"station", "--db", "mysql://line"}, nullptr, 2},
      {"report", {"--simulate", "FF02", "report"}, nullptr},
      {"report, summary", {"report", "--summary", "--station", "line-a"}, nullptr},
      {"report, no records",
       {"report", "--db", "sqlite:" + dir.filePath("none.sqlite")},
       nullptr,
       1},
      // An empty result: no record, and a notice that says so.
      {"report, empty", {"report", "--station", "line-none", "--until", "1w"}, nullptr},
      {"report, bad time", {"report", "--since", "yesterday"}, nullptr, 2},
      {"report, a password in the URL",
       {"report", "--db", "postgresql://duet:s3cret@/records?host=" + dir.filePath("none")},
       nullptr,
       1},
      {"report, a record set aside",
       {"report", "--station", "line-s"},
       [](SimHidPlatform&, FakeClock&) { SetAsideRecord("line-s"); }},
      // Nothing chosen: the server is not asked.
      {"send, nothing chosen",
       {"send", "--db", "postgresql:///line?host=/no/such/folder", "--station", "line-none"},
       nullptr},
      {"send, no server", {"send", "--db", "postgresql:///line?host=/no/such/folder"}, nullptr, 1},
      {"send, bad time", {"send", "--db", "postgresql:///line", "--until", "soon"}, nullptr, 2},
      {"station, log not opened",
       {"station", "--log", dir.filePath("no/such/folder/log.csv")},
       nullptr,
       1},
      {"monitor",
       {"monitor", "--status", "1"},
       [](SimHidPlatform& p, FakeClock& c) {
         p.PlugReceiver(0xFF02);
         const QString ffa = p.PlugReceiver(0xFFA0);
         // Monitor sees one removal at 1500 and one arrival at 2500 before it is cancelled at
         // 4000.
         c.world = [&p, ffa](int64_t now) {
           if (now == 1500) p.Unplug(ffa);
           if (now == 2500) p.PlugReceiver(0xFF01);
         };
         c.cancelAt = 4000;
       }},
      {"monitor, status errors",
       {"monitor", "--status", "1"},
       [&held](SimHidPlatform& p, FakeClock& c) {
         // One receiver is locked and another does not answer, so status reports from both are
         // errors.
         held = p.TryLockInterface(p.PlugReceiver(0xFF02));
         p.Receiver(p.PlugReceiver(0xFF03))->InjectFault(29, ReceiverFault::NoAnswer);
         c.cancelAt = 1500;
       }},
  };
  QStringList lines;
  // Each scenario gets its own platform and clock, so nothing plugged or scheduled leaks into the
  // next.
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.label);
    SimHidPlatform platform;
    FakeClock clock;
    if (s.setup) s.setup(platform, clock);
    // "--json" always comes first, ahead of any global option the scenario passes.
    const ToolRun run = RunTool(QStringList{"--json"} + s.args, platform, clock);
    EXPECT_EQ(run.code, s.code) << run.out;
    EXPECT_TRUE(run.err.isEmpty()) << run.err;
    // A run that prints no object would otherwise pass without checking anything.
    EXPECT_FALSE(run.out.isEmpty());
    // Every non-empty output line is kept, so scenarios printing several events contribute each of
    // them.
    for (const QString& line : run.out.split(u'\n', Qt::SkipEmptyParts)) {
      lines.append(QString::fromUtf8(s.label) + u'\t' + line);
    }
    held = {};  // before the platform that lent it goes
  }
  // One check over all lines, so the checker can also require that every kind of object in the
  // schema appeared somewhere.
  EXPECT_EQ(SchemaProblems(lines), "");
}

// The schema lets an error leave out what is not known; these are known, so they are there.
using DuetctlJsonNames = SimPlatformTest;

TEST_F(DuetctlJsonNames, ObjectsNameTheirCommandAndErrorsWhatIsKnown) {
  // All cases share this one receiver; each case gets a fresh clock.
  const QString path = platform.PlugReceiver(0xFF02);
  struct Case {
    QStringList args;
    QJsonObject expected;  // fields the object must hold, among others
  };
  const Case cases[] = {
      {{"read-id", "mouse"}, {{"command", "read-id"}, {"kind", "mouse"}}},
      {{"write-id", "mouse", "7"}, {{"command", "write-id"}, {"kind", "mouse"}, {"id", 7}}},
      {{"pair", "keyboard", "--timeout", "1"},
       {{"command", "pair"}, {"kind", "keyboard"}, {"node", path}, {"result", "timed out"}}},
      {{"--device", "/dev/no-such-node", "status"},
       {{"command", "status"}, {"node", "/dev/no-such-node"}}},
      {{"pair", "mice"}, {{"command", "pair"}, {"code", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(u' ').toStdString());
    FakeClock clock;
    const ToolRun run = RunTool(QStringList{"--json"} + c.args, platform, clock);
    // The whole output is parsed as one document, so a case that prints more than one object gives
    // an empty object and every expected field fails.
    const QJsonObject object = QJsonDocument::fromJson(run.out.toUtf8()).object();
    // Only the listed fields are compared; any others the object holds are ignored.
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
      EXPECT_EQ(object.value(it.key()), it.value()) << it.key() << ": " << run.out;
    }
  }
}

// What the checker refuses, so that a passing contract test means something: a field
// under an old name, a field the schema does not know, a number out of range, an error
// without its code.
TEST(DuetctlJson, TheCheckerRefusesWhatTheSchemaDoesNotDescribe) {
  // Each line breaks the schema in one way, matched in order by the messages below.
  const QStringList wrong = {
      R"({"command":"status","node":"sim:hidraw0","usagePage":"FF02","statusByte":0,)"
      R"("mouse":"idle","keyboard":"idle"})",
      R"({"command":"read-id","node":"sim:hidraw0","kind":"mouse","id":5,"written":true})",
      R"({"command":"pair","node":"sim:hidraw0","kind":"mouse","result":"paired","id":-1})",
      R"({"command":"pair","error":"pairing failed"})",
  };
  QStringList labelled;
  // The same "label<TAB>object" form the contract test hands the checker.
  for (const QString& line : wrong) labelled.append("wrong\t" + line);
  const QString problems = SchemaProblems(labelled);
  for (const char* expected : {"'statusValue' is a required property", "'written' was unexpected",
                               "-1 is less than the minimum", "'code' is a required property"}) {
    // Contains, not equals: the checker also reports other problems, such as kinds of objects that
    // never appeared.
    EXPECT_TRUE(problems.contains(QString::fromUtf8(expected))) << problems;
  }
}

}  // namespace
