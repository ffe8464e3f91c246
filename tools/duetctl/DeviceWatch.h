// Arrivals and removals of HID interfaces, kept in order until duetctl looks at them.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <deque>

#include "HidPlatform.h"

class DeviceWatch : public QObject {
 public:
  struct Change {
    DeviceChangeEvent::Kind kind;
    QString path;
  };

  bool event(QEvent* e) override;

  std::deque<Change> changes;
  // Paths removed and not plugged in again since.
  QSet<QString> removed;
};
