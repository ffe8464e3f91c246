#include "ProcessList.h"

#include <QString>
#include <algorithm>
#include <cstring>

#include "DbUrl.h"

void HideSecretsFromProcessList(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char* value = nullptr;
    if (std::strcmp(argv[i - 1], "--db") == 0) {
      value = argv[i];
    } else if (std::strncmp(argv[i], "--db=", 5) == 0) {
      value = argv[i] + 5;
    }
    if (value == nullptr) continue;
    RecordDb db;
    QString problem;
    const bool read = ParseRecordDb(QString::fromLocal8Bit(value), &db, &problem);
    if (read && !db.secret) continue;
    // The kernel shows the bytes where the arguments were: they are written over, and what
    // is left of the room is zeros, which ps shows as spaces.
    const QByteArray shown = read ? db.shown.toLocal8Bit() : QByteArray();
    const size_t room = std::strlen(value);
    const size_t kept = std::min(room, size_t(shown.size()));
    std::memcpy(value, shown.constData(), kept);
    std::memset(value + kept, 0, room - kept);
  }
}
