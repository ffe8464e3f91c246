// What the record tests share: records to commit, a store on a scratch journal, and a
// PostgreSQL server of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimeZone>
#include <functional>
#include <memory>

#include "Format.h"
#include "PostgresServer.h"
#include "RecordReport.h"
#include "RecordStore.h"

// Printable QStrings in gtest's messages.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

// The report into `out`, JSON objects one a line.
inline bool WriteReport(const ReportQuery& query, QTextStream& out, QString* error,
                        PgTrouble* trouble = nullptr) {
  const bool written =
      WriteReport(query,
                  {[&](const QString& text) { out << text; },
                   [&](const QJsonObject& object) { out << JsonLine(object) << '\n'; }},
                  error, trouble);
  out.flush();
  return written;
}

// A receiver whose mouse and keyboard paired, at `time` (10:00 on 13 December 2026,
// UTC+1, when not given).
inline StationRecord PairedRecord(uint32_t mouseId, uint32_t keyboardId, const QString& serial = {},
                                  const QDateTime& time = {}) {
  StationRecord r;
  r.time = time.isValid() ? time : QDateTime(QDate(2026, 12, 13), QTime(10, 0), QTimeZone(3600));
  r.node = QStringLiteral("/dev/hidraw4");
  r.vendor = 0x1209;
  r.product = 0x0001;
  r.usagePage = 0xFF02;
  r.mouseIdBefore = 439041101;
  r.keyboardIdBefore = 1584361601;
  r.mouseIdAfter = mouseId;
  r.keyboardIdAfter = keyboardId;
  r.angle = 90;
  r.mouse = r.keyboard = QStringLiteral("paired");
  r.serial = serial;
  return r;
}

// A store of the machine `machine` (each test names the machines it plays).
inline RecordStoreSettings StoreSettings(const QString& station, const QString& db,
                                         const QString& journalPath,
                                         const QString& machine = QStringLiteral("machine-a")) {
  RecordStoreSettings s;
  s.station = station;
  s.version = QStringLiteral("1.0.0");
  s.db = db;
  s.journalPath = journalPath;
  s.machine = machine;
  // Tests wait for the forwarder; a short schedule keeps them short.
  s.forwarding.retryMs = {100, 200, 400};
  s.forwarding.settingRetryMs = 400;
  s.forwarding.connectTimeoutMs = 3000;
  return s;
}

// Polls `done` until it holds or `timeoutMs` passed.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QThread::msleep(20);
  }
  return true;
}

// Gathers the store's forwarding news into `news` until they say `text` somewhere.
inline bool WaitForNews(RecordStore& store, const QString& text, QStringList* news) {
  return WaitFor([&] {
    *news << store.ForwardingNews();
    return news->join('\n').contains(text);
  });
}

// One PostgreSQL server per test, with an empty database "line".
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<PostgresServer>(QStringLiteral(DUET_RECORDS_SCRATCH));
    QString error;
    ASSERT_TRUE(server_->Init(&error)) << error.toStdString();
    uri_ = server_->CreateDatabase(QStringLiteral("line"), &error);
    ASSERT_FALSE(uri_.isEmpty()) << error.toStdString();
  }

  // The first column of the rows `sql` gives on the line's database.
  QStringList Query(const QString& sql) {
    QStringList rows;
    QString error;
    EXPECT_TRUE(server_->Query(QStringLiteral("line"), sql, &rows, &error)) << error.toStdString();
    return rows;
  }
  int ServerCount(const QString& where = QStringLiteral("true")) {
    if (Query(QStringLiteral("SELECT to_regclass('duet_station_records') IS NULL")) ==
        QStringList{"t"}) {
      return 0;
    }
    const QStringList rows =
        Query(QStringLiteral("SELECT count(*) FROM duet_station_records WHERE %1").arg(where));
    return rows.isEmpty() ? -1 : rows.first().toInt();
  }
  QString Journal(const QString& name) { return scratch_.filePath(name + ".sqlite"); }

  QTemporaryDir scratch_;
  std::unique_ptr<PostgresServer> server_;
  QString uri_;
};
