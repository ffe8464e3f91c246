// Request frames the receiver model saw, as short texts that tests compare in order.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// "read 32", "write 28=43" (every data byte in hex), "start 1", "stop 2", "status",
// "v1start", "v1stop", "v1status", "cmd N", or "short" for a frame too short to name.
inline QString DescribeFrame(const std::vector<uint8_t>& frame) {
  if (frame.size() < 6) return QStringLiteral("short");
  const int command = frame[2];
  switch (command) {
    case 7:
      return QStringLiteral("read %1").arg(frame[4]);
    case 8: {
      QString text = QStringLiteral("write %1=").arg(frame[4]);
      for (size_t i = 0; i < frame[5] && 6 + i < frame.size(); ++i)
        text += QStringLiteral("%1").arg(frame[6 + i], 2, 16, QLatin1Char('0'));
      return text;
    }
    case 27:
      return QStringLiteral("start %1").arg(frame[4]);
    case 28:
      return QStringLiteral("stop %1").arg(frame[4]);
    case 29:
      return QStringLiteral("status");
    case 9:
      return QStringLiteral("v1start");
    case 11:
      return QStringLiteral("v1stop");
    case 26:
      return QStringLiteral("v1status");
    default:
      return QStringLiteral("cmd %1").arg(command);
  }
}
