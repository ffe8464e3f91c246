/*
 * Exercises the workbook reader at three levels. Stream builds helper answers byte by byte, and
 * Collect feeds them to DecodeWorkbookStream. FakeReader turns a canned answer into a shell-script
 * helper, so ReadWorkbookSheet can be run against crashes, hangs and bad exit statuses. TestTable
 * and WorkbookFolder show how failed loads are reported and which rows are kept. The last tests
 * run the probe and the real reader to check what the sandbox lets through, how inherited
 * descriptors and memory are handled, and how open and write failures are worded.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>

#include "LanguageFixture.h"
#include "WorkbookReader.h"
#include "WorkbookStream.h"

namespace {

// Builds helper answers byte by byte.
class Stream {
 public:
  // Every answer starts with the four magic bytes; the wrong-magic case is therefore given as a
  // whole raw QByteArray instead.
  Stream() { bytes_.append(workbook_stream::kMagic, 4); }
  // A record is its tag byte, the cell count as a 32-bit word, then each cell as its UTF-8 byte
  // length and bytes. The length counts bytes, not characters, so "Wert ✓" is stored with length
  // 8.
  Stream& Row(char tag, const QStringList& cells) {
    bytes_.append(tag);
    U32(static_cast<uint32_t>(cells.size()));
    for (const QString& cell : cells) Text(cell.toUtf8());
    return *this;
  }
  // An error record carries two texts, kind then message, which the decoder reports as className
  // and message.
  Stream& Error(const char* kind, const char* message) {
    bytes_.append(workbook_stream::kError);
    Text(kind);
    Text(message);
    return *this;
  }
  Stream& End() {
    bytes_.append(workbook_stream::kEnd);
    return *this;
  }
  // Appends bytes without any framing, for building records that the decoder must reject.
  Stream& Raw(const QByteArray& more) {
    bytes_.append(more);
    return *this;
  }
  // Little-endian: 0x01020304 goes out as the bytes 04 03 02 01.
  Stream& U32(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.append(char((value >> (8 * i)) & 0xFF));
    return *this;
  }
  QByteArray bytes() const { return bytes_; }

 private:
  void Text(const QByteArray& text) {
    U32(static_cast<uint32_t>(text.size()));
    bytes_.append(text);
  }
  QByteArray bytes_;
};

// Each row is recorded as its cells joined by '|'. Rows delivered before a failure are kept, so a
// test can check both the result and how far decoding got.
QStringList Collect(const QByteArray& stream, bool* ok, WorkbookReadFailure* failure) {
  QStringList seen;
  *ok = DecodeWorkbookStream(
      stream,
      [&](const QStringList& cells) {
        seen << cells.join('|');
        return true;
      },
      failure);
  return seen;
}

TEST(WorkbookStream, DecodesAWellFormedAnswer) {
  const QByteArray stream =
      Stream().Row('H', {"Ident", "English"}).Row('R', {"Key", "Wert ✓"}).End().bytes();
  bool ok = false;
  WorkbookReadFailure failure;
  EXPECT_EQ(Collect(stream, &ok, &failure), QStringList({"Ident|English", "Key|Wert ✓"}));
  EXPECT_TRUE(ok);
}

TEST(WorkbookStream, RefusesEveryMalformedShape) {
  const QByteArray good =
      Stream().Row('H', {"Ident", "English"}).Row('R', {"Key", "Value"}).End().bytes();
  // Every cut short of the whole answer is malformed, wherever it falls.
  for (qsizetype length = 0; length < good.size(); ++length) {
    bool ok = true;
    WorkbookReadFailure failure;
    Collect(good.left(length), &ok, &failure);
    EXPECT_FALSE(ok) << "cut at " << length;
    // A cut anywhere must also be classed as Other, never as the reader's own refusal.
    EXPECT_EQ(failure.kind, WorkbookReadFailure::Other);
  }
  // Each case breaks one rule: the magic, header first and only once, known tags, nothing after
  // the end, and counts and lengths that fit inside the answer.
  const std::pair<const char*, QByteArray> cases[] = {
      {"wrong magic", QByteArray("DXR2Z")},
      {"row before the header", Stream().Row('R', {"a"}).End().bytes()},
      {"two headers", Stream().Row('H', {"a"}).Row('H', {"a"}).End().bytes()},
      {"unknown record", Stream().Row('H', {"a"}).Raw("Q").End().bytes()},
      {"data after the end", Stream().Row('H', {"a"}).End().Raw("x").bytes()},
      {"cell longer than the answer", Stream().Row('H', {"a"}).Raw("R").U32(1).U32(1000).bytes()},
      {"absurd cell count", Stream().Row('H', {"a"}).Raw("R").U32(0xFFFFFFFF).bytes()},
      {"absurd text length", Stream().Raw("H").U32(1).U32(0xFFFFFFF0).bytes()},
  };
  for (const auto& [what, stream] : cases) {
    bool ok = true;
    WorkbookReadFailure failure;
    Collect(stream, &ok, &failure);
    EXPECT_FALSE(ok) << what;
  }
}

// An error record after the header fails the read with kind Reader, while the header row before it
// is still delivered.
TEST(WorkbookStream, ReportsTheReadersOwnRefusal) {
  bool ok = true;
  WorkbookReadFailure failure;
  const QStringList rows =
      Collect(Stream().Row('H', {"Ident"}).Error("Kind", "why").bytes(), &ok, &failure);
  EXPECT_FALSE(ok);
  EXPECT_EQ(rows, QStringList({"Ident"}));
  EXPECT_EQ(failure.kind, WorkbookReadFailure::Reader);
  EXPECT_EQ(failure.className, "Kind");
  EXPECT_EQ(failure.message, "why");
}

// Stand-ins for the helper: shell scripts that answer badly in one way each.
class FakeReader {
 public:
  // The script cats the answer file, with its path in single quotes, and then runs afterwards, so
  // the misbehaviour comes only after the whole answer is out. Both files live in dir_ and are
  // removed along with the FakeReader.
  FakeReader(const QByteArray& answer, const char* afterwards) {
    QFile data(dir_.filePath("answer"));
    data.open(QIODevice::WriteOnly);
    data.write(answer);
    data.close();
    QFile script(Program());
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\ncat '" + dir_.filePath("answer").toUtf8() + "'\n" + afterwards + "\n");
    script.close();
    // Owner execute permission is what lets ReadWorkbookSheet start the script as a program.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QString Program() const { return dir_.filePath("reader"); }

 private:
  QTemporaryDir dir_;
};

TEST(WorkbookReader, SurvivesHelpersThatMisbehave) {
  // These rows have no end record, so even a helper that exits normally after them counts as
  // malformed.
  const QByteArray rows = Stream().Row('H', {"Ident", "English"}).Row('R', {"k", "v"}).bytes();
  struct Case {
    const char* what;
    QByteArray answer;
    const char* afterwards;
    const char* messagePart;
    int rowsDelivered;
  };
  // rowsDelivered counts the header too, since rows that arrive before the failure still reach the
  // sink. A bad status fails even after a complete answer. The hang case uses exec, so sleep takes
  // over the script's process.
  const Case cases[] = {
      {"crash after a row", rows, "kill -SEGV $$", "crashed (signal 11)", 2},
      {"garbage",
       QByteArray("\x7f"
                  "ELF garbage"),
       "exit 0", "malformed", 0},
      {"stops without an end", rows, "exit 0", "malformed", 2},
      {"complete but failing status", Stream().Row('H', {"a"}).End().bytes(), "exit 3", "status 3",
       1},
      {"hangs", rows, "exec sleep 20", "did not finish within 300 ms", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeReader reader(c.answer, c.afterwards);
    int delivered = 0;
    WorkbookReadFailure failure;
    QElapsedTimer clock;
    clock.start();
    // The final 300 is the time limit in milliseconds, which the hang case's message quotes.
    EXPECT_FALSE(ReadWorkbookSheet(
        reader.Program(), "/any.xls", "Duet",
        [&](const QStringList&) {
          ++delivered;
          return true;
        },
        &failure, 300));
    EXPECT_EQ(failure.kind, WorkbookReadFailure::Other);
    EXPECT_TRUE(failure.message.contains(c.messagePart)) << failure.message.toStdString();
    EXPECT_EQ(delivered, c.rowsDelivered);
    // A hung helper is killed rather than waited for.
    EXPECT_LT(clock.elapsed(), 10000);
  }
}

TEST(WorkbookReader, KeepsRowsOfFailedAttempts) {
  // The "[MainUnit]" row sets the section for the rows after it, so "Kept" is stored under
  // MainUnit.
  const QByteArray answer = Stream()
                                .Row('H', {"Ident", "English"})
                                .Row('R', {"[MainUnit]", ""})
                                .Row('R', {"Kept", "kept"})
                                .bytes();
  // The helper crashes after these three rows and sends no end record, yet the table keeps what
  // was delivered.
  FakeReader reader(answer, "kill -SEGV $$");
  WorkbookFolder folder;
  folder.AddText("Duet.xls");
  TestTable table;
  table.texts.SetReaderProgram(reader.Program());
  table.texts.LoadLanguageTable(folder.Path(), 0x0409, "", "Duet", "Duet");
  EXPECT_EQ(table.texts.GetText("MainUnit", "Kept"), "kept");
  // The first of the three errors names the sheet, the reader's message and the counter. The 22 is
  // 11 for each of the two rows after the header, which is not counted.
  ASSERT_EQ(table.errors.size(), 3);
  EXPECT_EQ(table.errors[0],
            "Excel Read Error - Duet : SheetName( Duet ), ErrorMsg2( the workbook reader crashed "
            "(signal 11) ), ErrorCounter( 22 )");
}

TEST(WorkbookReader, CountsHowFarTheAttemptGot) {
  // The third row lacks its value cell: 11 steps for each full row, then four more.
  const QByteArray answer = Stream()
                                .Row('H', {"Ident", "English"})
                                .Row('R', {"a", "1"})
                                .Row('R', {"b", "2"})
                                .Row('R', {"c"})
                                .End()
                                .bytes();
  // The helper exits cleanly after a complete answer, so the short row is what fails the load; the
  // header is not counted in the 26.
  FakeReader reader(answer, "exit 0");
  WorkbookFolder folder;
  folder.AddText("Duet.xls");
  TestTable table;
  table.texts.SetReaderProgram(reader.Program());
  table.texts.LoadLanguageTable(folder.Path(), 0x0409, "", "Duet", "Duet");
  ASSERT_EQ(table.errors.size(), 3);
  EXPECT_TRUE(table.errors[0].endsWith("ErrorCounter( 26 )")) << table.errors[0].toStdString();
  // Rows before any section row are stored under the empty section, and rows ahead of the bad one
  // keep their values.
  EXPECT_EQ(table.texts.GetText("", "b"), "2");
}

// Damaged copies of a good workbook: each read ends, none takes the test down.
TEST(WorkbookReader, DamagedWorkbooksFailCleanly) {
  QFile source(Fixture("basic.xls"));
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray good = source.readAll();
  QTemporaryDir dir;
  const QString path = dir.filePath("damaged.xls");
  // Rewrites the same file for each attempt and runs the real reader with a sink that accepts
  // everything, returning whether the read succeeded.
  const auto read = [&](const QByteArray& bytes, WorkbookReadFailure* failure) {
    QFile out(path);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out.write(bytes);
    out.close();
    return ReadWorkbookSheet(
        DUET_XLS_READER, path, "Duet", [](const QStringList&) { return true; }, failure);
  };
  // Lengths from empty, through half, to one byte short; every truncation must be refused.
  for (qsizetype length : {qsizetype(0), qsizetype(7), qsizetype(512), qsizetype(1000),
                           good.size() / 2, good.size() - 1}) {
    WorkbookReadFailure failure;
    EXPECT_FALSE(read(good.left(length), &failure)) << "truncated to " << length;
  }
  // A fixed seed and a linear congruential step make the 60 damaged copies identical on every run.
  // Each copy gets eight single-bit flips at positions taken modulo the file size.
  uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  int failures = 0;
  for (int copy = 0; copy < 60; ++copy) {
    QByteArray bytes = good;
    for (int flip = 0; flip < 8; ++flip) {
      bytes[qsizetype(next() % uint32_t(bytes.size()))] ^= char(1 << (next() % 8));
    }
    WorkbookReadFailure failure;
    // Only counted and printed, never asserted: what the test demands is that every read returns.
    if (!read(bytes, &failure)) ++failures;
  }
  // Some flips land in padding and still read; most do not.
  std::printf("damaged copies refused: %d of 60\n", failures);
}

}  // namespace

namespace {

// Collects rows as '|'-joined cells, so a one-cell row reads as just that cell.
bool ReadWith(const QString& program, const QString& path, const QString& sheet, QStringList* rows,
              WorkbookReadFailure* failure) {
  return ReadWorkbookSheet(
      program, path, sheet,
      [&](const QStringList& cells) {
        *rows << cells.join('|');
        return true;
      },
      failure);
}

// A stand-in reader in the real reader's sandbox: what reading needs goes through, a stat
// of any path fails, anything else ends the reader, and the caller reports a failed attempt.
TEST(ReaderSandbox, AllowsReadingAndStopsEverythingElse) {
  struct Case {
    QString action;
    bool read;
    const char* answer;  // the cell when read, a part of the failure otherwise
  };
  // "read" answers with the hex of the workbook's first eight bytes, and "alloc:16" touches 16 MiB
  // before answering the same way, so both rows must match. stat must fail without ending the
  // probe, while open, exec and socket end it with signal 31.
  const Case cases[] = {
      {"read", true, "d0cf11e0a1b11ae1"},
      {"alloc:16", true, "d0cf11e0a1b11ae1"},
      {"fstat", true, "fstat answered"},
      {"stat:/etc/passwd", true, "stat refused"},
      {"stat:/", true, "stat refused"},
      // Not even the workbook it reads, by name.
      {"stat:" + Fixture("basic.xls"), true, "stat refused"},
      {"open:/etc/passwd", false, "stopped by its sandbox (signal 31)"},
      {"open:/dev/null", false, "stopped by its sandbox"},
      {"exec:/bin/true", false, "stopped by its sandbox"},
      {"socket", false, "stopped by its sandbox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action.toStdString());
    QStringList rows;
    WorkbookReadFailure failure;
    EXPECT_EQ(ReadWith(DUET_SANDBOX_PROBE, Fixture("basic.xls"), c.action, &rows, &failure), c.read)
        << failure.message.toStdString();
    if (c.read) {
      EXPECT_EQ(rows, QStringList({c.answer}));
    } else {
      EXPECT_EQ(failure.kind, WorkbookReadFailure::Other);
      EXPECT_TRUE(failure.message.contains(c.answer)) << failure.message.toStdString();
    }
  }
}

// A descriptor the caller left open without close-on-exec is closed before the filter goes
// on, and writing to any descriptor but the two output pipes ends the reader.
TEST(ReaderSandbox, InheritedDescriptorsAreClosed) {
  QTemporaryDir dir;
  const QByteArray log = QFile::encodeName(dir.filePath("log"));
  // Without O_CLOEXEC the descriptor passes into the helper under the same number, which is handed
  // to the probe as text.
  const int inherited = ::open(log.constData(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC
  ASSERT_GE(inherited, 0);
  const QString number = QString::number(inherited);
  QStringList rows;
  WorkbookReadFailure failure;
  EXPECT_TRUE(
      ReadWith(DUET_SANDBOX_PROBE, Fixture("basic.xls"), "close:" + number, &rows, &failure))
      << failure.message.toStdString();
  // "not open" means the descriptor had already been closed before the probe's action ran.
  EXPECT_EQ(rows, QStringList({"not open"}));
  rows.clear();
  EXPECT_FALSE(
      ReadWith(DUET_SANDBOX_PROBE, Fixture("basic.xls"), "write:" + number, &rows, &failure));
  // failure still holds whatever the successful read left in it; only its message is checked here.
  EXPECT_TRUE(failure.message.contains("stopped by its sandbox")) << failure.message.toStdString();
  ::close(inherited);
  // An empty log shows that the write never reached the file.
  EXPECT_EQ(QFileInfo(dir.filePath("log")).size(), 0);
}

TEST(ReaderSandbox, MemoryCapMakesAHugeAllocationAFailedAttempt) {
  QStringList rows;
  WorkbookReadFailure failure;
  // 512 MiB is over the cap, so malloc fails and the probe sends its own error record; the message
  // is compared whole.
  EXPECT_FALSE(ReadWith(DUET_SANDBOX_PROBE, Fixture("basic.xls"), "alloc:512", &rows, &failure));
  EXPECT_EQ(failure.message, "out of memory");

  // A 6 KB workbook whose sheet claims 65536 x 256 cells: the library's 256 MiB request
  // is refused and the read fails instead of eating the machine.
  rows.clear();
  EXPECT_FALSE(ReadWith(DUET_XLS_READER, Fixture("huge_sheet.xls"), "Duet", &rows, &failure));
  EXPECT_TRUE(failure.message.contains("more memory than the reader may use"))
      << failure.message.toStdString();
}

TEST(ReaderSandbox, NamesWhatItCouldNotOpen) {
  QTemporaryDir dir;
  const struct {
    QString path;
    const char* why;
  } cases[] = {
      {dir.filePath("missing.xls"), "No such file or directory"},
      {dir.path(), "not a regular file"},
  };
  for (const auto& c : cases) {
    QStringList rows;
    WorkbookReadFailure failure;
    // A missing path and a directory are both refused by the reader itself, with kind Reader and a
    // message made of the path, ": " and the reason.
    EXPECT_FALSE(ReadWith(DUET_XLS_READER, c.path, "Duet", &rows, &failure));
    EXPECT_EQ(failure.kind, WorkbookReadFailure::Reader);
    EXPECT_EQ(failure.message, c.path + ": " + c.why);
  }
  // A FIFO where the workbook should be is refused at once instead of waiting for a writer.
  const QString fifo = dir.filePath("fifo.xls");
  // The FIFO must exist for the check below to test anything.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QStringList rows;
  WorkbookReadFailure failure;
  EXPECT_FALSE(ReadWith(DUET_XLS_READER, fifo, "Duet", &rows, &failure));
  EXPECT_EQ(failure.message, fifo + ": not a regular file");
}

// Rows that cannot be written are a failure the reader says, not a silent success; an
// output that is a plain file (a redirection) takes them like a pipe.
TEST(ReaderSandbox, ReaderSaysWhenItsOutputCannotBeWritten) {
  QTemporaryDir dir;
  const struct {
    QString output;
    int exitCode;
    QByteArray error;
  } cases[] = {
      {"/dev/full", 1, "duet-xls-reader: cannot write the rows: No space left on device\n"},
      {dir.filePath("rows"), 0, ""},
  };
  for (const auto& c : cases) {
    QProcess reader;
    // /dev/full rejects every write with "No space left on device", so the reader must exit 1 and
    // say so on standard error; the plain file must give exit 0 and no error text.
    reader.setStandardOutputFile(c.output);
    // Run directly, not through ReadWorkbookSheet, so that the exit code and the standard error
    // text can be checked as they are.
    reader.start(DUET_XLS_READER, {Fixture("basic.xls"), "Duet"});
    ASSERT_TRUE(reader.waitForFinished(10000));
    EXPECT_EQ(reader.exitStatus(), QProcess::NormalExit) << c.output.toStdString();
    EXPECT_EQ(reader.exitCode(), c.exitCode) << c.output.toStdString();
    EXPECT_EQ(reader.readAllStandardError(), c.error);
  }
  QFile rows(dir.filePath("rows"));
  ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
  // The plain file must hold the start of a well-formed answer, showing that a redirected output
  // is written like a pipe.
  EXPECT_TRUE(rows.readAll().startsWith("DXR1H"));
}

}  // namespace
