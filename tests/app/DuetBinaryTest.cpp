// The programs as users start them: duet on a umockdev test bed holding one receiver (it
// must run its start-up commands through the hidraw platform and stay up until it is
// ended), and duet-sim walking the wizard for its screenshots.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

namespace {

QString BinDir() {
  return qEnvironmentVariable("DUET_BIN_DIR");
}

// "stop 1", "read 25", ... from the hex frame lines duet-testbed-run writes.
QStringList ReadFrames(const QString& file) {
  QFile in(file);
  QStringList described;
  if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return described;
  while (!in.atEnd()) {
    const QString line = QString::fromLatin1(in.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList bytes = line.split(QLatin1Char(' '));
    if (bytes.size() < 6) continue;
    const int command = bytes[2].toInt(nullptr, 16);
    const int first = bytes[4].toInt(nullptr, 16);
    switch (command) {
      case 7:
        described << QStringLiteral("read %1").arg(first);
        break;
      case 8:
        described << QStringLiteral("write %1").arg(first);
        break;
      case 28:
        described << QStringLiteral("stop %1").arg(first);
        break;
      default:
        described << QStringLiteral("cmd %1").arg(command);
    }
  }
  return described;
}

// Also with media keys before the receiver's collection on its interface, as many real
// receivers have: the wizard must still find it.
TEST(DuetBinary, RunsItsStartUpCommandsAndStaysUp) {
  ASSERT_FALSE(BinDir().isEmpty()) << "DUET_BIN_DIR must name the program folder";
  for (const char* shape : {"plain", "vendor-second"}) {
    SCOPED_TRACE(shape);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString frames = work.filePath(QStringLiteral("frames.txt"));

    // timeout ends duet after a while and answers 124 only when duet was still running.
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(BinDir() + QStringLiteral("/duet-testbed-run"),
              {QStringLiteral("--family"), QStringLiteral("FF02"), QStringLiteral("--shape"),
               QString::fromLatin1(shape), QStringLiteral("--frames"), frames, QStringLiteral("--"),
               QStringLiteral("timeout"), QStringLiteral("-s"), QStringLiteral("TERM"),
               QStringLiteral("6"), BinDir() + QStringLiteral("/duet")});
    ASSERT_TRUE(run.waitForStarted());
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 124) << "duet ended by itself instead of staying up";

    const QStringList expected = {"stop 1",  "stop 2",   "read 25", "write 25",
                                  "read 25", "write 25", "read 32"};
    const QStringList seen = ReadFrames(frames);
    ASSERT_GE(seen.size(), expected.size()) << seen.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(seen.mid(0, expected.size()), expected)
        << seen.join(QStringLiteral(", ")).toStdString();
  }
}

TEST(DuetSim, ScreenshotsWalkTheWholeWizard) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  QProcess run;
  run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  run.start(BinDir() + QStringLiteral("/duet-sim"), {QStringLiteral("--screenshots"), work.path()});
  ASSERT_TRUE(run.waitForFinished(60000));
  EXPECT_EQ(run.exitCode(), 0);
  const QStringList expected = {
      "01-main.png",           "02-model.png",           "03-mouse-pairing.png",
      "04-mouse-check.png",    "05-mouse-finish.png",    "06-keyboard-pairing.png",
      "07-keyboard-check.png", "08-keyboard-finish.png", "09-console.png"};
  EXPECT_EQ(QDir(work.path()).entryList(QDir::Files, QDir::Name), expected);

  // Started through a link elsewhere, it still finds Form/ beside the real binary.
  const QString link = work.filePath(QStringLiteral("linked-duet-sim"));
  ASSERT_TRUE(QFile::link(BinDir() + QStringLiteral("/duet-sim"), link));
  run.start(link, {QStringLiteral("--screenshots"), work.filePath(QStringLiteral("linked"))});
  ASSERT_TRUE(run.waitForFinished(60000));
  EXPECT_EQ(run.exitCode(), 0);
  EXPECT_EQ(QDir(work.filePath(QStringLiteral("linked"))).entryList(QDir::Files).size(), 9);

  // A picture the wizard cannot load is an error it shows: the walk still writes its
  // pictures, but must not end as a success. A copy of the program finds Form/ beside
  // itself, here one without the model pictures.
  const QString copy = work.filePath(QStringLiteral("copy"));
  ASSERT_TRUE(QDir().mkpath(copy + QStringLiteral("/Form")));
  ASSERT_TRUE(
      QFile::copy(BinDir() + QStringLiteral("/duet-sim"), copy + QStringLiteral("/duet-sim")));
  for (const QString& folder :
       QDir(BinDir() + QStringLiteral("/Form")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (folder == QLatin1String("Model")) continue;
    ASSERT_TRUE(QFile::link(BinDir() + QStringLiteral("/Form/") + folder,
                            copy + QStringLiteral("/Form/") + folder));
  }
  run.start(copy + QStringLiteral("/duet-sim"),
            {QStringLiteral("--screenshots"), work.filePath(QStringLiteral("no-models"))});
  ASSERT_TRUE(run.waitForFinished(60000));
  EXPECT_EQ(run.exitCode(), 1);
  EXPECT_EQ(QDir(work.filePath(QStringLiteral("no-models"))).entryList(QDir::Files).size(), 9);

  // Without a receiver there is nothing to walk, and the exit status says so.
  run.start(BinDir() + QStringLiteral("/duet-sim"),
            {QStringLiteral("--receiver"), QStringLiteral("none"), QStringLiteral("--screenshots"),
             work.filePath(QStringLiteral("none"))});
  ASSERT_TRUE(run.waitForFinished(60000));
  EXPECT_EQ(run.exitCode(), 1);
}

// Every program says the one version of the build the same way, and duet and duet-sim
// answer --help and --version without a display. duet-sim's usage errors end with 2.
TEST(DuetPrograms, SpeakTheSameWay) {
  QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    noDisplay.remove(QString::fromLatin1(name));
  }
  const struct {
    const char* program;
    QStringList args;
    bool display;
    int code;
    const char* out;  // what standard output starts with
  } cases[] = {
      {"duet", {"--version"}, false, 0, "duet (Duet) " DUET_VERSION "\n"},
      {"duet", {"--help"}, false, 0, "Usage: duet\n"},
      {"duet-sim", {"--version"}, false, 0, "duet-sim (Duet) " DUET_VERSION "\n"},
      {"duet-sim", {"--help"}, false, 0, "Usage: "},
      {"duet-sim", {"--bogus"}, true, 2, ""},
      {"duet-sim", {"--receiver", "FF09"}, true, 2, ""},
      {"duet-sim", {"--pair-mouse-for", "soon"}, true, 2, ""},
      {"duet-sim", {"walk"}, true, 2, ""},
      {"duetctl", {"--version"}, false, 0, "duetctl (Duet) " DUET_VERSION "\n"},
      {"duet-texts", {"--version"}, false, 0, "duet-texts (Duet) " DUET_VERSION "\n"},
      {"duet-skin", {"--version"}, false, 0, "duet-skin (Duet) " DUET_VERSION "\n"},
      {"duet-virtual-receiver",
       {"--version"},
       false,
       0,
       "duet-virtual-receiver (Duet) " DUET_VERSION "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.program, c.args.join(u' ')).toStdString());
    QProcess run;
    if (!c.display) run.setProcessEnvironment(noDisplay);
    run.start(BinDir() + u'/' + QString::fromLatin1(c.program), c.args);
    ASSERT_TRUE(run.waitForFinished(30000));
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    const QByteArray err = run.readAllStandardError();
    EXPECT_EQ(run.exitCode(), c.code) << err.toStdString();
    EXPECT_TRUE(run.readAllStandardOutput().startsWith(c.out));
    // A usage error says what was wrong, and where to read more.
    if (c.code == 2) {
      EXPECT_TRUE(err.contains("Try 'duet-sim --help' for more information.")) << err.toStdString();
    }
  }
}

// Every program's usage errors as someone who mistyped meets them: one line that says what
// is wrong, one that says where the help is, exit status 2, nothing on standard output and
// no help text; before anything needs a display or a receiver. A program's new option or
// command adds its rows here.
TEST(DuetPrograms, UsageErrorsAreOneLineAndAHint) {
  QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    noDisplay.remove(QString::fromLatin1(name));
  }
  QTemporaryDir state;  // a journal duetctl should not touch, in case it did
  noDisplay.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
  const struct {
    const char* program;
    QStringList args;
    const char* says;  // the first line, after "PROGRAM: "
  } cases[] = {
      {"duetctl", {"--bogus"}, "unrecognized option '--bogus'"},
      {"duetctl", {"-x", "status"}, "unrecognized option '-x'"},
      {"duetctl", {}, "no command given"},
      {"duetctl", {"frobnicate"}, "unknown command 'frobnicate'"},
      {"duetctl", {"pair"}, "pair needs mouse or keyboard"},
      {"duetctl", {"status", "now"}, "unexpected argument 'now'"},
      {"duetctl",
       {"pair", "mouse", "--timeout", "0"},
       "--timeout takes whole seconds from 1 to 3600, not \"0\""},
      {"duetctl", {"list", "--timeout"}, "--timeout needs a value"},
      {"duetctl", {"--json=yes", "list"}, "--json takes no value"},
      {"duetctl", {"write-id", "mouse", "abc"}, "\"abc\" is not a receiver ID"},
      {"duetctl", {"angle", "45"}, "the angle is one of 0, 90, 180 or 270 degrees"},
      {"duetctl", {"report", "--since", "tomorrow"}, "--since tomorrow is not a time"},
      {"duetctl", {"report", "--until", "soon"}, "--until soon is not a time"},
      {"duetctl",
       {"report", "--since", "2026-12-13", "--until", "2026-12-13"},
       "--until 2026-12-13 is not later than --since 2026-12-13"},
      {"duetctl",
       {"report", "--db", "records.sqlite"},
       "unknown database URL: for the SQLite file records.sqlite, give --db sqlite:records.sqlite"},
      {"duet-texts", {"--bogus", "folder"}, "unrecognized option '--bogus'"},
      {"duet-texts", {}, "FOLDER is missing"},
      {"duet-texts", {"folder", "MainUnit"}, "every SECTION needs a KEY"},
      {"duet-texts", {"--lang", "Klingon", "folder"}, "unknown language Klingon"},
      {"duet-skin", {"--bogus"}, "unrecognized option '--bogus'"},
      {"duet-skin", {}, "no command given"},
      {"duet-skin", {"paint", "x"}, "unknown command 'paint'"},
      {"duet-skin", {"check"}, "check takes one FOLDER"},
      {"duet-virtual-receiver", {"--bogus"}, "unrecognized option '--bogus'"},
      {"duet-virtual-receiver", {"stray"}, "unexpected argument 'stray'"},
      {"duet-virtual-receiver", {"--page", "FF09"}, "--page takes FF01, FF02, FF03 or FFA0"},
      {"duet", {"--bogus"}, "unrecognized option '--bogus'"},
      {"duet", {"-x"}, "unrecognized option '-x'"},
      {"duet", {"wizard"}, "unexpected argument 'wizard'"},
      // Qt's own options are no mistake, and leave the mistake after them to be named.
      {"duet", {"-platform", "offscreen", "-reverse", "--bogus"}, "unrecognized option '--bogus'"},
      {"duet-sim", {"--bogus"}, "unrecognized option '--bogus'"},
      {"duet-sim", {"-bogus"}, "unrecognized option '-bogus'"},
      {"duet-sim", {"walk"}, "unexpected argument 'walk'"},
      {"duet-sim", {"--receiver", "FF09"}, "--receiver takes FF01, FF02, FF03, FFA0 or none"},
      {"duet-sim", {"--pair-mouse-for", "soon"}, "--pair-mouse-for takes whole seconds"},
      {"duet-sim", {"--style", "fusion", "--receiver"}, "Missing value after '--receiver'"},
      {"duet-sim", {"--screenshots", "/dev/null/shots"}, "cannot create the folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.program, c.args.join(u' ')).toStdString());
    QProcess run;
    run.setProcessEnvironment(noDisplay);
    run.start(BinDir() + u'/' + QString::fromLatin1(c.program), c.args);
    ASSERT_TRUE(run.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(run.exitCode(), 2) << err.toStdString();
    EXPECT_TRUE(run.readAllStandardOutput().isEmpty());
    const QStringList lines = err.split(u'\n');
    ASSERT_EQ(lines.size(), 3) << err.toStdString();  // two lines, each ended
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("%1: %2").arg(c.program, c.says)))
        << err.toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("Try '%1 --help' for more information.").arg(c.program));
    EXPECT_EQ(lines[2], QString());
  }
}

}  // namespace
