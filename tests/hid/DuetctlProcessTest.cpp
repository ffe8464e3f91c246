// duetctl as users and scripts meet it: a separate process with --simulate.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include "SimFixture.h"  // readable texts in failures

namespace {

struct Result {
  int code;
  QString out, err;
};

Result Duetctl(const QStringList& args) {
  QProcess process;
  process.start(qEnvironmentVariable("DUET_BIN_DIR") + "/duetctl", args);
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
      {{"--simulate", "FF02", "write-id", "mouse", "0x10"}, 2, "", "is not a receiver ID"},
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
  EXPECT_TRUE(r.out.contains(QRegularExpression("5 s\n4 s\n3 s\nPaired: mouse ID \\d+")))
      << r.out.toStdString();

  r = Duetctl({"--simulate", "FF02", "pair", "keyboard", "--timeout", "2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.contains("2 s\n1 s\n")) << r.out.toStdString();
  EXPECT_TRUE(r.err.contains("no keyboard paired within 2 s")) << r.err.toStdString();
}

}  // namespace
