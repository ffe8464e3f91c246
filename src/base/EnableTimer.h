// Starting the pages' and the console's timers.
#pragma once

#include <QTimer>

// Enabling a timer that already runs does not restart it: its next tick stays where it was,
// so a second pairing started while the first runs does not give the first more time.
inline void EnableTimer(QTimer& timer) {
  if (!timer.isActive()) timer.start();
}
