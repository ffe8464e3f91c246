// duet-line's command line, checked before anything is opened.
#pragma once

#include <sys/socket.h>

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// The text of --help, and what follows a usage error.
extern const char kLineUsage[];

inline constexpr uint16_t kDefaultLinePort = 8470;

struct LineOptions {
  QString db;  // as duetctl report's --db; empty: this machine's journal
  QString listen = QStringLiteral("127.0.0.1:%1").arg(kDefaultLinePort);
  sockaddr_storage address{};  // --listen, parsed
  int64_t silentAfterMs = 10 * 60 * 1000;
  // When the shifts begin, minutes after midnight of each station's clock, ascending.
  std::vector<int> shiftStarts{6 * 60, 14 * 60, 22 * 60};
  bool help = false;
  bool version = false;
};

// Fills `options`; on a usage error returns its message.
QString ParseLineOptions(const QStringList& arguments, LineOptions& options);

// "127.0.0.1:8470", "0.0.0.0:80", "[::1]:8470", "[::]:0" (0: any free port).
bool ParseListenAddress(const QString& text, sockaddr_storage* address);
// "90s", "10m", "2h": a duration of at least a second.
bool ParseDuration(const QString& text, int64_t* ms);
// "06:00,14:00,22:00": each on a quarter hour, no two alike.
bool ParseShifts(const QString& text, std::vector<int>* starts);
